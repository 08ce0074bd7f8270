#include "lib16.h"

#include <cmath>
#include <limits>

namespace lib16 {

std::int16_t float_to_int16(float value) {
  // Out of the wide range (or not a number) a 16-bit library yields the integer
  // indefinite value, as the processor's own conversion does.
  constexpr float wide_limit = 9.2233720e18f;
  if (!(value > -wide_limit && value < wide_limit)) return std::numeric_limits<std::int16_t>::min();
  return static_cast<std::int16_t>(static_cast<std::int64_t>(value));
}

int printf(const char* format, const char* text, int16 value) {
  return std::printf(format, text, static_cast<int>(value));
}

int fprintf(FILE* stream, const char* format, int16 value) {
  return std::fprintf(stream, format, static_cast<int>(value));
}

int sprintf(char* buffer, const char* format, int16 value) {
  return std::sprintf(buffer, format, static_cast<int>(value));
}

// A conversion stores into the 16-bit variable only when one took place, as sscanf does.
int sscanf(const char* text, const char* format, int16* value) {
  int wide;
  int converted = std::sscanf(text, format, &wide);
  if (converted == 1) *value = wide;
  return converted;
}

int fscanf(FILE* stream, const char* format, int16* value) {
  int wide;
  int converted = std::fscanf(stream, format, &wide);
  if (converted == 1) *value = wide;
  return converted;
}

}  // namespace lib16
