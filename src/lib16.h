// The 16-bit build's own small library layer: a plain int of 16 bits, two's complement
// and wrapping, and the library entry points that take or store such an int. A 16-bit
// compiler does all plain int arithmetic in 16 bits; here it is done in int and every
// store keeps the low 16 bits, which C++20 defines as a modular conversion. The members
// are forced inline so that, even unoptimised, a statement computes in place and calls
// nothing, as it would on the 16-bit machine.
#pragma once

#include <cstdint>
#include <cstdio>

namespace lib16 {

// Float to 16-bit int, the library's conversion routine: truncated toward zero to a wide
// integer, of which the low 16 bits are kept.
std::int16_t float_to_int16(float value);

class int16 {
 public:
  int16() = default;
  [[gnu::always_inline]] constexpr int16(int value) : bits(static_cast<std::int16_t>(value)) {}
  [[gnu::always_inline]] constexpr operator int() const { return bits; }

  [[gnu::always_inline]] int16& operator=(int value) {
    bits = static_cast<std::int16_t>(value);
    return *this;
  }
  // The one statement that calls the library: the conversion is not done in place.
  [[gnu::always_inline]] int16& operator=(float value) {
    bits = float_to_int16(value);
    return *this;
  }
  [[gnu::always_inline]] int16& operator+=(int value) { return *this = bits + value; }
  [[gnu::always_inline]] int16& operator++() { return *this = bits + 1; }
  [[gnu::always_inline]] int16 operator++(int) {
    int16 before = *this;
    *this = bits + 1;
    return before;
  }

 private:
  std::int16_t bits;
};

// The library's formatted input and output, whose "%d" takes and stores 16-bit values.
// Argument-dependent lookup picks these for every call that passes an int16.
int printf(const char* format, const char* text, int16 value);
int fprintf(FILE* stream, const char* format, int16 value);
int sprintf(char* buffer, const char* format, int16 value);
int sscanf(const char* text, const char* format, int16* value);
int fscanf(FILE* stream, const char* format, int16* value);

}  // namespace lib16
