#include "jobs/sieve_disk.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

// Inlined, XXH3 hashes a short line in a few instructions instead of a call.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "core/failure_reason.h"
#include "core/platform/file_system.h"
#include "core/progress.h"
#include "core/text.h"
#include "jobs/grow_buffer.h"

namespace quarnel {

namespace {

// Lines looked up together, so that their table places are fetched at once.
constexpr size_t kBatch = 128;
// The partitions' hash must not be the sets' own: a partition holds lines
// whose hashes share their top bits, and a set places lines by those bits.
constexpr uint64_t kPartitionSeed = 0x9e3779b97f4a7c15;
constexpr uint64_t kMiB = uint64_t{1} << 20;

// A reader's buffer: a small part of the budget, so that tiny budgets (in
// tests) make lines straddle buffers; at most a few MiB, which is enough to
// keep system calls rare.
size_t ReaderBytes(uint64_t budget, size_t cap = 4 * kMiB) {
  return static_cast<size_t>(std::clamp<uint64_t>(budget / 32, 16, std::max<size_t>(cap, 16)));
}

// Each partition file's write buffer: all of them together an eighth of the
// budget.
size_t WriteBufferBytes(uint64_t budget, size_t partitions) {
  return static_cast<size_t>(
      std::clamp<uint64_t>(budget / 8 / std::max<size_t>(partitions, 1), 16, kMiB));
}

// Input lines per segment: the bitmap of a segment takes at most an eighth
// of the budget.
uint64_t SegmentLines(uint64_t budget) { return std::max<uint64_t>(budget, 64); }

// Partitions open at once: the list's and an input's, each with a file.
size_t MaxPartitions() {
  const size_t held = Files().HeldOutputLimit();
  return std::clamp<size_t>(held / 2 > 4 ? held / 2 - 4 : 2, 2, 4096);
}

// An input that did not hold the same lines at its second reading.
SieveOutcome Changed() {
  NoteFailure(kChangedWhileRead);
  return SieveOutcome::kReadFailed;
}

// Bits of hash that cut `need` into parts of at most `share`.
int BitsFor(uint64_t need, uint64_t share) {
  int bits = 0;
  while (bits < 63 && (need + (uint64_t{1} << bits) - 1) >> bits > share) ++bits;
  return bits;
}

void PutVarint(std::string& out, uint64_t v) {
  char bytes[10];
  size_t n = 0;
  while (v >= 0x80) {
    bytes[n++] = static_cast<char>(v | 0x80);
    v >>= 7;
  }
  bytes[n++] = static_cast<char>(v);
  out.append(bytes, n);
}

// Reads a varint from [p, end); false when it does not end there.
bool GetVarint(const char*& p, const char* end, uint64_t& v) {
  v = 0;
  for (int shift = 0; p < end && shift < 64; shift += 7) {
    const auto byte = static_cast<unsigned char>(*p++);
    v |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if (byte < 0x80) return true;
  }
  return false;
}

// Where a reading takes its bytes from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to n bytes: the count, 0 at the end, -1 on failure.
  virtual int64_t Read(char* dst, size_t n) = 0;
};

// An input, copied into `copy` as it is read unless that is null (a pipe,
// which cannot be read twice).
class FileSource : public ByteSource {
 public:
  FileSource(InputFile& in, OutputFile* copy) : in_(in), copy_(copy) {}
  int64_t Read(char* dst, size_t n) override {
    const int64_t r = in_.Read(dst, n);
    if (r > 0 && copy_ != nullptr &&
        !copy_->Write(std::string_view(dst, static_cast<size_t>(r)))) {
      copy_failed_ = true;
      return -1;
    }
    return r;
  }
  bool copy_failed() const { return copy_failed_; }

 private:
  InputFile& in_;
  OutputFile* copy_;
  bool copy_failed_ = false;
};

// Bytes of a temporary file from `from` up to `to`, or up to what has been
// written by the time of each read when `to` is UINT64_MAX.
class WrittenSource : public ByteSource {
 public:
  WrittenSource(OutputFile& file, uint64_t from, uint64_t to, JobProgress* progress)
      : file_(file), pos_(from), to_(to), progress_(progress) {}
  int64_t Read(char* dst, size_t n) override {
    const uint64_t to = std::min(to_, file_.bytes_written());
    n = static_cast<size_t>(std::min<uint64_t>(n, to - std::min(pos_, to)));
    if (n == 0) return 0;
    if (!file_.ReadBack(dst, n, pos_)) return -1;
    pos_ += n;
    if (progress_ != nullptr) progress_->Advance(n);
    return static_cast<int64_t>(n);
  }

 private:
  OutputFile& file_;
  uint64_t pos_;
  const uint64_t to_;
  JobProgress* progress_;
};

// Doubles a read buffer whose kept bytes, moved to its front, fill it (one
// line or record longer than it); false, the reason noted, when memory is
// short.
bool GrowWhenFull(std::unique_ptr<char[]>& buf, size_t& cap, size_t kept) {
  if (kept < cap) return true;
  try {
    DoubleKeeping(buf, cap, kept);
    return true;
  } catch (const std::bad_alloc&) {
    NoteOutOfMemory();
    return false;
  }
}

// The lines of a source, cut at CR LF as ForEachLine cuts them (no source
// bytes: one empty line), read through one buffer that grows only for a
// line longer than itself. Keeps a digest of the bytes read, so that two
// readings of one file can be compared.
class LineCursor {
 public:
  LineCursor(ByteSource& src, size_t buffer_bytes)
      : src_(src), buf_(new char[buffer_bytes]), cap_(buffer_bytes) {
    XXH3_64bits_reset(&digest_);
  }

  // The next line, valid until the next call; false at the end or when a
  // read failed.
  bool Next(std::string_view& line) {
    for (;;) {
      for (size_t i = std::max(scan_, begin_ + 1); i < end_;) {
        const void* hit = std::memchr(buf_.get() + i, '\n', end_ - i);
        if (hit == nullptr) break;
        const auto lf = static_cast<size_t>(static_cast<const char*>(hit) - buf_.get());
        if (buf_[lf - 1] == '\r') {
          line = std::string_view(buf_.get() + begin_, lf - 1 - begin_);
          begin_ = lf + 1;
          scan_ = begin_;
          gave_ = true;
          return true;
        }
        i = lf + 1;  // a lone LF is part of the line
      }
      scan_ = std::max(end_, begin_ + 1);
      if (failed_) return false;
      if (eof_) {
        if (begin_ < end_ || !gave_) {  // the last line, or an empty file's
          line = std::string_view(buf_.get() + begin_, end_ - begin_);
          begin_ = end_;
          gave_ = true;
          return true;
        }
        return false;
      }
      Fill();
    }
  }

  bool failed() const { return failed_; }
  uint64_t digest() const { return XXH3_64bits_digest(&digest_); }

 private:
  void Fill() {
    const size_t rest = end_ - begin_;
    if (begin_ > 0) {
      std::memmove(buf_.get(), buf_.get() + begin_, rest);
      scan_ -= begin_;
      begin_ = 0;
      end_ = rest;
    }
    if (!GrowWhenFull(buf_, cap_, end_)) {
      failed_ = true;
      return;
    }
    const int64_t r = src_.Read(buf_.get() + end_, cap_ - end_);
    if (r < 0) {
      failed_ = true;
    } else if (r == 0) {
      eof_ = true;
    } else {
      XXH3_64bits_update(&digest_, buf_.get() + end_, static_cast<size_t>(r));
      end_ += static_cast<size_t>(r);
    }
  }

  ByteSource& src_;
  std::unique_ptr<char[]> buf_;
  size_t cap_;
  size_t begin_ = 0;  // the next line starts here
  size_t end_ = 0;    // bytes in the buffer
  size_t scan_ = 0;   // no CR LF ends before here
  bool eof_ = false;
  bool failed_ = false;
  bool gave_ = false;  // a line was given
  XXH3_state_t digest_;
};

// An input partition's records, (line number step, length, bytes), read
// back in batches of records whole in the buffer.
class RecordReader {
 public:
  RecordReader(OutputFile& file, uint64_t from, uint64_t to, size_t buffer_bytes)
      : file_(file), pos_(from), to_(to), buf_(new char[buffer_bytes]), cap_(buffer_bytes) {}

  // Up to max records, views valid until the next call; 0 at the end or on
  // failure.
  size_t NextBatch(std::string_view* lines, uint64_t* steps, size_t max) {
    size_t n = 0;
    for (;;) {
      while (n < max) {
        const char* p = buf_.get() + begin_;
        const char* const end = buf_.get() + end_;
        uint64_t step, size;
        if (!GetVarint(p, end, step) || !GetVarint(p, end, size) ||
            size > static_cast<uint64_t>(end - p)) {
          break;
        }
        steps[n] = step;
        lines[n++] = std::string_view(p, static_cast<size_t>(size));
        begin_ = static_cast<size_t>(p + size - buf_.get());
      }
      if (n > 0 || failed_) return n;
      if (pos_ == to_) {
        if (begin_ < end_) failed_ = true;  // a record cut short
        return 0;
      }
      if (!Fill()) return 0;
    }
  }

  bool failed() const { return failed_; }

 private:
  bool Fill() {
    const size_t rest = end_ - begin_;
    std::memmove(buf_.get(), buf_.get() + begin_, rest);
    begin_ = 0;
    end_ = rest;
    if (!GrowWhenFull(buf_, cap_, end_)) {
      failed_ = true;
      return false;
    }
    const size_t n = static_cast<size_t>(std::min<uint64_t>(cap_ - end_, to_ - pos_));
    if (!file_.ReadBack(buf_.get() + end_, n, pos_)) {
      failed_ = true;
      return false;
    }
    pos_ += n;
    end_ += n;
    return true;
  }

  OutputFile& file_;
  uint64_t pos_;
  const uint64_t to_;
  std::unique_ptr<char[]> buf_;
  size_t cap_;
  size_t begin_ = 0;
  size_t end_ = 0;
  bool failed_ = false;
};

}  // namespace

// Temporary files beside one target, one per partition, each opened at its
// first bytes and written through a buffer of its own.
class PartitionFiles {
 public:
  PartitionFiles(std::string target, size_t buffer_bytes)
      : target_(std::move(target)), buffer_bytes_(buffer_bytes) {}

  void Resize(size_t count) { files_.resize(count); }
  // The buffer of partition p, to append to; Filled(p) after.
  std::string& buffer(size_t p) { return files_[p].buffer; }
  bool Filled(size_t p) {
    File& f = files_[p];
    return f.buffer.size() < buffer_bytes_ || Flush(f);
  }
  bool Append(size_t p, std::string_view a, std::string_view b) {
    files_[p].buffer.append(a).append(b);
    return Filled(p);
  }
  bool FlushAll() {
    for (File& f : files_) {
      if (!Flush(f)) return false;
    }
    return true;
  }
  // Gives the buffers' memory back once nothing more is to be written.
  void FreeBuffers() {
    for (File& f : files_) std::string().swap(f.buffer);
  }
  // Bytes given for partition p, buffered ones included.
  uint64_t size(size_t p) const {
    return files_[p].out.bytes_written() + files_[p].buffer.size();
  }
  // REQUIRES: flushed.
  OutputFile& file(size_t p) { return files_[p].out; }
  void Drop(size_t p) { files_[p] = File(); }

 private:
  struct File {
    OutputFile out;
    std::string buffer;
  };

  bool Flush(File& f) {
    if (f.buffer.empty()) return true;
    const bool ok = (f.out.is_open() || f.out.Open(target_)) && f.out.Write(f.buffer);
    f.buffer.clear();
    // A line far longer than the buffer does not keep its room.
    if (f.buffer.capacity() > 2 * buffer_bytes_) std::string().swap(f.buffer);
    return ok;
  }

  const std::string target_;
  const size_t buffer_bytes_;
  std::vector<File> files_;
};

// ---- PartitionTree ---------------------------------------------------------

PartitionTree::PartitionTree() : nodes_{{0, 0, 0}}, node_of_{0}, depth_{0} {}

size_t PartitionTree::PartitionOf(uint64_t hash) const {
  const Node* node = &nodes_[0];
  while (node->bits > 0) {
    hash <<= node->skip;
    const uint64_t child = hash >> (64 - node->bits);
    hash = node->bits == 64 ? 0 : hash << node->bits;
    node = &nodes_[node->first + child];
  }
  return node->first;
}

void PartitionTree::Split(size_t p, int bits, int skip) {
  const uint32_t node = node_of_[p];
  const auto first = static_cast<uint32_t>(nodes_.size());
  const int depth = depth_[p] + skip + bits;
  for (uint64_t k = 0; k < (uint64_t{1} << bits); ++k) {
    nodes_.push_back({0, 0, static_cast<uint32_t>(node_of_.size())});
    node_of_.push_back(static_cast<uint32_t>(nodes_.size() - 1));
    depth_.push_back(depth);
  }
  nodes_[node] = {skip, bits, first};
}

// ---- ListOnDisk ------------------------------------------------------------

ListOnDisk::ListOnDisk(std::string path, uint64_t bytes, uint64_t lines, uint64_t budget,
                       LineSet::HashFn hash, SieveStats* stats)
    : path_(std::move(path)),
      bytes_(bytes),
      lines_(lines),
      budget_(budget),
      hash_(hash),
      stats_(stats) {}

ListOnDisk::~ListOnDisk() = default;

size_t ListOnDisk::PartitionOf(std::string_view line) const {
  const uint64_t hash = hash_ != nullptr
                            ? hash_(line.data(), line.size())
                            : XXH3_64bits_withSeed(line.data(), line.size(), kPartitionSeed);
  return tree_.PartitionOf(hash);
}

bool ListOnDisk::Empty(size_t p) const { return line_counts_[p] == 0; }

void ListOnDisk::Reset() {
  tree_ = PartitionTree();
  files_.reset();
  line_counts_.clear();
}

SieveOutcome ListOnDisk::MakeBeside(const std::string& target, JobProgress* progress) {
  if (made_) return SieveOutcome::kDone;
  Reset();
  if (progress != nullptr && !planned_) progress->Plan(bytes_);
  planned_ = true;
  // As many partitions as the list's set needs shares, rounded up to a
  // power of two; skew is mended afterwards.
  const uint64_t share = PartitionShare(budget_);
  int bits = BitsFor(SetMemory(bytes_, lines_), share);
  while (bits > 0 && (uint64_t{1} << bits) > MaxPartitions()) --bits;
  if (bits > 0) tree_.Split(0, bits);
  const size_t count = tree_.numbers();
  files_ = std::make_unique<PartitionFiles>(target, WriteBufferBytes(budget_, count));
  files_->Resize(count);
  line_counts_.assign(count, 0);

  InputFile in;
  in.CountReadsIn(progress);
  if (!in.Open(path_)) {
    Reset();
    return SieveOutcome::kListFailed;
  }
  FileSource source(in, nullptr);
  LineCursor cursor(source, ReaderBytes(budget_));
  std::string_view line;
  while (cursor.Next(line)) {
    const size_t p = PartitionOf(line);
    if (!files_->Append(p, line, kCrLf)) {
      Reset();
      return SieveOutcome::kWriteFailed;
    }
    ++line_counts_[p];
  }
  if (cursor.failed()) {
    Reset();
    return SieveOutcome::kListFailed;
  }
  if (!files_->FlushAll() || !SplitLarge()) {
    Reset();
    return SieveOutcome::kWriteFailed;
  }
  files_->FreeBuffers();
  made_ = true;
  if (stats_ != nullptr) {
    stats_->partitions = 0;
    for (size_t p = 0; p < tree_.numbers(); ++p) stats_->partitions += tree_.in_use(p);
  }
  return SieveOutcome::kDone;
}

bool ListOnDisk::SplitLarge() {
  const uint64_t share = PartitionShare(budget_);
  auto too_large = [&](size_t p) {
    // A single line cannot be cut; its set is as small as it gets.
    return line_counts_[p] > 1 && SetMemory(files_->size(p), line_counts_[p]) > share;
  };
  // Partitions to split, each with the hash bits to pass over first: more
  // after a split that left every line together.
  std::vector<std::pair<size_t, int>> work;
  for (size_t p = 0; p < tree_.numbers(); ++p) {
    if (too_large(p)) work.emplace_back(p, 0);
  }
  auto give_up = [&] {
    if (stats_ != nullptr) stats_->over_budget = true;
  };
  while (!work.empty()) {
    const auto [p, skip] = work.back();
    work.pop_back();
    const int room = 64 - tree_.depth(p) - skip;
    int bits = std::clamp(BitsFor(SetMemory(files_->size(p), line_counts_[p]), share), 1,
                          std::max(room, 1));
    while (bits > 0 && tree_.numbers() + (size_t{1} << bits) - 1 > MaxPartitions()) --bits;
    if (bits == 0 || room < 1) {
      give_up();
      continue;
    }
    const size_t first = tree_.numbers();
    tree_.Split(p, bits, skip);
    files_->Resize(tree_.numbers());
    line_counts_.resize(tree_.numbers(), 0);
    WrittenSource source(files_->file(p), 0, files_->size(p), nullptr);
    LineCursor cursor(source, ReaderBytes(budget_));
    std::string_view line;
    std::string first_line;
    bool alike = true;  // every line is the first one again
    bool any = false;
    while (cursor.Next(line)) {
      if (!any) {
        first_line.assign(line);
        any = true;
      } else if (alike && line != first_line) {
        alike = false;
      }
      const size_t q = PartitionOf(line);
      if (!files_->Append(q, line, kCrLf)) return false;
      ++line_counts_[q];
    }
    if (cursor.failed()) return false;
    const uint64_t lines = line_counts_[p];
    files_->Drop(p);
    line_counts_[p] = 0;
    if (!files_->FlushAll()) return false;
    if (stats_ != nullptr) ++stats_->splits;
    for (size_t q = first; q < tree_.numbers(); ++q) {
      if (!too_large(q)) continue;
      if (line_counts_[q] < lines) {
        work.emplace_back(q, 0);
      } else if (alike) {
        // One line many times over: every bit of its hash is the same, so
        // its set is built larger than the share.
        give_up();
      } else {
        // Lines that differ but agree in these bits: look further down.
        work.emplace_back(q, std::max(0, std::min(2 * skip + bits, 64 - tree_.depth(q) - 1)));
      }
    }
  }
  return true;
}

bool ListOnDisk::Load(size_t p, TextBuffer& text, LineSet& set) {
  text.ClearText();
  set.ReleaseLineSet();
  if (line_counts_[p] == 0) return true;
  const uint64_t size = files_->size(p);
  char* dst;
  try {
    dst = text.Extend(size);
  } catch (const std::bad_alloc&) {
    NoteOutOfMemory();
    return false;
  }
  if (!files_->file(p).ReadBack(dst, static_cast<size_t>(size), 0)) return false;
  if (!set.CreateLineSet(text.view())) return false;
  std::string_view lines[kBatch];
  size_t n = 0;
  bool ok = true;
  ForEachLine(text.view(), [&](std::string_view line) {
    lines[n++] = line;
    if (n == kBatch) {
      ok = set.AddLines(lines, n) && ok;
      n = 0;
    }
  });
  return set.AddLines(lines, n) && ok;
}

// ---- SieveOnDisk -----------------------------------------------------------

SieveOutcome SieveOnDisk(ListOnDisk& list, InputFile& in, const std::string& path,
                         bool keep_listed, const std::string& out_path, OutputFile& out,
                         JobProgress* progress, size_t chunk_bytes) {
  const uint64_t budget = list.budget();
  const size_t reader_bytes = ReaderBytes(budget, chunk_bytes);
  const size_t block_bytes = ReaderBytes(budget, kMiB);
  const size_t count = list.tree().numbers();

  // The second reading: the file again, or, for a file that cannot be read
  // twice, the copy made of it in the first.
  const bool copied = !in.is_regular();
  OutputFile copy;
  InputFile again;
  if (copied) {
    if (!copy.Open(out_path)) return SieveOutcome::kWriteFailed;
  } else {
    again.CountReadsIn(progress);
    if (!again.Open(path)) return SieveOutcome::kReadFailed;
  }
  FileSource first_source(in, copied ? &copy : nullptr);
  FileSource again_source(again, nullptr);
  WrittenSource copy_source(copy, 0, UINT64_MAX, progress);
  LineCursor first(first_source, reader_bytes);
  LineCursor second(copied ? static_cast<ByteSource&>(copy_source) : again_source,
                    reader_bytes);
  auto read_failure = [&] {
    return first_source.copy_failed() ? SieveOutcome::kWriteFailed : SieveOutcome::kReadFailed;
  };

  PartitionFiles parts(out_path, WriteBufferBytes(budget, count));
  parts.Resize(count);
  std::vector<uint64_t> from(count);  // where the segment's records start
  std::vector<uint64_t> next(count);  // the line after each one's last record
  std::vector<uint64_t> bits;
  TextBuffer list_text;
  LineSet set;
  std::string kept;
  const uint64_t segment_lines = SegmentLines(budget);
  size_t segments = 0;
  std::string_view line;
  for (bool more = true; more;) {
    // Cut the segment's lines into partitions of records.
    for (size_t p = 0; p < count; ++p) {
      from[p] = parts.size(p);
      next[p] = 0;
    }
    uint64_t lines = 0;
    while (lines < segment_lines) {
      if (!first.Next(line)) {
        more = false;
        break;
      }
      const size_t p = list.PartitionOf(line);
      std::string& buffer = parts.buffer(p);
      PutVarint(buffer, lines - next[p]);
      PutVarint(buffer, line.size());
      buffer.append(line);
      next[p] = lines + 1;
      ++lines;
      if (!parts.Filled(p)) return SieveOutcome::kWriteFailed;
    }
    if (first.failed()) return read_failure();
    if (lines == 0) break;  // the file ended with the last segment
    if (!parts.FlushAll()) return SieveOutcome::kWriteFailed;
    ++segments;

    // Sieve each pair, marking the kept lines.
    try {
      bits.assign(static_cast<size_t>((lines + 63) / 64), 0);
    } catch (const std::bad_alloc&) {
      NoteOutOfMemory();
      return SieveOutcome::kWriteFailed;
    }
    std::string_view records[kBatch];
    uint64_t steps[kBatch];
    bool found[kBatch];
    for (size_t p = 0; p < count; ++p) {
      const uint64_t to = parts.size(p);
      if (to == from[p]) continue;
      // Nothing of this partition is listed: the filter keeps none of its
      // lines, so its records need no reading.
      if (keep_listed && list.Empty(p)) {
        if (progress != nullptr) progress->Advance(to - from[p]);
        continue;
      }
      if (!list.Load(p, list_text, set)) return SieveOutcome::kWriteFailed;
      RecordReader reader(parts.file(p), from[p], to, block_bytes);
      uint64_t at = 0;
      while (const size_t n = reader.NextBatch(records, steps, kBatch)) {
        set.HasLines(records, n, found);
        uint64_t done = 0;
        for (size_t k = 0; k < n; ++k) {
          at += steps[k];
          if (at >= lines) return SieveOutcome::kWriteFailed;  // not what was written
          if (found[k] == keep_listed) bits[at / 64] |= uint64_t{1} << (at % 64);
          ++at;
          done += records[k].size() + kCrLf.size();
        }
        if (progress != nullptr) progress->Advance(done);
      }
      if (reader.failed()) return SieveOutcome::kWriteFailed;
    }
    set.ReleaseLineSet();
    list_text.ClearText();

    // Read the segment again and write its marked lines in order.
    for (uint64_t i = 0; i < lines; ++i) {
      if (!second.Next(line)) return second.failed() ? SieveOutcome::kReadFailed : Changed();
      if ((bits[i / 64] >> (i % 64) & 1) == 0) continue;
      kept.append(line).append(kCrLf);
      if (kept.size() >= block_bytes) {
        if (!out.Write(kept)) return SieveOutcome::kWriteFailed;
        kept.clear();
      }
    }
  }
  if (SieveStats* stats = list.stats()) stats->segments = segments;
  if (!out.Write(kept)) return SieveOutcome::kWriteFailed;
  // The file must have held the same bytes both times it was read.
  if (second.failed()) return copied ? SieveOutcome::kWriteFailed : SieveOutcome::kReadFailed;
  if (second.Next(line)) return copied ? SieveOutcome::kWriteFailed : Changed();
  if (!copied && first.digest() != second.digest()) return Changed();
  return SieveOutcome::kDone;
}

}  // namespace quarnel
