// Form-text cutting (SplitFormText, SplitFormTextInto) and the character
// rules under it (CharLength, IsValidUtf8, FindText) in both encodings,
// against the decoding models of text_model.h.
//
// Input: the first byte gives the separator's length (0-7 bytes), the
// separator follows, the rest is the text; both encodings cut every input.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "fuzz/check.h"
#include "fuzz/text_model.h"

namespace {

using quarnel::Encoding;

void CheckCharacters(std::string_view text, Encoding enc) {
  for (size_t pos = 0; pos < text.size(); ++pos) {
    FUZZ_CHECK(quarnel::CharLength(text, pos, enc) ==
               quarnel_fuzz::ModelCharLength(text, pos, enc));
  }
}

void CheckCut(std::string_view text, std::string_view sep, Encoding enc) {
  const std::vector<quarnel_fuzz::Piece> want =
      quarnel_fuzz::ModelSplitFormText(text, sep, enc);
  FUZZ_CHECK(quarnel_fuzz::PiecesOf(text, quarnel::SplitFormText(text, sep, enc)) == want);
  // The reused vector starts with pieces of another text; they must go.
  std::vector<std::string_view> reused = {sep, sep, text};
  quarnel::SplitFormTextInto(text, sep, enc, reused);
  FUZZ_CHECK(quarnel_fuzz::PiecesOf(text, reused) == want);

  const size_t at = quarnel::FindText(text, sep, enc);
  FUZZ_CHECK(at == quarnel_fuzz::ModelFindText(text, sep, enc));
  FUZZ_CHECK(quarnel::ContainsText(text, sep, enc) == (at != std::string_view::npos));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quarnel_fuzz::InputReader in(data, size);
  const quarnel_fuzz::ExactCopy sep_copy(in.Bytes(in.Byte() % 8));
  const std::string_view sep = sep_copy.view();
  const std::string_view text = in.Rest();  // ends where the input's copy ends

  FUZZ_CHECK(quarnel::IsValidUtf8(text) == quarnel_fuzz::ModelIsValidUtf8(text));
  FUZZ_CHECK(quarnel::IsValidUtf8(sep) == quarnel_fuzz::ModelIsValidUtf8(sep));
  CheckCharacters(text, Encoding::kUtf8);
  CheckCharacters(text, Encoding::kGbk);
  CheckCut(text, sep, Encoding::kUtf8);
  CheckCut(text, sep, Encoding::kGbk);
  return 0;
}
