#include "jobs/shuffle_piles.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "core/line_ends.h"
#include "jobs/chunked_output.h"
#include "jobs/shuffle_keys.h"

namespace quarnel {

namespace {

// A pile too large for the budget is dealt again into this many more bits'
// worth of piles.
constexpr int kSplitBits = 8;
// The first dealing makes at most 2^kMaxPileBits piles; larger files deal
// their piles again.
constexpr int kMaxPileBits = 10;
// Memory a pile's line takes while the pile is sorted: its KeyedLine and the
// sort's scratch.
constexpr uint64_t kSortBytesPerLine = 2 * sizeof(KeyedLine);

// A pile is a chain of blocks in the piles' file, so that what the piles
// take in memory does not grow with the file. Each block starts with a
// header: where the pile's next block starts (kNoBlock: none) and how many
// bytes of records follow the header. A block's next is written when that
// next block is.
constexpr uint64_t kNoBlock = ~uint64_t{0};
constexpr size_t kHeaderBytes = 16;

void PutU64(char* to, uint64_t v) {
  for (int i = 0; i < 8; ++i) to[i] = static_cast<char>(v >> (8 * i));
}

uint64_t GetU64(const char* from) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(from[i])) << (8 * i);
  return v;
}

// Reads the header of the block at `at`: its next block and its size.
bool ReadHeader(OutputFile& file, uint64_t at, uint64_t& next, uint64_t& size) {
  char header[kHeaderBytes];
  if (!file.ReadBack(header, kHeaderBytes, at)) return false;
  next = GetU64(header);
  size = GetU64(header + 8);
  return true;
}

// A pile's records: the offset of each line, as its distance from the
// pile's line before in a variable-length number, then the line's bytes with
// their CR LF. Lines are in file order within a pile.
struct Pile {
  uint64_t first = kNoBlock;  // block
  uint64_t last = kNoBlock;   // block
  uint64_t bytes = 0;       // of the records
  uint64_t lines = 0;
  uint64_t line_bytes = 0;  // of the lines alone: what the pile is worth in progress
};

// Buffer sizes follow the budget, down to a few dozen bytes, so that a
// small budget keeps memory small and a test's tiny budget crosses every
// buffer boundary.
struct Sizes {
  size_t read;     // an input read, a pile's read-back buffer
  size_t dealing;  // the buffers of all the piles of one dealing together
};

Sizes SizesFor(uint64_t budget) {
  return {static_cast<size_t>(std::clamp<uint64_t>(budget / 16, 64, uint64_t{4} << 20)),
          static_cast<size_t>(std::clamp<uint64_t>(budget / 4, 4096, uint64_t{32} << 20))};
}

// Deals lines into the 2^bits piles given by the key bits below the top
// `known_bits`. Each pile gathers in its own piece of one buffer, which is
// written to the piles' file as one of the pile's blocks whenever it fills.
class Dealer {
 public:
  Dealer(OutputFile& file, int known_bits, int bits, size_t dealing_bytes)
      : file_(file),
        shift_(64 - known_bits - bits),
        mask_((uint64_t{1} << bits) - 1),
        piece_(std::max<size_t>(64, dealing_bytes >> bits)),
        buffer_(new char[(kHeaderBytes + piece_) << bits]),
        fill_(size_t{1} << bits, 0),
        last_offset_(size_t{1} << bits, 0),
        piles_(size_t{1} << bits) {}

  size_t PileOf(uint64_t key) const { return static_cast<size_t>((key >> shift_) & mask_); }

  // A line at `offset` starts in pile p; its bytes follow with Add.
  void StartLine(size_t p, uint64_t offset) {
    uint64_t delta = offset - last_offset_[p];
    last_offset_[p] = offset;
    char number[10];
    size_t n = 0;
    for (; delta >= 0x80; delta >>= 7) number[n++] = static_cast<char>(delta | 0x80);
    number[n++] = static_cast<char>(delta);
    Put(p, number, n);
    ++piles_[p].lines;
  }

  void Add(size_t p, const char* data, size_t n) {
    piles_[p].line_bytes += n;
    Put(p, data, n);
  }

  bool failed() const { return failed_; }

  // Writes what every piece holds and gives the piles; the buffer goes.
  // False when a write failed.
  bool Finish(std::vector<Pile>& piles) {
    for (size_t p = 0; p < piles_.size(); ++p) Flush(p);
    buffer_.reset();
    piles = std::move(piles_);
    return !failed_;
  }

 private:
  // Pile p's piece: its header's room, then its records.
  char* Piece(size_t p) { return buffer_.get() + p * (kHeaderBytes + piece_); }

  void Put(size_t p, const char* data, size_t n) {
    if (n >= piece_) {  // a long line goes out as a block of its own
      Flush(p);
      char header[kHeaderBytes];
      WriteBlock(p, header, data, n);
      return;
    }
    if (n == 0) return;
    if (n > piece_ - fill_[p]) Flush(p);
    std::memcpy(Piece(p) + kHeaderBytes + fill_[p], data, n);
    fill_[p] += n;
  }

  void Flush(size_t p) {
    if (fill_[p] == 0) return;
    WriteBlock(p, Piece(p), Piece(p) + kHeaderBytes, fill_[p]);
    fill_[p] = 0;
  }

  // Writes a block of the n bytes at data, its header made at `header`
  // (which the data follows at once when they share a piece), and links it
  // to the pile's block before.
  void WriteBlock(size_t p, char* header, const char* data, size_t n) {
    if (failed_) return;
    Pile& pile = piles_[p];
    const uint64_t at = file_.bytes_written();
    PutU64(header, kNoBlock);
    PutU64(header + 8, n);
    const bool joined = header + kHeaderBytes == data;
    char link[8];
    PutU64(link, at);
    if (!(joined ? file_.Write(std::string_view(header, kHeaderBytes + n))
                 : file_.Write(std::string_view(header, kHeaderBytes)) &&
                       file_.Write(std::string_view(data, n))) ||
        (pile.last != kNoBlock && !file_.Overwrite(pile.last, std::string_view(link, 8)))) {
      failed_ = true;
      return;
    }
    if (pile.first == kNoBlock) pile.first = at;
    pile.last = at;
    pile.bytes += n;
  }

  OutputFile& file_;
  const int shift_;
  const uint64_t mask_;
  const size_t piece_;
  std::unique_ptr<char[]> buffer_;
  std::vector<size_t> fill_;
  std::vector<uint64_t> last_offset_;
  std::vector<Pile> piles_;
  bool failed_ = false;
};

// Deals a stream of content, piece by piece, line by line: a line's pile is
// known from its offset alone, so a line longer than any buffer goes to its
// pile as it comes. Lines are those of the in-memory shuffle: one starts at
// 0 and after every CR LF but a final one, and a last line without CR LF
// (or the one empty line of empty content) gains one.
class StreamDealing {
 public:
  StreamDealing(Dealer& dealer, uint64_t seed) : dealer_(dealer), seed_(seed) {}

  void Feed(const char* p, size_t n) {
    if (n == 0) return;
    const char* segment = p;
    if (cr_before_ && p[0] == '\n') {  // a CR LF across two pieces
      dealer_.Add(pile_, p, 1);
      EndLine(1);
      segment = p + 1;
    }
    ForEachCrLf(p, p + n, [&](const char* after) {
      if (!open_) StartLine();
      dealer_.Add(pile_, segment, static_cast<size_t>(after - segment));
      EndLine(static_cast<uint64_t>(after - p));
      segment = after;
      return true;
    });
    if (segment < p + n) {
      if (!open_) StartLine();
      dealer_.Add(pile_, segment, static_cast<size_t>(p + n - segment));
    }
    cr_before_ = p[n - 1] == '\r';
    at_ += n;
  }

  void Finish() {
    if (!open_ && at_ > 0) return;  // the content ended with CR LF
    if (!open_) StartLine();
    dealer_.Add(pile_, "\r\n", 2);
    open_ = false;
  }

 private:
  void StartLine() {
    pile_ = dealer_.PileOf(ShuffleKey(seed_, line_start_));
    dealer_.StartLine(pile_, line_start_);
    open_ = true;
  }
  // The line ended `past` bytes into the current piece.
  void EndLine(uint64_t past) {
    open_ = false;
    line_start_ = at_ + past;
  }

  Dealer& dealer_;
  const uint64_t seed_;
  uint64_t at_ = 0;  // offset of the current piece
  uint64_t line_start_ = 0;
  size_t pile_ = 0;
  bool open_ = false;  // the line at line_start_ has its record started
  bool cr_before_ = false;
};

// Reads a pile's records back in order through a buffer.
class PileReader {
 public:
  PileReader(OutputFile& file, const Pile& pile, size_t buffer_bytes)
      : file_(file), next_(pile.first), size_(buffer_bytes), buffer_(new char[buffer_bytes]) {}

  // The next line's offset; false at the end of the pile or on failure.
  bool NextLine(uint64_t& offset) {
    uint64_t delta = 0;
    for (int shift = 0;; shift += 7) {
      if (!Fill()) return false;
      const auto byte = static_cast<unsigned char>(buffer_[pos_++]);
      delta |= static_cast<uint64_t>(byte & 0x7F) << shift;
      if (byte < 0x80) break;
    }
    offset_ += delta;
    offset = offset_;
    return true;
  }

  // Passes the line's bytes, through its CR LF, to sink(data, n) in pieces.
  template <class Sink>
  void CopyLine(Sink&& sink) {
    bool cr_before = false;  // an LF first in the line ends nothing
    for (;;) {
      if (!Fill()) {
        failed_ = true;  // a record cut short: the file is not what was written
        return;
      }
      const char* const b = buffer_.get() + pos_;
      const size_t n = end_ - pos_;
      size_t line = 0;
      if (cr_before && b[0] == '\n') {
        line = 1;
      } else {
        for (const char* q = b + 1; q < b + n; ++q) {
          q = static_cast<const char*>(std::memchr(q, '\n', static_cast<size_t>(b + n - q)));
          if (q == nullptr) break;
          if (q[-1] == '\r') {
            line = static_cast<size_t>(q + 1 - b);
            break;
          }
        }
      }
      if (line > 0) {
        sink(b, line);
        pos_ += line;
        return;
      }
      sink(b, n);
      cr_before = b[n - 1] == '\r';
      pos_ = end_;
    }
  }

  bool failed() const { return failed_; }

 private:
  // At least one byte to read at pos_, unless the pile is done or a read
  // failed.
  bool Fill() {
    if (pos_ < end_) return true;
    while (left_ == 0) {
      if (next_ == kNoBlock) return false;
      uint64_t size;
      if (!ReadHeader(file_, next_, next_after_, size)) {
        failed_ = true;
        return false;
      }
      at_ = next_ + kHeaderBytes;
      left_ = size;
      next_ = next_after_;
    }
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size_, left_));
    if (!file_.ReadBack(buffer_.get(), n, at_)) {
      failed_ = true;
      return false;
    }
    at_ += n;
    left_ -= n;
    pos_ = 0;
    end_ = n;
    return true;
  }

  OutputFile& file_;
  uint64_t next_;              // block whose header is still to read
  uint64_t next_after_ = 0;
  uint64_t at_ = 0;            // of the next bytes of the current block
  uint64_t left_ = 0;          // bytes of the current block not yet read
  const size_t size_;
  std::unique_ptr<char[]> buffer_;
  size_t pos_ = 0;
  size_t end_ = 0;
  uint64_t offset_ = 0;
  bool failed_ = false;
};

// Writes the piles out, one after the other, each in key order.
class PileWriter {
 public:
  PileWriter(const PileRun& run, OutputFile& file, ChunkedOutput& out)
      : run_(run), sizes_(SizesFor(run.budget)), file_(file), out_(out) {}

  // False when the piles' file failed.
  bool Write(Pile& pile, int known_bits) {
    if (pile.lines == 0) return true;
    bool ok;
    if (pile.bytes + kSortBytesPerLine * pile.lines <= run_.budget) {
      ok = SortAndWrite(pile, known_bits);
    } else if (pile.lines == 1 || known_bits >= 64) {
      // One line, or lines whose keys are all equal: file order.
      ok = CopyOut(pile);
    } else {
      return DealAgain(pile, known_bits);
    }
    run_.progress->Advance(pile.line_bytes);
    if (run_.stats != nullptr) ++run_.stats->piles;
    return ok;
  }

 private:
  bool SortAndWrite(const Pile& pile, int known_bits) {
    const std::unique_ptr<char[]> bytes(new char[pile.bytes]);
    char* to = bytes.get();
    for (uint64_t at = pile.first; at != kNoBlock;) {
      uint64_t next, size;
      if (!ReadHeader(file_, at, next, size) || size > pile.bytes - static_cast<uint64_t>(to - bytes.get()) ||
          !file_.ReadBack(to, size, at + kHeaderBytes)) {
        return false;
      }
      to += size;
      at = next;
    }
    if (to != bytes.get() + pile.bytes) return false;
    const char* const base = bytes.get();
    const char* const end = base + pile.bytes;
    const auto n = static_cast<size_t>(pile.lines);
    std::vector<KeyedLine> lines(n);
    uint64_t offset = 0;
    const char* p = base;
    for (size_t k = 0; k < n; ++k) {
      uint64_t delta = 0;
      for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(*p++);
        delta |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if (byte < 0x80) break;
      }
      offset += delta;
      lines[k] = {ShuffleKey(run_.seed, offset), static_cast<uint64_t>(p - base)};
      p = PastLineEnd(p, end);
    }
    {
      std::vector<KeyedLine> scratch(n);
      SortKeyedLines(lines.data(), scratch.data(), n, known_bits);
    }
    constexpr size_t kAhead = 16;
    for (size_t k = 0; k < n; ++k) {
      if (k + kAhead < n) __builtin_prefetch(base + lines[k + kAhead].at);
      const char* line = base + lines[k].at;
      out_.Put(std::string_view(line, static_cast<size_t>(PastLineEnd(line, end) - line)));
    }
    return true;
  }

  bool CopyOut(const Pile& pile) {
    PileReader reader(file_, pile, sizes_.read);
    uint64_t offset;
    while (reader.NextLine(offset)) {
      reader.CopyLine([this](const char* data, size_t n) { out_.Put(std::string_view(data, n)); });
    }
    return !reader.failed();
  }

  bool DealAgain(Pile& pile, int known_bits) {
    const int bits = std::min(kSplitBits, 64 - known_bits);
    std::vector<Pile> piles;
    {
      Dealer dealer(file_, known_bits, bits, sizes_.dealing);
      PileReader reader(file_, pile, sizes_.read);
      uint64_t offset;
      while (reader.NextLine(offset)) {
        const size_t p = dealer.PileOf(ShuffleKey(run_.seed, offset));
        dealer.StartLine(p, offset);
        reader.CopyLine([&](const char* data, size_t n) { dealer.Add(p, data, n); });
        if (dealer.failed()) return false;
      }
      if (reader.failed() || !dealer.Finish(piles)) return false;
    }
    // The extra pass over the pile's bytes, planned as it is done.
    run_.progress->Plan(pile.line_bytes);
    run_.progress->Advance(pile.line_bytes);
    pile = Pile();  // its blocks are read; nothing of it is needed again
    if (run_.stats != nullptr) ++run_.stats->dealt_again;
    for (Pile& part : piles) {
      if (!Write(part, known_bits + bits)) return false;
    }
    return true;
  }

  const PileRun& run_;
  const Sizes sizes_;
  OutputFile& file_;
  ChunkedOutput& out_;
};

}  // namespace

PileOutcome ShuffleThroughPiles(std::string_view loaded,
                                const std::function<bool()>& release_loaded, InputFile* rest,
                                uint64_t size_hint, const PileRun& run) {
  const Sizes sizes = SizesFor(run.budget);
  OutputFile file;
  if (!file.Open(run.target)) return PileOutcome::kWriteFailed;
  // Piles that take about half the budget once sorted, guessing 16 bytes a
  // line; a size not known is guessed large. A wrong guess costs a pile that
  // is dealt again, or piles smaller than they might be.
  const uint64_t expected = size_hint > 0 ? size_hint
                                          : std::max<uint64_t>(loaded.size(), run.budget) * 4;
  const uint64_t need = expected + expected / 16 * kSortBytesPerLine;
  int bits = 1;
  while (bits < kMaxPileBits && (need >> bits) > run.budget / 2) ++bits;

  std::vector<Pile> piles;
  {
    Dealer dealer(file, 0, bits, sizes.dealing);
    StreamDealing dealing(dealer, run.seed);
    dealing.Feed(loaded.data(), loaded.size());
    if (!release_loaded()) return PileOutcome::kReadFailed;
    if (rest != nullptr) {
      const std::unique_ptr<char[]> buffer(new char[sizes.read]);
      for (;;) {
        const int64_t r = rest->Read(buffer.get(), sizes.read);
        if (r < 0) return PileOutcome::kReadFailed;
        if (r == 0) break;
        dealing.Feed(buffer.get(), static_cast<size_t>(r));
        if (dealer.failed()) return PileOutcome::kWriteFailed;
      }
    }
    dealing.Finish();
    if (!dealer.Finish(piles)) return PileOutcome::kWriteFailed;
  }
  ChunkedOutput out(*run.out, run.progress);
  PileWriter writer(run, file, out);
  for (Pile& pile : piles) {
    if (!writer.Write(pile, bits)) return PileOutcome::kWriteFailed;
  }
  out.Flush();
  return PileOutcome::kDone;
}

}  // namespace quarnel
