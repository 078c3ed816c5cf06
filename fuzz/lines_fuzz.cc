// Line cutting (ForEachLine, SplitLines) against a model that looks at one
// byte position at a time: a line ends only at CR LF, a lone CR or LF is an
// ordinary byte, empty content is one empty line, and a break at the very end
// adds no empty line. SplitLines with another separator follows the same rule
// with that separator.
//
// Input: the whole input is cut at CR LF; then its first byte gives the
// length (0-3) of a separator taken from the following bytes, and the rest is
// cut at that separator.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "fuzz/check.h"
#include "fuzz/text_model.h"

namespace {

using quarnel_fuzz::Piece;

void CheckCrLfLines(std::string_view data) {
  const std::vector<Piece> want = quarnel_fuzz::ModelLines(data, quarnel::kCrLf);
  std::vector<std::string_view> visited;
  quarnel::ForEachLine(data, [&](std::string_view line) { visited.push_back(line); });
  FUZZ_CHECK(quarnel_fuzz::PiecesOf(data, visited) == want);
  FUZZ_CHECK(quarnel_fuzz::PiecesOf(data, quarnel::SplitLines(data)) == want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // libFuzzer hands over an exact-size copy of the input.
  CheckCrLfLines(std::string_view(reinterpret_cast<const char*>(data), size));

  quarnel_fuzz::InputReader in(data, size);
  const quarnel_fuzz::ExactCopy sep_copy(in.Bytes(in.Byte() % 4));
  const std::string_view sep = sep_copy.view();
  const std::string_view text = in.Rest();
  const std::vector<Piece> want = quarnel_fuzz::ModelLines(text, sep);
  FUZZ_CHECK(quarnel_fuzz::PiecesOf(text, quarnel::SplitLines(text, sep)) == want);
  if (sep == quarnel::kCrLf) CheckCrLfLines(text);
  return 0;
}
