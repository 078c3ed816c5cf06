#include "jobs/split.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "core/line_reader.h"
#include "core/progress.h"
#include "core/text.h"
#include "core/typed_number.h"
#include "core/line_ends.h"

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
// lies within one read costs a single write. The pieces are put in place only
// once the whole input was read: an input that fails part-way leaves no piece
// of its own and the pieces of an earlier run as they were.
//
// A job may hold only so many outputs open. The pieces beyond that go one
// after another into a single spill output that never gets a name, and are
// copied out of it at the end; so that nothing but finished pieces can ever
// appear under a name, whatever ends the process.
class PieceWriter {
 public:
  PieceWriter(const std::string& path, JobProgress& progress)
      : path_(path), progress_(progress) {}

  // Adds bytes to the current piece, starting one if none is open.
  void Add(std::string_view bytes) {
    if (failed()) return;
    if (!started_) Start();
    if (failed() || bytes.empty()) return;
    OutputFile& out = spilled_.empty() ? held_.back() : spill_;
    if (!out.Write(bytes)) failed_target_ = targets_.back();
  }

  // Ends the current piece.
  void Finish() {
    if (!started_) return;
    started_ = false;
    if (!spilled_.empty()) spilled_.back().end = spill_.bytes_written();
  }

  // Puts every piece in place, or reports the first that failed and drops
  // the rest.
  void Complete(RunReport& report) {
    Finish();
    for (size_t i = 0; i < held_.size() && !failed(); ++i) {
      if (!held_[i].Flush()) failed_target_ = targets_[i];
    }
    for (size_t i = 0; i < held_.size() && !failed(); ++i) {
      if (!held_[i].Commit()) failed_target_ = targets_[i];
    }
    // Copying out the spill is work on top of the input's.
    if (!spilled_.empty() && !failed()) {
      progress_.Plan(spill_.bytes_written() - spilled_.front().begin);
    }
    for (size_t k = 0; k < spilled_.size() && !failed(); ++k) {
      const std::string& target = targets_[held_.size() + k];
      if (!CopyOut(spilled_[k], target)) failed_target_ = target;
    }
    if (failed()) {
      Abandon();
      report.Unwritable(failed_target_);
    }
  }

  // Drops every piece unwritten.
  void Abandon() {
    started_ = false;
    held_.clear();
    spill_.Abandon();
  }

  // Whether writing failed, so that reading on is pointless.
  bool failed() const { return !failed_target_.empty(); }

 private:
  struct Spilled {
    uint64_t begin = 0;
    uint64_t end = 0;
  };

  void Start() {
    started_ = true;
    targets_.push_back(
        DeriveOutputPath(path_, "(分割" + std::to_string(targets_.size() + 1) + ").txt"));
    const std::string& target = targets_.back();
    if (spilled_.empty() && held_.size() < Files().HeldOutputLimit()) {
      held_.emplace_back();
      if (!held_.back().Open(target)) failed_target_ = target;
      return;
    }
    // The spill sits in the pieces' folder, where they will be copied.
    if (spilled_.empty() && !spill_.Open(target)) {
      failed_target_ = target;
      return;
    }
    spilled_.push_back({spill_.bytes_written(), spill_.bytes_written()});
  }

  bool CopyOut(const Spilled& piece, const std::string& target) {
    OutputFile out;
    if (!out.Open(target)) return false;
    constexpr size_t kStep = size_t{4} << 20;
    std::string buf;
    for (uint64_t at = piece.begin; at < piece.end;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kStep, piece.end - at));
      buf.resize(n);
      if (!spill_.ReadBack(buf.data(), n, at) || !out.Write(buf)) return false;
      progress_.Advance(n);
      at += n;
    }
    return out.Commit();
  }

  const std::string& path_;
  JobProgress& progress_;
  std::vector<OutputFile> held_;  // the first pieces, each in its own output
  OutputFile spill_;              // the rest, one after another
  std::vector<Spilled> spilled_;  // where each of the rest lies in spill_
  std::vector<std::string> targets_;
  bool started_ = false;
  std::string failed_target_;  // the first piece that could not be written
};

bool EndsWithBreak(std::string_view bytes) {
  return bytes.size() >= 2 && bytes[bytes.size() - 2] == '\r' &&
         bytes.back() == '\n';
}

void SplitFile(const std::string& path, int64_t piece_length,
               LineChunkReader& reader, JobProgress& progress, RunReport& report) {
  if (!reader.Open(path)) {
    report.Unreadable(path);
    return;
  }
  PieceWriter pieces(path, progress);
  int64_t lines_in_piece = 0;
  std::string_view chunk;
  while (!pieces.failed() && reader.Next(chunk)) {
    // Every chunk but the last ends right after a CR LF, so no line end
    // straddles two chunks, and an LF at a chunk's start is a lone LF.
    const char* const begin = chunk.data();
    const char* const end = begin + chunk.size();
    const char* piece_begin = begin;
    for (;;) {
      const char* after = nullptr;
      ForEachCrLf(piece_begin, end, [&](const char* line_end) {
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
    pieces.Abandon();
    report.Unreadable(path);
    return;
  }
  pieces.Complete(report);
}

}  // namespace

std::optional<std::string> CheckSplitLength(FormState& form) {
  if (ReadPieceLength(form)) return std::nullopt;
  return std::string(kSplitLengthRefusal);
}

JobResult SplitJob(FormState& form) {
  RunReport report(form);
  JobProgress progress;
  const std::string list = form.ReadBoxText(Box::编辑框分割);
  const std::vector<std::string_view> paths = SplitFormText(list, kCrLf);
  // The click refused a bad length, but the box may have changed since: the
  // run then cuts nothing and says why, as the click would have.
  const std::optional<int64_t> piece_length = ReadPieceLength(form);
  if (!piece_length) {
    form.SetStatus(kSplitLengthRefusal);
    return JobResult{paths.empty() ? 1 : static_cast<int>(paths.size())};
  }
  progress.PlanFiles(paths);
  LineChunkReader reader;
  reader.CountReadsIn(&progress);
  for (std::string_view path_view : paths) {
    progress.StartFile();
    const std::string path(path_view);
    report.Show("正在分割文件 ", path);
    SplitFile(path, *piece_length, reader, progress, report);
  }
  report.Finish("所有文件分割完毕");
  return report.result();
}

}  // namespace quarnel
