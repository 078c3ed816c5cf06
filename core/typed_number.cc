#include "core/typed_number.h"

#include <cstddef>
#include <limits>
#include <string>

namespace quarnel {

namespace {

// The text with the full-width forms the rule accepts turned into ASCII.
// Conversion stops at any other non-ASCII character: nothing from there on
// can belong to the leading number.
std::string ToAsciiForms(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto c0 = static_cast<unsigned char>(text[i]);
    if (c0 < 0x80) {
      out.push_back(static_cast<char>(c0));
      ++i;
      continue;
    }
    if (i + 3 > text.size()) break;
    const auto c1 = static_cast<unsigned char>(text[i + 1]);
    const auto c2 = static_cast<unsigned char>(text[i + 2]);
    char ascii = 0;
    if (c0 == 0xEF && c1 == 0xBC) {
      if (c2 >= 0x90 && c2 <= 0x99) ascii = static_cast<char>('0' + (c2 - 0x90));
      if (c2 == 0x8B) ascii = '+';  // U+FF0B
      if (c2 == 0x8D) ascii = '-';  // U+FF0D
      if (c2 == 0x8E) ascii = '.';  // U+FF0E
    } else if (c0 == 0xE3 && c1 == 0x80 && c2 == 0x80) {
      ascii = ' ';  // U+3000, the ideographic space
    }
    if (ascii == 0) break;
    out.push_back(ascii);
    i += 3;
  }
  return out;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
         c == '\f';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int64_t ReadTypedNumber(std::string_view typed) {
  const std::string text = ToAsciiForms(typed);
  const size_t n = text.size();
  size_t i = 0;
  while (i < n && IsSpace(text[i])) ++i;

  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Significant digits of the mantissa (leading zeros dropped) and how many
  // of them stand before the point; the latter goes negative for 0.00ddd.
  std::string digits;
  int64_t before_point = 0;
  bool any_digit = false;
  for (; i < n && IsDigit(text[i]); ++i) {
    any_digit = true;
    if (digits.empty() && text[i] == '0') continue;
    digits.push_back(text[i]);
    ++before_point;
  }
  if (i < n && text[i] == '.') {
    ++i;
    for (; i < n && IsDigit(text[i]); ++i) {
      any_digit = true;
      if (digits.empty() && text[i] == '0') {
        --before_point;
        continue;
      }
      digits.push_back(text[i]);
    }
  }
  if (!any_digit || digits.empty()) return 0;

  // An exponent counts only with at least one digit after e and its sign.
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    bool exp_negative = false;
    if (j < n && (text[j] == '+' || text[j] == '-')) {
      exp_negative = text[j] == '-';
      ++j;
    }
    if (j < n && IsDigit(text[j])) {
      // Capped: past a few hundred the result is 0 or beyond any range.
      constexpr int64_t kCap = 1000000;
      int64_t exponent = 0;
      for (; j < n && IsDigit(text[j]); ++j) {
        if (exponent < kCap) exponent = exponent * 10 + (text[j] - '0');
      }
      before_point += exp_negative ? -exponent : exponent;
    }
  }

  // The whole part is the first before_point digits, zeros filling in.
  if (before_point <= 0) return 0;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  if (before_point > 19) return negative ? kMin : kMax;  // at least 10^19
  uint64_t magnitude = 0;
  for (int64_t k = 0; k < before_point; ++k) {
    const size_t idx = static_cast<size_t>(k);
    const unsigned digit = idx < digits.size() ? digits[idx] - '0' : 0;
    if (magnitude > (static_cast<uint64_t>(kMax) - digit) / 10) {
      return negative ? kMin : kMax;
    }
    magnitude = magnitude * 10 + digit;
  }
  return negative ? -static_cast<int64_t>(magnitude)
                  : static_cast<int64_t>(magnitude);
}

}  // namespace quarnel
