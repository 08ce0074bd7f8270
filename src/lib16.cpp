#include "lib16.h"

#include <limits>

namespace lib16 {

std::int16_t float_to_int16(float value) {
  // Out of the wide range (or not a number) a 16-bit library yields the integer
  // indefinite value, as the processor's own conversion does.
  constexpr float wide_limit = 9.2233720e18f;
  if (!(value > -wide_limit && value < wide_limit)) return std::numeric_limits<std::int16_t>::min();
  return static_cast<std::int16_t>(static_cast<std::int64_t>(value));
}

int sscanf(const char* text, const char* format, std::int16_t* value) {
  int wide;
  int converted = std::sscanf(text, format, &wide);
  if (converted == 1) *value = static_cast<std::int16_t>(wide);
  return converted;
}

int fscanf(FILE* stream, const char* format, std::int16_t* value) {
  int wide;
  int converted = std::fscanf(stream, format, &wide);
  if (converted == 1) *value = static_cast<std::int16_t>(wide);
  return converted;
}

std::int16_t rand() { return static_cast<std::int16_t>(std::rand() >> 16); }

}  // namespace lib16
