// Plain models of the rules of core/text.h (characters, the line cut, the
// form-text cut) for the fuzz targets to hold the real routines against:
// decoded code points instead of byte ranges, and one position at a time
// instead of memchr/memmem jumps.
#ifndef QUARNEL_FUZZ_TEXT_MODEL_H_
#define QUARNEL_FUZZ_TEXT_MODEL_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "fuzz/check.h"

namespace quarnel_fuzz {

// Length of the well-formed UTF-8 sequence at s[pos], 0 if there is none:
// decodes the code point and refuses overlong forms, surrogates and values
// past U+10FFFF.
inline size_t ModelUtf8Sequence(std::string_view s, size_t pos) {
  const auto c = static_cast<unsigned char>(s[pos]);
  if (c < 0x80) return 1;
  size_t len;
  uint32_t cp;
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (s.size() - pos < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kSmallest[len]) return 0;
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  if (cp > 0x10FFFF) return 0;
  return len;
}

inline size_t ModelCharLength(std::string_view s, size_t pos,
                              quarnel::Encoding enc) {
  const auto c = static_cast<unsigned char>(s[pos]);
  if (c < 0x80) return 1;
  if (enc == quarnel::Encoding::kGbk) return pos + 1 < s.size() ? 2 : 1;
  const size_t len = ModelUtf8Sequence(s, pos);
  return len == 0 ? 1 : len;
}

inline bool ModelIsValidUtf8(std::string_view s) {
  for (size_t pos = 0; pos < s.size();) {
    const size_t len = ModelUtf8Sequence(s, pos);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

// Whether text holds needle at pos.
inline bool HoldsAt(std::string_view text, size_t pos, std::string_view needle) {
  if (text.size() - pos < needle.size()) return false;
  for (size_t i = 0; i < needle.size(); ++i) {
    if (text[pos + i] != needle[i]) return false;
  }
  return true;
}

inline size_t ModelFindText(std::string_view text, std::string_view needle,
                            quarnel::Encoding enc) {
  for (size_t pos = 0; pos + needle.size() <= text.size();
       pos += ModelCharLength(text, pos, enc)) {
    if (HoldsAt(text, pos, needle)) return pos;
  }
  return std::string_view::npos;
}

// A piece of a text: where it starts and how long it is.
struct Piece {
  size_t offset;
  size_t size;
  bool operator==(const Piece&) const = default;
};

inline std::vector<Piece> PiecesOf(std::string_view text,
                                   const std::vector<std::string_view>& views) {
  std::vector<Piece> pieces;
  for (std::string_view v : views) pieces.push_back({OffsetIn(text, v), v.size()});
  return pieces;
}

// Cuts text at every sep found while stepping from its start, and again from
// the end of each sep; step(pos) is how far to go on from pos where no sep
// starts. The rest after the last sep, if any, is the last piece.
template <typename Step>
std::vector<Piece> ModelCut(std::string_view text, std::string_view sep, Step step) {
  std::vector<Piece> pieces;
  size_t begin = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    if (HoldsAt(text, pos, sep)) {
      pieces.push_back({begin, pos - begin});
      pos = begin = pos + sep.size();
    } else {
      pos += step(pos);
    }
  }
  if (begin < text.size()) pieces.push_back({begin, text.size() - begin});
  return pieces;
}

// The lines of file content cut at sep byte by byte: empty content or an
// empty sep gives the content as the one line, and a sep at the very end adds
// no empty line.
inline std::vector<Piece> ModelLines(std::string_view data, std::string_view sep) {
  if (data.empty() || sep.empty()) return {{0, data.size()}};
  return ModelCut(data, sep, [](size_t) { return size_t{1}; });
}

// The form-text cut: characters are stepped one by one from the start of the
// text and again from the end of every separator found; a separator counts
// only where a character starts.
inline std::vector<Piece> ModelSplitFormText(std::string_view text,
                                             std::string_view sep,
                                             quarnel::Encoding enc) {
  if (text.empty()) return {};
  if (sep.empty()) return {{0, text.size()}};
  return ModelCut(text, sep, [&](size_t pos) { return ModelCharLength(text, pos, enc); });
}

}  // namespace quarnel_fuzz

#endif  // QUARNEL_FUZZ_TEXT_MODEL_H_
