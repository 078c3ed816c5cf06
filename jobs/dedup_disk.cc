#include "jobs/dedup_disk.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/failure_reason.h"
#include "core/line_ends.h"
#include "core/platform/file_system.h"
#include "core/text.h"
#include "jobs/grow_buffer.h"

namespace quarnel {

namespace {

// A run's number is one byte of the record.
constexpr int kMaxRuns = 256;
// Lines handed to the set at once.
constexpr size_t kBatch = 256;
constexpr uint64_t kMiB = uint64_t{1} << 20;

size_t Within(uint64_t value, uint64_t low, uint64_t high) {
  return static_cast<size_t>(std::clamp(value, low, high));
}

// The run of a line: hash bits that neither the set's tags (the low 15) nor
// the groups of a run's table (the high ones) use, so that a run's lines
// still spread over all of its table.
int RunOf(uint64_t hash, int runs) {
  return static_cast<int>((((hash >> 15) & 0xFFFFFF) * static_cast<uint64_t>(runs)) >> 24);
}

// What a run's text and set take when it is tested at once.
uint64_t RunBytes(uint64_t bytes, uint64_t lines) {
  return bytes + DistinctLineSet::TableBytesFor(1, lines);
}

std::unique_ptr<char[]> Bytes(size_t n) { return std::unique_ptr<char[]>(new char[n]); }

// Buffered appends to a temporary file beside the output.
class Spill {
 public:
  bool Open(const std::string& target, size_t buffer) {
    buf_ = Bytes(buffer);
    cap_ = buffer;
    return file_.Open(target);
  }
  bool Append(std::string_view bytes) {
    if (bytes.size() > cap_ - used_) {
      if (!Flush()) return false;
      if (bytes.size() >= cap_) return file_.Write(bytes);
    }
    // An empty view may have no address, which memcpy may not be given.
    if (bytes.empty()) return true;
    std::memcpy(buf_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return true;
  }
  bool Put(char c) {
    if (used_ == cap_ && !Flush()) return false;
    buf_[used_++] = c;
    return true;
  }
  bool Flush() {
    const bool ok = used_ == 0 || file_.Write({buf_.get(), used_});
    used_ = 0;
    return ok;
  }
  // After the last Flush: the buffer goes, the file stays for reading back.
  void DropBuffer() {
    buf_.reset();
    cap_ = used_ = 0;
  }
  uint64_t size() const { return file_.bytes_written() + used_; }
  OutputFile& file() { return file_; }

 private:
  OutputFile file_;
  std::unique_ptr<char[]> buf_;
  size_t cap_ = 0;
  size_t used_ = 0;
};

// Reads the records (each a line and its CR LF) of a run back in order.
class RecordReader {
 public:
  void Start(OutputFile* file, size_t buffer, JobProgress* progress) {
    file_ = file;
    size_ = file->bytes_written();
    cap_ = std::max<size_t>(buffer, 16);
    buf_ = Bytes(cap_);
    progress_ = progress;
  }
  // The next record; false when it cannot be read back.
  bool Next(std::string_view& record) {
    for (;;) {
      // A record is at least its CR LF: an LF at its first byte ends nothing.
      size_t from = std::max(scanned_, begin_ + 1);
      while (from < end_) {
        const void* hit = std::memchr(buf_.get() + from, '\n', end_ - from);
        if (hit == nullptr) break;
        const size_t lf = static_cast<size_t>(static_cast<const char*>(hit) - buf_.get());
        if (buf_[lf - 1] == '\r') {
          record = {buf_.get() + begin_, lf + 1 - begin_};
          begin_ = scanned_ = lf + 1;
          return true;
        }
        from = lf + 1;
      }
      scanned_ = std::max(end_, begin_ + 1);
      if (!Fill()) return false;
    }
  }

 private:
  bool Fill() {
    if (pos_ == size_) return false;
    if (begin_ > 0) {
      std::memmove(buf_.get(), buf_.get() + begin_, end_ - begin_);
      end_ -= begin_;
      scanned_ -= begin_;
      begin_ = 0;
    }
    if (end_ == cap_) DoubleKeeping(buf_, cap_, end_);  // a record longer than the buffer
    const size_t n = static_cast<size_t>(std::min<uint64_t>(cap_ - end_, size_ - pos_));
    if (!file_->ReadBack(buf_.get() + end_, n, pos_)) return false;
    pos_ += n;
    end_ += n;
    if (progress_ != nullptr) progress_->Advance(n);
    return true;
  }

  OutputFile* file_ = nullptr;
  uint64_t size_ = 0;
  uint64_t pos_ = 0;
  std::unique_ptr<char[]> buf_;
  size_t cap_ = 0;
  size_t begin_ = 0;    // of the next record
  size_t end_ = 0;      // of the bytes read
  size_t scanned_ = 0;  // no record ends before this
  JobProgress* progress_ = nullptr;
};

// A temporary file read back in pieces that each end right after a CR LF,
// but the last: the pieces of a source of unknown size, written out whole.
class SpoolPieces : public DedupPieces {
 public:
  SpoolPieces(OutputFile& file, size_t buffer)
      : file_(file), size_(file.bytes_written()), cap_(std::max<size_t>(buffer, 16)),
        buf_(Bytes(cap_)) {}
  bool Next(std::string_view& piece) override {
    if (done_ || failed_) return false;
    std::memmove(buf_.get(), buf_.get() + consumed_, filled_ - consumed_);
    filled_ -= consumed_;
    consumed_ = 0;
    for (;;) {
      if (filled_ == cap_) DoubleKeeping(buf_, cap_, filled_);  // a line longer than the buffer
      const size_t n = static_cast<size_t>(std::min<uint64_t>(cap_ - filled_, size_ - pos_));
      if (n > 0 && !file_.ReadBack(buf_.get() + filled_, n, pos_)) {
        failed_ = true;
        return false;
      }
      pos_ += n;
      filled_ += n;
      size_t end;
      if (pos_ == size_) {
        // The rest is the last line; empty content is one empty line.
        done_ = true;
        if (filled_ == 0 && size_ > 0) return false;
        end = filled_;
      } else {
        end = EndOfLastLine(buf_.get(), filled_);
      }
      if (done_ || end > 0) {
        piece = {buf_.get(), end};
        consumed_ = end;
        return true;
      }
    }
  }
  bool failed() const override { return failed_; }

 private:
  OutputFile& file_;
  const uint64_t size_;
  size_t cap_;
  std::unique_ptr<char[]> buf_;
  uint64_t pos_ = 0;
  size_t filled_ = 0;
  size_t consumed_ = 0;
  bool done_ = false;
  bool failed_ = false;
};

// Reads bytes of a temporary file back in order, from `start` to `end`.
class ByteReader {
 public:
  void Start(OutputFile* file, uint64_t start, uint64_t end, size_t buffer) {
    file_ = file;
    pos_ = start;
    end_ = end;
    cap_ = std::max<size_t>(buffer, 1);
    buf_ = Bytes(cap_);
  }
  bool Next(uint8_t& byte) {
    if (at_ == filled_) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(cap_, end_ - pos_));
      if (n == 0 || !file_->ReadBack(buf_.get(), n, pos_)) return false;
      pos_ += n;
      filled_ = n;
      at_ = 0;
    }
    byte = static_cast<uint8_t>(buf_[at_++]);
    return true;
  }

 private:
  OutputFile* file_ = nullptr;
  uint64_t pos_ = 0;
  uint64_t end_ = 0;
  std::unique_ptr<char[]> buf_;
  size_t cap_ = 0;
  size_t filled_ = 0;
  size_t at_ = 0;
};

class DiskDedup {
 public:
  DiskDedup(DedupPieces& source, uint64_t bytes, uint64_t lines, const std::string& out_path,
            OutputFile& output, DistinctLineSet& set, uint64_t budget, JobProgress* progress,
            DedupDiskStats* stats)
      : source_(source),
        bytes_(bytes),
        lines_(lines),
        out_path_(out_path),
        output_(output),
        set_(set),
        budget_(budget),
        progress_(progress),
        stats_(stats) {}

  DedupDiskOutcome Run() {
    DedupDiskOutcome outcome;
    try {
      outcome = Spread();
      if (outcome == DedupDiskOutcome::kDone) outcome = TestRuns();
      if (outcome == DedupDiskOutcome::kDone) outcome = Merge();
    } catch (const std::bad_alloc&) {
      NoteOutOfMemory();
      outcome = DedupDiskOutcome::kNoMemory;
    }
    set_.ReleaseSet();
    if (stats_ != nullptr) {
      ++stats_->files;
      stats_->runs = plan_.runs;
      stats_->chunks = chunks_;
    }
    return outcome;
  }

 private:
  void Count(uint64_t bytes) {
    if (progress_ != nullptr) progress_->Advance(bytes);
  }

  DedupDiskOutcome Spread();
  DedupDiskOutcome TestRuns();
  // Appends a bit to the flags for each record of run r.
  DedupDiskOutcome TestRun(int r);
  DedupDiskOutcome Merge();

  DedupPieces& source_;
  const uint64_t bytes_;
  uint64_t lines_;
  const std::string& out_path_;
  OutputFile& output_;
  DistinctLineSet& set_;
  const uint64_t budget_;
  JobProgress* const progress_;
  DedupDiskStats* const stats_;

  DedupDiskPlan plan_;
  std::vector<Spill> runs_;
  std::vector<uint64_t> run_lines_;
  Spill order_;  // a run number a line, when there are several runs
  Spill flags_;
  std::vector<uint64_t> flags_at_;  // where each run's bits start, and their end
  uint8_t bits_ = 0;
  int bit_count_ = 0;
  int chunks_ = 0;
};

DedupDiskOutcome DiskDedup::Spread() {
  std::string_view piece;
  if (!source_.Next(piece)) return DedupDiskOutcome::kReadFailed;
  DedupPieces* source = &source_;
  uint64_t bytes = bytes_;
  // A source of unknown size (a pipe) goes whole to a temporary file first:
  // the runs are planned on its true size and lines, so that each run's
  // distinct lines fit the budget.
  Spill spool;
  std::unique_ptr<SpoolPieces> spooled;
  if (bytes == 0) {
    if (!spool.Open(out_path_, Within(budget_ / 8, 64, 16 * kMiB))) {
      return DedupDiskOutcome::kWriteFailed;
    }
    uint64_t lines = 0;
    do {
      ForEachLine(piece, [&](std::string_view) { ++lines; });
      if (!spool.Append(piece)) return DedupDiskOutcome::kWriteFailed;
    } while (source_.Next(piece));
    if (source_.failed()) return DedupDiskOutcome::kReadFailed;
    if (!spool.Flush()) return DedupDiskOutcome::kWriteFailed;
    spool.DropBuffer();
    bytes = spool.size();
    lines_ = std::max<uint64_t>(lines, 1);
    spooled = std::make_unique<SpoolPieces>(spool.file(), Within(budget_ / 8, 64, 16 * kMiB));
    source = spooled.get();
    if (!source->Next(piece)) return DedupDiskOutcome::kWriteFailed;
  }
  if (lines_ == 0) {
    // The first piece's lines tell how long the lines of the file are.
    uint64_t n = 0;
    ForEachLine(piece, [&](std::string_view) { ++n; });
    lines_ = bytes > piece.size() && !piece.empty()
                 ? static_cast<uint64_t>(static_cast<double>(n) *
                                         static_cast<double>(bytes) /
                                         static_cast<double>(piece.size())) + 1
                 : n;
  }
  // Each run, the record and the flags are files held open at once, beside
  // the output's own.
  const int max_runs = static_cast<int>(
      std::clamp<size_t>(Files().HeldOutputLimit(), 4, kMaxRuns + 3) - 3);
  plan_ = PlanDiskDedup(budget_, std::max<uint64_t>(bytes, piece.size()), lines_, max_runs);
  const int k = plan_.runs;
  runs_ = std::vector<Spill>(static_cast<size_t>(k));
  run_lines_.assign(static_cast<size_t>(k), 0);
  for (Spill& run : runs_) {
    if (!run.Open(out_path_, plan_.run_buffer)) return DedupDiskOutcome::kWriteFailed;
  }
  if (k > 1 && !order_.Open(out_path_, plan_.order_buffer)) return DedupDiskOutcome::kWriteFailed;
  bool ok = true;
  do {
    ForEachLine(piece, [&](std::string_view line) {
      const int r = k > 1 ? RunOf(set_.HashOf(line), k) : 0;
      Spill& run = runs_[static_cast<size_t>(r)];
      ok = run.Append(line) && run.Append(kCrLf) && ok;
      if (k > 1) ok = order_.Put(static_cast<char>(r)) && ok;
      ++run_lines_[static_cast<size_t>(r)];
    });
    if (!ok) return DedupDiskOutcome::kWriteFailed;
    Count(piece.size());
  } while (source->Next(piece));
  if (spooled != nullptr && spooled->failed()) return DedupDiskOutcome::kWriteFailed;
  if (source_.failed()) return DedupDiskOutcome::kReadFailed;
  for (Spill& run : runs_) {
    if (!run.Flush()) return DedupDiskOutcome::kWriteFailed;
    run.DropBuffer();
  }
  if (k > 1) {
    if (!order_.Flush()) return DedupDiskOutcome::kWriteFailed;
    order_.DropBuffer();
  }
  return DedupDiskOutcome::kDone;
}

DedupDiskOutcome DiskDedup::TestRuns() {
  if (!flags_.Open(out_path_, plan_.order_buffer)) return DedupDiskOutcome::kWriteFailed;
  for (int r = 0; r < plan_.runs; ++r) {
    flags_at_.push_back(flags_.size());
    const DedupDiskOutcome outcome = TestRun(r);
    if (outcome != DedupDiskOutcome::kDone) return outcome;
    // Each run's bits start at a byte of their own.
    if (bit_count_ > 0 && !flags_.Put(static_cast<char>(bits_))) {
      return DedupDiskOutcome::kWriteFailed;
    }
    bits_ = 0;
    bit_count_ = 0;
  }
  flags_at_.push_back(flags_.size());
  if (!flags_.Flush()) return DedupDiskOutcome::kWriteFailed;
  flags_.DropBuffer();
  return DedupDiskOutcome::kDone;
}

DedupDiskOutcome DiskDedup::TestRun(int r) {
  OutputFile& file = runs_[static_cast<size_t>(r)].file();
  const uint64_t bytes = file.bytes_written();
  const uint64_t lines = run_lines_[static_cast<size_t>(r)];
  const uint64_t share = plan_.run_share;
  // Mostly the whole run at once. Otherwise chunks, each tested with the
  // distinct lines of those before, which are kept at the front of the text.
  const bool whole = RunBytes(bytes, lines) <= share;
  size_t cap = whole ? static_cast<size_t>(bytes) : Within(share / 2, 64, UINT64_MAX);
  const uint64_t cap_lines = whole ? lines : std::max<uint64_t>(share / 2 / 16, 16);
  std::unique_ptr<char[]> text = Bytes(cap);
  size_t known = 0;            // bytes of the distinct lines so far
  uint64_t known_lines = 0;
  uint64_t pos = 0;            // in the run
  std::vector<uint8_t> fresh;  // of the chunk's lines, when more chunks follow
  bool ok = true;
  auto put_bit = [&](bool bit) {
    bits_ |= static_cast<uint8_t>(bit) << bit_count_;
    if (++bit_count_ == 8) {
      ok = flags_.Put(static_cast<char>(bits_)) && ok;
      bits_ = 0;
      bit_count_ = 0;
    }
  };
  while (pos < bytes) {
    // Distinct lines filling half the text leave too little room for a
    // chunk: a run whose distinct lines alone exceed its share.
    if (known > cap / 2) DoubleKeeping(text, cap, known);
    // Whole records after the known lines, as many as fit.
    size_t filled = known;
    size_t end = known;
    uint64_t chunk_lines = 0;
    for (;;) {
      const uint64_t at = pos + (filled - known);
      const size_t n = static_cast<size_t>(std::min<uint64_t>(cap - filled, bytes - at));
      if (!file.ReadBack(text.get() + filled, n, at)) return DedupDiskOutcome::kWriteFailed;
      filled += n;
      end = known;
      chunk_lines = 0;
      const char* const base = text.get();
      ForEachCrLf(base + known, base + filled, [&](const char* after) {
        end = static_cast<size_t>(after - base);
        return ++chunk_lines < cap_lines;
      });
      if (end > known) break;
      DoubleKeeping(text, cap, filled);  // a record longer than the text: read on into more room
    }
    pos += end - known;
    ++chunks_;
    if (!set_.Create({text.get(), end}, 1, known_lines + chunk_lines)) {
      return DedupDiskOutcome::kNoMemory;
    }
    const bool last = pos == bytes;
    std::string_view lines_of[kBatch];
    uint64_t hashes[kBatch];
    bool is_new[kBatch];
    // Tests the records of text[from, to); each(k) for every batch's line k.
    auto test = [&](size_t from, size_t to, auto&& each) {
      size_t n = 0;
      bool added = true;
      auto flush = [&] {
        added = added && set_.AddNew(0, lines_of, hashes, n, is_new);
        if (added) {
          for (size_t k = 0; k < n; ++k) each(k);
        }
        n = 0;
      };
      const char* const base = text.get();
      const char* start = base + from;
      ForEachCrLf(base + from, base + to, [&](const char* after) {
        lines_of[n] = {start, static_cast<size_t>(after - 2 - start)};
        hashes[n] = set_.HashOf(lines_of[n]);
        start = after;
        if (++n == kBatch) flush();
        return added;
      });
      flush();
      return added;
    };
    if (known_lines > 0 && !test(0, known, [](size_t) {})) return DedupDiskOutcome::kNoMemory;
    const bool tested = test(known, end, [&](size_t k) {
      put_bit(is_new[k]);
      if (!last) fresh.push_back(is_new[k]);
    });
    set_.ReleaseSet();
    if (!tested) return DedupDiskOutcome::kNoMemory;
    if (!ok) return DedupDiskOutcome::kWriteFailed;
    Count(end - known);
    if (last) break;
    // The chunk's new lines join the known ones; the rest of it goes.
    size_t to = known;
    size_t i = 0;
    const char* const base = text.get();
    const char* start = base + known;
    ForEachCrLf(base + known, base + end, [&](const char* after) {
      const size_t n = static_cast<size_t>(after - start);
      if (fresh[i++]) {
        std::memmove(text.get() + to, start, n);
        to += n;
        ++known_lines;
      }
      start = after;
      return true;
    });
    known = to;
    fresh.clear();
  }
  return DedupDiskOutcome::kDone;
}

DedupDiskOutcome DiskDedup::Merge() {
  const size_t k = static_cast<size_t>(plan_.runs);
  std::vector<RecordReader> records(k);
  std::vector<ByteReader> flags(k);
  std::vector<int> bit(k, 8);
  std::vector<uint8_t> byte(k, 0);
  uint64_t total = 0;
  for (size_t r = 0; r < k; ++r) {
    records[r].Start(&runs_[r].file(), plan_.run_buffer, progress_);
    flags[r].Start(&flags_.file(), flags_at_[r], flags_at_[r + 1], plan_.flag_buffer);
    total += run_lines_[r];
  }
  ByteReader order;
  if (k > 1) order.Start(&order_.file(), 0, order_.size(), plan_.order_buffer);
  const size_t cap = plan_.output_buffer;
  std::unique_ptr<char[]> out = Bytes(cap);
  size_t used = 0;
  auto write = [&](std::string_view bytes) {
    if (bytes.size() > cap - used) {
      if (used > 0 && !output_.Write({out.get(), used})) return false;
      used = 0;
      if (bytes.size() >= cap) return output_.Write(bytes);
    }
    if (bytes.empty()) return true;
    std::memcpy(out.get() + used, bytes.data(), bytes.size());
    used += bytes.size();
    return true;
  };
  for (uint64_t i = 0; i < total; ++i) {
    uint8_t r = 0;
    if (k > 1 && !order.Next(r)) return DedupDiskOutcome::kWriteFailed;
    std::string_view record;
    if (!records[r].Next(record)) return DedupDiskOutcome::kWriteFailed;
    if (bit[r] == 8) {
      if (!flags[r].Next(byte[r])) return DedupDiskOutcome::kWriteFailed;
      bit[r] = 0;
    }
    if (((byte[r] >> bit[r]++) & 1) != 0 && !write(record)) return DedupDiskOutcome::kWriteFailed;
  }
  if (used > 0 && !output_.Write({out.get(), used})) return DedupDiskOutcome::kWriteFailed;
  return DedupDiskOutcome::kDone;
}

}  // namespace

DedupDiskPlan PlanDiskDedup(uint64_t budget, uint64_t bytes, uint64_t lines, int max_runs) {
  DedupDiskPlan plan;
  const uint64_t text = bytes + 2;  // a last line without CR LF gets one
  lines = std::max<uint64_t>(lines, 1);
  max_runs = std::clamp(max_runs, 1, kMaxRuns);
  // Pass 2 holds one run at a time: its text and set, in three quarters of
  // the budget. Runs aim at half that, so that the spread of lines over the
  // runs leaves every run room.
  plan.run_share = budget / 4 * 3;
  plan.runs = max_runs;
  for (int k = 1; k <= max_runs; ++k) {
    const uint64_t n = static_cast<uint64_t>(k);
    if (RunBytes(text / n + 1, lines / n + 1) <= plan.run_share / 2) {
      plan.runs = k;
      break;
    }
  }
  // Passes 1 and 3 hold a buffer or two per run, the record's, and pass 3
  // the output's: under half the budget with the input's pieces (an eighth).
  const uint64_t k = static_cast<uint64_t>(plan.runs);
  plan.run_buffer = Within(budget * 3 / 16 / k, 64, kMiB);
  plan.flag_buffer = Within(budget / 16 / k, 16, kMiB / 4);
  plan.order_buffer = Within(budget / 16, 64, kMiB);
  plan.output_buffer = Within(budget / 8, 256, 4 * kMiB);
  return plan;
}

DedupFilePieces::DedupFilePieces(uint64_t budget)
    : reader_(Within(budget / 8, 64, 16 * kMiB)) {}

bool DedupViewPieces::Next(std::string_view& piece) {
  if (given_) return false;
  given_ = true;
  piece = content_;
  return true;
}

DedupDiskOutcome DedupOnDisk(DedupPieces& source, uint64_t bytes, uint64_t lines,
                             const std::string& out_path, OutputFile& output,
                             DistinctLineSet& set, uint64_t budget, JobProgress* progress,
                             DedupDiskStats* stats) {
  return DiskDedup(source, bytes, lines, out_path, output, set, budget, progress, stats).Run();
}

}  // namespace quarnel
