/*
 * Text helpers that step through UTF-8 or GBK bytes one character at a time. The validator accepts
 * only well-formed UTF-8, and the search accepts only byte matches that start on a character
 * boundary. Form text splits on a separator found by that search, while SplitLines splits
 * byte-wise. Output paths are derived by swapping a file's extension for a suffix. CharLength is
 * the step the search uses: ASCII is one byte, GBK takes pairs, and malformed UTF-8 advances one
 * byte, so a scan always moves forward.
 */
#include "core/text.h"

#include <algorithm>
#include <cstdint>

#include "core/platform/system.h"

namespace quarnel {

namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of a well-formed UTF-8 sequence at text[pos], or 0 if it is not one.
size_t Utf8SequenceLength(std::string_view text, size_t pos) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t left = text.size() - pos;
  const unsigned char c = s[pos];
  if (c < 0x80) return 1;
  size_t len;
  // C0 and C1 could only start overlong two-byte forms, F5 and above lie beyond U+10FFFF, and 80
  // to BF are lone continuations, so all of these return 0.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
  } else {
    return 0;
  }
  // Checked before any later byte is read, so a sequence cut off at the end, such as E4 B8 as the
  // last two bytes, gives 0 instead of reading past the text.
  if (left < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if (!IsContinuation(s[pos + i])) return 0;
  }
  const unsigned char c1 = s[pos + 1];
  if (c == 0xE0 && c1 < 0xA0) return 0;  // overlong
  if (c == 0xED && c1 > 0x9F) return 0;  // surrogate
  if (c == 0xF0 && c1 < 0x90) return 0;  // overlong
  if (c == 0xF4 && c1 > 0x8F) return 0;  // beyond U+10FFFF
  return len;
}

}  // namespace

size_t CharLength(std::string_view text, size_t pos, Encoding enc) {
  const auto c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80) return 1;
  // Any non-ASCII byte is taken as a GBK lead byte with its trail unchecked. A lead byte that is
  // last in the text counts as one byte.
  if (enc == Encoding::kGbk) return std::min<size_t>(2, text.size() - pos);
  const size_t len = Utf8SequenceLength(text, pos);
  return len == 0 ? 1 : len;
}

bool IsValidUtf8(std::string_view text) {
  size_t pos = 0;
  const size_t n = text.size();
  while (pos < n) {
    // Skip ASCII eight bytes at a time; most of a typical file is ASCII.
    while (pos + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, text.data() + pos, 8);
      // A set high bit anywhere in the word means a non-ASCII byte, and the byte-by-byte steps
      // below handle it.
      if (word & 0x8080808080808080ULL) break;
      pos += 8;
    }
    if (pos >= n) break;
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const size_t len = Utf8SequenceLength(text, pos);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

size_t FindText(std::string_view haystack, std::string_view needle,
                Encoding enc) {
  if (needle.empty()) return 0;
  const size_t n = haystack.size();
  const size_t m = needle.size();
  size_t pos = 0;
  while (pos + m <= n) {
    // Jump to the next byte-wise candidate, then make sure it starts on a
    // character boundary by stepping characters up to it.
    const char* hit = FindBytes(haystack.data() + pos, n - pos, needle.data(), m);
    if (hit == nullptr) return std::string_view::npos;
    const size_t at = static_cast<size_t>(hit - haystack.data());
    while (pos < at) pos += CharLength(haystack, pos, enc);
    if (pos == at) return at;
    // pos stepped past 'at': the candidate began inside a character.
  }
  return std::string_view::npos;
}

void SplitFormTextInto(std::string_view text, std::string_view sep,
                       Encoding enc, std::vector<std::string_view>& out) {
  out.clear();
  if (text.empty()) return;
  if (sep.empty()) {
    out.push_back(text);
    return;
  }
  size_t begin = 0;
  size_t pos = 0;
  for (;;) {
    // The offset is relative to pos, hence pos + at. Example: the text "a,,b" with the separator
    // "," gives "a", "" and "b". A trailing separator adds no empty last piece.
    const size_t at = FindText(text.substr(pos), sep, enc);
    if (at == std::string_view::npos) break;
    out.push_back(text.substr(begin, pos + at - begin));
    pos = begin = pos + at + sep.size();
  }
  if (begin < text.size()) out.push_back(text.substr(begin));
}

std::vector<std::string_view> SplitFormText(std::string_view text,
                                            std::string_view sep,
                                            Encoding enc) {
  std::vector<std::string_view> out;
  SplitFormTextInto(text, sep, enc, out);
  return out;
}

std::vector<std::string_view> SplitLines(std::string_view data,
                                         std::string_view sep) {
  std::vector<std::string_view> lines;
  if (sep == kCrLf) {
    ForEachLine(data, [&](std::string_view line) { lines.push_back(line); });
    return lines;
  }
  // An empty separator or empty data gives one piece, the whole data. SplitFormText instead gives
  // no pieces for empty text.
  if (sep.empty() || data.empty()) {
    lines.push_back(data);
    return lines;
  }
  size_t p = 0;
  // The loop ends once p reaches the end, so a separator at the end of the data adds no empty last
  // line.
  while (p < data.size()) {
    const char* hit = FindBytes(data.data() + p, data.size() - p, sep.data(), sep.size());
    if (hit == nullptr) {
      lines.push_back(data.substr(p));
      break;
    }
    const size_t q = static_cast<size_t>(hit - data.data());
    lines.push_back(data.substr(p, q - p));
    p = q + sep.size();
  }
  return lines;
}

std::string DeriveOutputPath(std::string_view path, std::string_view suffix) {
  const size_t name_start = FileNameStart(path);
  const size_t dot = path.find_last_of('.');
  size_t keep = path.size();
  // The dot must fall inside the name after its first character. "dir.d/file" keeps the whole
  // path, since the dot at 3 is before the name start at 6, and ".bashrc" stays whole. "a/b.txt"
  // with "_out" gives "a/b_out".
  if (dot != std::string_view::npos && dot > name_start) keep = dot;
  std::string out;
  out.reserve(keep + suffix.size());
  out.append(path.substr(0, keep));
  out.append(suffix);
  return out;
}

}  // namespace quarnel
