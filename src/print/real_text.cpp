// RealToText: the text of a real as the printer writes it and _RealNumberStr
// makes it, "%g" for finite values and four fixed texts for the infinities
// and NaNs, formatted into a buffer of the printer's own.
#include <cstdint>
#include <cstdio>

#include "print/printer.h"

namespace zvr {

namespace {
// Long enough for any "%g" text of a double (sign, 6 digits, point, exponent).
char realText[32];
}  // namespace

const char* RealToText(Ref real) {
  const uint8_t* data = DataAddress(RefToPointer(real));
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | data[i];
  const bool negative = (bits >> 63) != 0;
  const uint32_t exponent = static_cast<uint32_t>(bits >> 52) & 0x7FFu;
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  if (exponent == 0x7FF) {
    if (fraction == 0) return negative ? "-1.#INF0" : "1.#INF0";
    return negative ? "-1.#IND0" : "1.#QNAN";
  }
  std::snprintf(realText, sizeof realText, "%g", RealValue(real));
  return realText;
}

}  // namespace zvr
