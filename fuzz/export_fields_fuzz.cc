// Export's field cut (CutFields) against the form-text model of
// text_model.h: the first `limit` pieces of the line cut at the separator,
// as views into the line, whatever the reused vector held before.
//
// Input: byte 0 gives the separator's length (bits 0-2, 1-8 bytes); byte 1
// the limit (0-31, or no limit from 0xF0 on); the separator follows and the
// rest is the line. Every input is cut as GBK, and as UTF-8 as well when the
// line and the separator are valid UTF-8, as the job requires for that.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "fuzz/check.h"
#include "fuzz/text_model.h"
#include "jobs/format_export.h"

namespace {

using quarnel::Encoding;

void CheckCut(std::string_view line, std::string_view sep, Encoding enc, size_t limit) {
  std::vector<quarnel_fuzz::Piece> want = quarnel_fuzz::ModelSplitFormText(line, sep, enc);
  if (want.size() > limit) want.resize(limit);
  // The reused vector starts with pieces of another text; they must go.
  std::vector<std::string_view> fields = {sep, sep};
  quarnel::CutFields(line, sep, enc, limit, fields);
  FUZZ_CHECK(quarnel_fuzz::PiecesOf(line, fields) == want);
  // And again into the same vector, as the job does line after line.
  quarnel::CutFields(line, sep, enc, limit, fields);
  FUZZ_CHECK(quarnel_fuzz::PiecesOf(line, fields) == want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quarnel_fuzz::InputReader in(data, size);
  const size_t sep_size = (in.Byte() & 7) + 1;
  const uint8_t limit_byte = in.Byte();
  const size_t limit =
      limit_byte >= 0xF0 ? std::numeric_limits<size_t>::max() : limit_byte % 32;
  const quarnel_fuzz::ExactCopy sep_copy(in.Bytes(sep_size));
  const std::string_view sep = sep_copy.view();
  if (sep.empty()) return 0;  // the job never cuts at an empty separator
  const std::string_view line = in.Rest();  // ends where the input's copy ends

  CheckCut(line, sep, Encoding::kGbk, limit);
  if (quarnel_fuzz::ModelIsValidUtf8(line) && quarnel_fuzz::ModelIsValidUtf8(sep)) {
    CheckCut(line, sep, Encoding::kUtf8, limit);
  }
  return 0;
}
