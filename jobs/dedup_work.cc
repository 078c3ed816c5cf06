#include "jobs/dedup_work.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#include "core/failure_reason.h"
#include "core/text.h"
#include "core/line_ends.h"

namespace quarnel {

namespace {

// The distinct lines are estimated from 2^14 registers, each the most
// leading zero bits seen among the hashes that pick it (within 1% or so).
constexpr int kRegisterBits = 14;
constexpr size_t kRegisters = size_t{1} << kRegisterBits;
// Chunks in flight: one being cut, one tested, one gathered.
constexpr size_t kSlotCount = 3;
// Lines handed to the set at once.
constexpr size_t kTestBatch = 256;
}  // namespace

// The lines of one piece, cut and hashed, and what the set said of them:
// by line number, and the line numbers sorted by part (in file order within
// a part), 23 bytes a line.
struct DedupWork::Piece {
  size_t index = 0;               // which piece of the content
  std::vector<uint64_t> ends;     // where each line ends, before its CR LF
  std::vector<uint64_t> hashes;   // of each line
  std::vector<uint8_t> parts;     // of each line
  // Whether each line is the first of its kind: written part by part, in the
  // order of `order`, so that threads testing different parts write apart.
  std::unique_ptr<bool[]> fresh;
  size_t fresh_room = 0;
  std::vector<uint8_t> keep;      // the same by line number, for the gather
  std::vector<uint32_t> order;    // line numbers, part by part
  std::vector<uint32_t> part_at;  // where each part's numbers start in order

  uint64_t StartOf(size_t line, const std::vector<uint64_t>& starts) const {
    return line == 0 ? starts[index] : ends[line - 1] + 2;
  }
};

struct DedupWork::Slot {
  std::vector<Piece> pieces;  // reused from chunk to chunk
};

DedupWork::DedupWork(std::shared_ptr<MappedFile> content,
                     std::shared_ptr<DistinctLineSet> set,
                     std::shared_ptr<DedupOutput> output, JobLock lock,
                     const DedupTuning& tuning, JobProgress* progress,
                     uint64_t budget)
    : content_(std::move(content)),
      set_(std::move(set)),
      output_(std::move(output)),
      lock_(lock),
      tuning_(tuning),
      progress_(progress),
      seats_(tuning.seats > 0 ? tuning.seats : CoreCount()),
      budget_(budget),
      text_(content_->view()),
      registers_(std::make_unique<std::atomic<uint8_t>[]>(kRegisters)),
      slots_(std::make_unique<Slot[]>(kSlotCount)) {
  for (size_t s = 0; s < kSlotCount; ++s) {
    slots_[s].pieces.resize(static_cast<size_t>(std::max(tuning_.pieces_per_chunk, 1)));
  }
}

DedupWork::~DedupWork() = default;

bool DedupWork::Cut() {
  try {
    starts_.assign(1, 0);
    const uint64_t size = text_.size();
    const uint64_t step = std::max<size_t>(tuning_.piece_bytes, 1);
    uint64_t pos = 0;
    // A piece ends right after the first CR LF past its nominal size; the
    // search starts there, so it passes every byte once at most.
    while (size - pos > step) {
      const uint64_t cut = LineStartAfter(text_, pos + step);
      if (cut >= size) break;
      starts_.push_back(cut);
      pos = cut;
    }
    starts_.push_back(size);
    piece_lines_.assign(starts_.size() - 1, 0);
  } catch (const std::bad_alloc&) {
    NoteOutOfMemory();
    return false;
  }
  EnterJobLock(lock_);
  BeginStep();
  LeaveJobLock(lock_);
  return true;
}

size_t DedupWork::ChunkCount() const {
  const size_t pieces = starts_.size() - 1;
  const size_t per = static_cast<size_t>(std::max(tuning_.pieces_per_chunk, 1));
  return (pieces + per - 1) / per;
}

size_t DedupWork::PiecesIn(size_t chunk) const {
  const size_t per = static_cast<size_t>(std::max(tuning_.pieces_per_chunk, 1));
  return std::min(per, starts_.size() - 1 - chunk * per);
}

int DedupWork::HelpersWanted() const {
  const size_t pieces = starts_.size() - 1;
  return static_cast<int>(std::min<size_t>(static_cast<size_t>(seats_ - 1), pieces - 1));
}

void DedupWork::BeginStep() {
  next_task_ = 0;
  tasks_done_ = 0;
  if (step_ == 0) {
    task_count_ = starts_.size() - 1;
    return;
  }
  const size_t r = step_ - 1;
  const size_t chunks = ChunkCount();
  task_count_ = 0;
  if (r >= 2 && r - 2 < chunks) task_count_ += 1;
  if (r >= 1 && r - 1 < chunks) task_count_ += static_cast<size_t>(set_->parts());
  if (r < chunks) task_count_ += PiecesIn(r);
}

// A round's gathering goes first, as the longest task; then the tests, then
// the cutting.
DedupWork::Task DedupWork::TaskOfStep(size_t t) const {
  if (step_ == 0) return {TaskKind::kEstimate, t, 0};
  const size_t r = step_ - 1;
  const size_t chunks = ChunkCount();
  if (r >= 2 && r - 2 < chunks) {
    if (t == 0) return {TaskKind::kGather, 0, r - 2};
    --t;
  }
  if (r >= 1 && r - 1 < chunks) {
    const size_t parts = static_cast<size_t>(set_->parts());
    if (t < parts) return {TaskKind::kTest, t, r - 1};
    t -= parts;
  }
  return {TaskKind::kCut, t, r};
}

bool DedupWork::Help() {
  EnterJobLock(lock_);
  if (done_ || helping_ >= seats_) {
    LeaveJobLock(lock_);
    return false;
  }
  ++helping_;
  while (!done_) {
    if (next_task_ < task_count_) {
      const Task task = TaskOfStep(next_task_++);
      LeaveJobLock(lock_);
      Run(task);
      EnterJobLock(lock_);
      if (++tasks_done_ == task_count_) EndStep();
      continue;
    }
    // Nothing left in this step: wait for the tasks others run to end it.
    const uint32_t seen = Generation();
    LeaveJobLock(lock_);
    AwaitGenerationAfter(seen);
    EnterJobLock(lock_);
  }
  --helping_;
  LeaveJobLock(lock_);
  return true;
}

void DedupWork::Complete() {
  Help();
  EnterJobLock(lock_);
  while (!done_) {
    const uint32_t seen = Generation();
    LeaveJobLock(lock_);
    AwaitGenerationAfter(seen);
    EnterJobLock(lock_);
  }
  LeaveJobLock(lock_);
}

void DedupWork::EndStep() {
  if (step_ == 0 && !failed_.load()) {
    const uint64_t expected = EstimateDistinct();
    if (content_->changed()) {
      // Counted from bytes that are gone: no estimate or count holds.
      failed_.store(true);
      outcome_ = Outcome::kChanged;
    } else if (HeldBytes(expected) > budget_) {
      failed_.store(true);
      outcome_ = Outcome::kTooBig;
    } else if (!set_->Create(text_, tuning_.parts, expected, longest_.load())) {
      failed_.store(true);
      outcome_ = Outcome::kNoMemory;
    }
  }
  ++step_;
  if (failed_.load() || step_ > ChunkCount() + 2) {
    done_ = true;
  } else {
    BeginStep();
  }
  {
    std::lock_guard<std::mutex> lock(generation_mu_);
    ++generation_;
  }
  generation_changed_.notify_all();
}

uint32_t DedupWork::Generation() {
  std::lock_guard<std::mutex> lock(generation_mu_);
  return generation_;
}

void DedupWork::AwaitGenerationAfter(uint32_t seen) {
  std::unique_lock<std::mutex> lock(generation_mu_);
  generation_changed_.wait(lock, [&] { return generation_ != seen; });
}

void DedupWork::Fail(Outcome why) {
  EnterJobLock(lock_);
  if (!failed_.load()) outcome_ = why;
  failed_.store(true);
  LeaveJobLock(lock_);
}

void DedupWork::Run(const Task& task) {
  if (failed_.load()) return;  // the work ends as soon as the step does
  try {
    switch (task.kind) {
      case TaskKind::kEstimate:
        Estimate(task.index);
        break;
      case TaskKind::kCut: {
        const size_t per = static_cast<size_t>(std::max(tuning_.pieces_per_chunk, 1));
        CutPiece(task.chunk * per + task.index, slots_[task.chunk % kSlotCount], task.index);
        break;
      }
      case TaskKind::kTest:
        Test(task.chunk, static_cast<int>(task.index));
        break;
      case TaskKind::kGather:
        Gather(task.chunk);
        break;
    }
  } catch (const std::bad_alloc&) {
    NoteOutOfMemory();
    Fail(Outcome::kNoMemory);
  }
}

// f(start, end) for every line of the piece: the content from start to end,
// without its CR LF. The one piece of empty content is one empty line.
template <class F>
void DedupWork::ForEachLineOf(size_t piece, F&& f) const {
  const uint64_t begin = starts_[piece];
  const uint64_t end = starts_[piece + 1];
  const char* const base = text_.data();
  uint64_t line = begin;
  ForEachCrLf(base + begin, base + end, [&](const char* after) {
    const uint64_t next = static_cast<uint64_t>(after - base);
    f(line, next - 2);
    line = next;
    return true;
  });
  if (line < end || begin == end) f(line, end);
}

void DedupWork::Estimate(size_t piece) {
  uint32_t lines = 0;
  uint64_t longest = 0;
  ForEachLineOf(piece, [&](uint64_t start, uint64_t end) {
    ++lines;
    longest = std::max(longest, end - start);
    const uint64_t h = set_->HashOf({text_.data() + start, static_cast<size_t>(end - start)});
    std::atomic<uint8_t>& reg = registers_[h >> (64 - kRegisterBits)];
    // One more than the leading zeros of the remaining bits; the bit set
    // below them caps it.
    const auto rank = static_cast<uint8_t>(
        std::countl_zero((h << kRegisterBits) | (uint64_t{1} << (kRegisterBits - 1))) + 1);
    uint8_t seen = reg.load(std::memory_order_relaxed);
    while (rank > seen && !reg.compare_exchange_weak(seen, rank, std::memory_order_relaxed)) {
    }
  });
  piece_lines_[piece] = lines;
  for (uint64_t seen = longest_.load(); longest > seen;) {
    if (longest_.compare_exchange_weak(seen, longest)) break;
  }
  EnterJobLock(lock_);
  line_count_ += lines;
  LeaveJobLock(lock_);
  // Half the piece's hashing share; the cut counts the rest.
  Count((starts_[piece + 1] - starts_[piece]) / 2);
}

uint64_t DedupWork::EstimateDistinct() const {
  // Few lines: their count bounds the distinct ones closely enough.
  if (line_count_ <= kRegisters) return line_count_;
  const double m = static_cast<double>(kRegisters);
  double sum = 0;
  size_t zeros = 0;
  for (size_t j = 0; j < kRegisters; ++j) {
    const uint8_t r = registers_[j].load(std::memory_order_relaxed);
    sum += std::ldexp(1.0, -r);
    if (r == 0) ++zeros;
  }
  double estimate = 0.7213 / (1 + 1.079 / m) * m * m / sum;
  if (estimate <= 2.5 * m && zeros > 0) {
    estimate = m * std::log(m / static_cast<double>(zeros));
  }
  return std::min(line_count_, static_cast<uint64_t>(estimate));
}

uint64_t DedupWork::HeldBytes(uint64_t distinct) const {
  const uint64_t pieces = starts_.size() - 1;
  const uint64_t per = static_cast<uint64_t>(std::max(tuning_.pieces_per_chunk, 1));
  // The cut lines of the chunks in flight (Piece: 23 bytes a line), and the
  // gathered text of one chunk.
  const uint64_t in_flight = std::min(pieces, kSlotCount * per);
  const uint64_t lines = line_count_ / pieces * in_flight + in_flight;
  const uint64_t gathered = text_.size() / pieces * std::min(pieces, per) + 2 * per;
  return text_.size() + DistinctLineSet::TableBytesFor(tuning_.parts, distinct) + lines * 23 +
         gathered + kRegisters + pieces * (sizeof(uint64_t) + sizeof(uint32_t));
}

void DedupWork::CutPiece(size_t piece, Slot& slot, size_t at) {
  Piece& p = slot.pieces[at];
  p.index = piece;
  // The first pass counted the piece's lines: every array is sized once.
  const size_t n = piece_lines_[piece];
  p.ends.resize(n);
  p.hashes.resize(n);
  p.parts.resize(n);
  p.keep.resize(n);
  if (p.fresh_room < n) {
    p.fresh = std::make_unique<bool[]>(n);
    p.fresh_room = n;
  }
  p.order.resize(n);
  const size_t parts = static_cast<size_t>(set_->parts());
  p.part_at.assign(parts + 1, 0);
  const char* const base = text_.data();
  size_t i = 0;
  bool more = false;  // lines than the first pass counted: the file changed
  ForEachLineOf(piece, [&](uint64_t start, uint64_t end) {
    if (i == n) {
      more = true;
      return;
    }
    const uint64_t h = set_->HashOf({base + start, static_cast<size_t>(end - start)});
    const auto part = static_cast<uint8_t>(set_->PartOf(h));
    p.ends[i] = end;
    p.hashes[i] = h;
    p.parts[i] = part;
    ++p.part_at[part + 1];
    ++i;
  });
  if (more || i != n) {
    NoteFailure(kChangedWhileRead);
    Fail(Outcome::kChanged);
    return;
  }
  for (size_t k = 0; k < parts; ++k) p.part_at[k + 1] += p.part_at[k];
  // part_at[k] is advanced as part k's lines are placed and ends where part
  // k + 1 starts; shifting it back restores it.
  for (size_t line = 0; line < n; ++line) {
    p.order[p.part_at[p.parts[line]]++] = static_cast<uint32_t>(line);
  }
  for (size_t k = parts; k > 0; --k) p.part_at[k] = p.part_at[k - 1];
  p.part_at[0] = 0;
  const uint64_t bytes = starts_[piece + 1] - starts_[piece];
  Count(bytes - bytes / 2);
}

void DedupWork::Test(size_t chunk, int part) {
  Slot& slot = slots_[chunk % kSlotCount];
  const char* const base = text_.data();
  std::string_view lines[kTestBatch];
  uint64_t hashes[kTestBatch];
  for (size_t at = 0; at < PiecesIn(chunk); ++at) {
    Piece& p = slot.pieces[at];
    const uint32_t* const numbers = p.order.data();
    const uint32_t last = p.part_at[static_cast<size_t>(part) + 1];
    for (uint32_t from = p.part_at[static_cast<size_t>(part)]; from < last;) {
      const size_t n = std::min<size_t>(kTestBatch, last - from);
      for (size_t k = 0; k < n; ++k) {
        const uint32_t i = numbers[from + k];
        const uint64_t start = p.StartOf(i, starts_);
        lines[k] = {base + start, static_cast<size_t>(p.ends[i] - start)};
        hashes[k] = p.hashes[i];
      }
      if (!set_->AddNew(part, lines, hashes, n, p.fresh.get() + from)) {
        Fail(Outcome::kNoMemory);
        return;
      }
      from += static_cast<uint32_t>(n);
    }
  }
}

void DedupWork::Gather(size_t chunk) {
  Slot& slot = slots_[chunk % kSlotCount];
  TextBuffer& out = output_->gathered;
  const size_t pieces = PiecesIn(chunk);
  out.ClearText();
  out.Reserve(starts_[slot.pieces[pieces - 1].index + 1] - starts_[slot.pieces[0].index] +
              kCrLf.size());
  const char* const base = text_.data();
  // Kept lines that follow each other are copied as one stretch, CR LFs
  // included.
  uint64_t from = 0;
  uint64_t to = 0;
  auto flush = [&] {
    if (to > from) std::memcpy(out.Extend(to - from), base + from, to - from);
    from = to = 0;
  };
  for (size_t at = 0; at < pieces; ++at) {
    Piece& p = slot.pieces[at];
    const size_t n = p.ends.size();
    for (size_t j = 0; j < n; ++j) p.keep[p.order[j]] = p.fresh[j];
    for (size_t i = 0; i < n; ++i) {
      if (!p.keep[i]) continue;
      const uint64_t start = p.StartOf(i, starts_);
      if (to != start || to == from) {
        flush();
        from = start;
      }
      if (p.ends[i] == text_.size()) {  // the last line, without CR LF
        to = p.ends[i];
        flush();
        out.AppendText(kCrLf);
      } else {
        to = p.ends[i] + 2;
      }
    }
  }
  flush();
  if (!output_->file.Write(out.view())) Fail(Outcome::kWriteFailed);
  Count(starts_[slot.pieces[pieces - 1].index + 1] - starts_[slot.pieces[0].index]);
}

void DedupWork::DropContent() {
  content_.reset();
  text_ = {};
}

}  // namespace quarnel
