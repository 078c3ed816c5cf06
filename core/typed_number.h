// Numbers typed into the window's parameter boxes (the split length). Pure
// functions, safe from any thread.
#ifndef QUARNEL_CORE_TYPED_NUMBER_H_
#define QUARNEL_CORE_TYPED_NUMBER_H_

#include <cstdint>
#include <string_view>

namespace quarnel {

// The whole number a box text stands for. Full-width digits, plus and minus
// signs, point and the ideographic space count as their ASCII forms; leading
// white space is skipped; the longest leading decimal number (sign, digits,
// point, exponent) gives the value, truncated toward zero; a text without
// one gives 0. So "５０００" is 5000, "2.9" is 2, "12abc" is 12, "1e3" is 1000
// and "abc" or "" is 0.
//
// The value is exact for any text: it is not cut to 32 bits, and a value
// beyond the 64-bit range comes out as INT64_MAX or INT64_MIN, so a caller can
// refuse a too large number instead of seeing it wrap around.
int64_t ReadTypedNumber(std::string_view text);

}  // namespace quarnel

#endif  // QUARNEL_CORE_TYPED_NUMBER_H_
