// The typed-number rule (ReadTypedNumber) against a model that decodes the
// text as characters first and then reads the number as a string of decimal
// digits, comparing with the 64-bit limits as text instead of counting.
//
// Input: the whole input is the typed text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "core/typed_number.h"
#include "fuzz/check.h"
#include "fuzz/text_model.h"

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// The text with full-width digits, signs and point and the ideographic space
// as ASCII, up to the first other non-ASCII character.
std::string ModelAsciiForms(std::string_view text) {
  std::string out;
  for (size_t pos = 0; pos < text.size();) {
    const size_t len = quarnel_fuzz::ModelUtf8Sequence(text, pos);
    if (len == 1) {
      out.push_back(text[pos++]);
      continue;
    }
    if (len != 3) break;
    const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(text[pos + i])); };
    const uint32_t cp = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    if (cp >= 0xFF10 && cp <= 0xFF19) {
      out.push_back(static_cast<char>('0' + (cp - 0xFF10)));
    } else if (cp == 0xFF0B) {
      out.push_back('+');
    } else if (cp == 0xFF0D) {
      out.push_back('-');
    } else if (cp == 0xFF0E) {
      out.push_back('.');
    } else if (cp == 0x3000) {
      out.push_back(' ');
    } else {
      break;
    }
    pos += 3;
  }
  return out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int64_t ModelTypedNumber(std::string_view typed) {
  const std::string text = ModelAsciiForms(typed);
  size_t i = text.find_first_not_of(" \t\n\r\v\f");
  if (i == std::string::npos) return 0;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  std::string digits;  // whole part, then fraction
  int64_t point = 0;   // digits before the decimal point
  for (; i < text.size() && IsDigit(text[i]); ++i, ++point) digits.push_back(text[i]);
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && IsDigit(text[i]); ++i) digits.push_back(text[i]);
  }
  if (digits.empty()) return 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    const bool exp_negative = j < text.size() && text[j] == '-';
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && IsDigit(text[j])) {
      // Beyond a trillion every answer is 0 or a limit already.
      int64_t exponent = 0;
      for (; j < text.size() && IsDigit(text[j]); ++j) {
        exponent = std::min<int64_t>(exponent * 10 + (text[j] - '0'), 1000000000000);
      }
      point += exp_negative ? -exponent : exponent;
    }
  }
  const size_t zeros = digits.find_first_not_of('0');
  if (zeros == std::string::npos) return 0;
  const int64_t whole_length = point - static_cast<int64_t>(zeros);
  if (whole_length <= 0) return 0;
  if (whole_length > 19) return negative ? kMin : kMax;
  std::string whole;
  for (int64_t k = 0; k < whole_length; ++k) {
    const size_t at = zeros + static_cast<size_t>(k);
    whole.push_back(at < digits.size() ? digits[at] : '0');
  }
  if (whole_length == 19 && whole > "9223372036854775807") return negative ? kMin : kMax;
  const int64_t value = static_cast<int64_t>(std::stoull(whole));
  return negative ? -value : value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  FUZZ_CHECK(quarnel::ReadTypedNumber(text) == ModelTypedNumber(text));
  return 0;
}
