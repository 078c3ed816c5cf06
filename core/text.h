// Byte-level text rules that every job shares: stepping over characters of the
// form encoding (UTF-8) or of GBK, searching, the two ways of cutting a text
// into pieces, and the naming of outputs. Pure functions, safe from any thread.
//
// A text is a run of bytes; NUL is an ordinary byte. CR LF ends a line; a lone
// CR or LF is an ordinary byte. Pieces are views into the text they were cut
// from, so they live only as long as that text.
#ifndef QUARNEL_CORE_TEXT_H_
#define QUARNEL_CORE_TEXT_H_

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/line_ends.h"

namespace quarnel {

inline constexpr std::string_view kCrLf = "\r\n";

// How multi-byte characters are stepped over when a search must only match
// where a character starts.
enum class Encoding {
  kUtf8,  // form texts and files that are valid UTF-8 as a whole
  kGbk,   // any other file: a byte with its high bit set starts a 2-byte character
};

// Length in bytes of the character that starts at text[pos] (pos < size).
// UTF-8: the sequence length when the lead byte and its continuation bytes are
// well formed, else 1. GBK: 2 when the byte has its high bit set, else 1; never
// past the end of the text.
size_t CharLength(std::string_view text, size_t pos, Encoding enc);

// True when the whole text is well-formed UTF-8 (no overlongs, no surrogates).
bool IsValidUtf8(std::string_view text);

// Position of the first occurrence of needle that starts on a character
// boundary, or npos. An empty needle is found at 0.
size_t FindText(std::string_view haystack, std::string_view needle,
                Encoding enc = Encoding::kUtf8);

inline bool ContainsText(std::string_view haystack, std::string_view needle,
                         Encoding enc = Encoding::kUtf8) {
  return FindText(haystack, needle, enc) != std::string_view::npos;
}

// Cuts a form text (a box's text, a separator list) at sep, matching only
// where a character starts. An empty text gives no pieces; an empty sep gives
// the text as the one piece; a trailing sep adds no empty piece, while a
// leading sep or two in a row give an empty piece.
std::vector<std::string_view> SplitFormText(std::string_view text,
                                            std::string_view sep,
                                            Encoding enc = Encoding::kUtf8);

// Same cut, into a caller-owned vector that is cleared first; lets a hot loop
// reuse one vector instead of allocating per line.
void SplitFormTextInto(std::string_view text, std::string_view sep,
                       Encoding enc, std::vector<std::string_view>& out);

// Calls f(line) for every line of file content, cut at CR LF byte by byte:
// empty data gives one empty line, a CR LF at the very end adds no empty line.
template <class F>
void ForEachLine(std::string_view data, F&& f) {
  if (data.empty()) {
    f(std::string_view());
    return;
  }
  const char* const begin = data.data();
  const char* const end = begin + data.size();
  const char* start = begin;
  ForEachCrLf(begin, end, [&](const char* after) {
    f(std::string_view(start, static_cast<size_t>(after - 2 - start)));
    start = after;
    return true;
  });
  if (start < end) f(std::string_view(start, static_cast<size_t>(end - start)));
}

// The lines of file content cut at sep (every byte position is a candidate).
// With sep = CR LF this is exactly the lines ForEachLine visits; an empty sep
// gives the whole content as the one line.
std::vector<std::string_view> SplitLines(std::string_view data,
                                         std::string_view sep = kCrLf);

// Output path for an input: the path up to the last dot of its file name (a
// dot that is not the name's first character), then suffix; a name without
// such a dot keeps its whole name. A.txt -> A(x).txt, a.b.txt -> a.b(x).txt,
// README -> README(x).txt, .profile -> .profile(x).txt.
std::string DeriveOutputPath(std::string_view path, std::string_view suffix);

}  // namespace quarnel

#endif  // QUARNEL_CORE_TEXT_H_
