// The 16-bit build's own small library layer. Plain int is std::int16_t: g++ computes in
// int and stores the low 16 bits, which C++20 defines as a modular conversion, so the
// timed statements are the compiler's own 16-bit code, with nothing of this layer in
// them. The layer holds only what a 16-bit library does differently: the conversion of a
// float to a 16-bit int, the "%d" scanners that store 16-bit values, and rand.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace lib16 {

// Float to 16-bit int, the library's conversion routine: truncated toward zero to a wide
// integer, of which the low 16 bits are kept.
std::int16_t float_to_int16(float value);

// The type of f1, the one float that a statement converts to a plain int. A 16-bit
// compiler calls its library for that conversion, and C++ has no well-defined way to
// convert a float outside the 16-bit range in place, nor a conversion to hook but that of
// a class. So f1 is a float with that one conversion added; every other use is the
// float's, expanded in place. Assigning it passes the value through a parameter, which
// unoptimised leaves one copy on the stack: the one cost of this type.
class convertible_float {
 public:
  [[gnu::always_inline]] void operator=(const float& assigned) { value = assigned; }
  [[gnu::always_inline]] operator float() const { return value; }
  [[gnu::always_inline]] operator std::int16_t() const { return float_to_int16(value); }
  // For "sscanf(s123_45, sf, &f1)": the float itself receives the conversion.
  [[gnu::always_inline]] float* operator&() { return &value; }

 private:
  float value;
};

// The library's "%d" scanners store 16-bit values; all else they pass to the system's.
// A conversion stores into the 16-bit variable only when one took place, as sscanf does.
using std::fscanf;
using std::sscanf;
int fscanf(FILE* stream, const char* format, std::int16_t* value);
int sscanf(const char* text, const char* format, std::int16_t* value);

// A 16-bit library's rand yields 0 to 32767: here the 15 high bits of the system's.
std::int16_t rand();

}  // namespace lib16
