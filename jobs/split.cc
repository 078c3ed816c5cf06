#include "jobs/split.h"

#include <cstdint>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "core/line_reader.h"
#include "core/text.h"
#include "core/typed_number.h"
#include "jobs/line_ends.h"

namespace quarnel {

namespace {

constexpr int64_t kLongestPiece = 2147483647;

// The piece length typed into the box, or nothing when it must not be used.
std::optional<int64_t> ReadPieceLength(FormState& form) {
  const int64_t n = ReadTypedNumber(form.ReadBoxText(Box::编辑框分割长度));
  if (n < 1 || n > kLongestPiece) return std::nullopt;
  return n;
}

// The pieces of one input, written one after another. A piece's bytes are
// written straight from the reader's buffer as they come, so a piece that
// lies within one read costs a single write.
class PieceWriter {
 public:
  PieceWriter(const std::string& path, RunReport& report)
      : path_(path), report_(report) {}

  // Adds bytes to the current piece, starting one if none is open.
  void Add(std::string_view bytes) {
    if (!started_) {
      started_ = true;
      ++number_;
      target_ = DeriveOutputPath(path_, "(分割" + std::to_string(number_) + ").txt");
      opened_ = out_.Open(target_);
    }
    // A failed write marks the output bad; Finish reports it.
    if (opened_ && !bytes.empty()) out_.Write(bytes);
  }

  // Ends the current piece: it replaces its target, or is reported.
  void Finish() {
    if (!started_) return;
    started_ = false;
    if (!opened_ || !out_.Commit()) report_.Unwritable(target_);
  }

  // Drops the current piece unwritten.
  void Abandon() {
    started_ = false;
    out_.Abandon();
  }

 private:
  const std::string& path_;
  RunReport& report_;
  OutputFile out_;
  uint64_t number_ = 0;
  bool started_ = false;
  bool opened_ = false;
  std::string target_;
};

bool EndsWithBreak(std::string_view bytes) {
  return bytes.size() >= 2 && bytes[bytes.size() - 2] == '\r' &&
         bytes.back() == '\n';
}

void SplitFile(const std::string& path, int64_t piece_length,
               LineChunkReader& reader, RunReport& report) {
  if (!reader.Open(path)) {
    report.Unreadable(path);
    return;
  }
  PieceWriter pieces(path, report);
  int64_t lines_in_piece = 0;
  std::string_view chunk;
  while (reader.Next(chunk)) {
    // Every chunk but the last ends right after a CR LF, so no line end
    // straddles two chunks, and an LF at a chunk's start is a lone LF.
    const char* const begin = chunk.data();
    const char* const end = begin + chunk.size();
    const char* piece_begin = begin;
    for (;;) {
      const char* after = nullptr;
      ForEachCrLf(begin, piece_begin, end, [&](const char* line_end) {
        if (++lines_in_piece < piece_length) return true;
        after = line_end;
        return false;
      });
      if (after == nullptr) break;
      pieces.Add(std::string_view(piece_begin, static_cast<size_t>(after - piece_begin)));
      pieces.Finish();
      piece_begin = after;
      lines_in_piece = 0;
    }
    if (chunk.empty() || !EndsWithBreak(chunk)) {
      // The file's last line, without a line end (an empty file is one
      // empty line): it gains CR LF.
      ++lines_in_piece;
      pieces.Add(std::string_view(piece_begin, static_cast<size_t>(end - piece_begin)));
      pieces.Add(kCrLf);
    } else if (piece_begin < end) {
      pieces.Add(std::string_view(piece_begin, static_cast<size_t>(end - piece_begin)));
    }
  }
  if (reader.failed()) {
    // The pieces written so far stay; the one under way is dropped.
    pieces.Abandon();
    report.Unreadable(path);
    return;
  }
  if (lines_in_piece > 0) pieces.Finish();
}

}  // namespace

std::optional<std::string> CheckSplitLength(FormState& form) {
  if (ReadPieceLength(form)) return std::nullopt;
  return std::string(kSplitLengthRefusal);
}

JobResult SplitJob(FormState& form) {
  RunReport report(form);
  const std::string list = form.ReadBoxText(Box::编辑框分割);
  const std::vector<std::string_view> paths = SplitFormText(list, kCrLf);
  // The click refused a bad length, but the box may have changed since: the
  // run then cuts nothing and says why, as the click would have.
  const std::optional<int64_t> piece_length = ReadPieceLength(form);
  if (!piece_length) {
    form.SetStatus(kSplitLengthRefusal);
    return JobResult{paths.empty() ? 1 : static_cast<int>(paths.size())};
  }
  LineChunkReader reader;
  for (std::string_view path_view : paths) {
    const std::string path(path_view);
    report.Show("正在分割文件 ", path);
    SplitFile(path, *piece_length, reader, report);
  }
  report.Finish("所有文件分割完毕");
  return report.result();
}

}  // namespace quarnel
