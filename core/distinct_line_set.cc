#include "core/distinct_line_set.h"

#include <algorithm>
#include <cstring>

#include "core/platform/system.h"
#include "core/tag_group.h"

namespace quarnel {

namespace {

using tag_group::EmptySlots;
using tag_group::FirstSlot;
using tag_group::Scale;
using tag_group::SlotsWith;
using tag_group::TagOf;

// Lines whose memory is asked for together: enough that the first line's
// memory has come by the time the pass over the batch ends.
constexpr size_t kBatch = 64;
// Groups in a page: tables come in whole pages.
constexpr uint64_t kGroupsPerPage = 4096 / sizeof(TagGroup);

// Slots a part may fill before it grows: seven eighths.
uint64_t LimitOf(uint64_t group_count) { return group_count * 7; }

// Groups that hold `lines` at three quarters full, in whole pages.
uint64_t GroupsFor(uint64_t lines) {
  const uint64_t groups = std::max<uint64_t>(1, (lines + 5) / 6);
  return (groups + kGroupsPerPage - 1) / kGroupsPerPage * kGroupsPerPage;
}

template <class T>
T Load(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// memcmp(a, b, n) == 0 without a call for the short lines that lists are
// made of: two overlapping loads from each side cover 4 to 16 bytes.
inline bool SameBytes(const char* a, const char* b, size_t n) {
  if (n > 16) return std::memcmp(a, b, n) == 0;
  if (n >= 8) {
    return Load<uint64_t>(a) == Load<uint64_t>(b) &&
           Load<uint64_t>(a + n - 8) == Load<uint64_t>(b + n - 8);
  }
  if (n >= 4) {
    return Load<uint32_t>(a) == Load<uint32_t>(b) &&
           Load<uint32_t>(a + n - 4) == Load<uint32_t>(b + n - 4);
  }
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Whether the line of `text` stored at offset has the bytes of line. Lines
// hold no CR LF, so the stored line is this one exactly when it ends here: at
// the text's end or at a CR LF.
inline bool Holds(std::string_view text, uint64_t offset, std::string_view line) {
  const size_t left = text.size() - static_cast<size_t>(offset);
  if (left < line.size()) return false;
  const char* stored = text.data() + offset;
  if (!SameBytes(stored, line.data(), line.size())) return false;
  const size_t after = left - line.size();
  return after == 0 || (after >= 2 && stored[line.size()] == '\r' &&
                        stored[line.size() + 1] == '\n');
}

}  // namespace

DistinctLineSet::DistinctLineSet(HashFn hash) : hash_(hash) {}

DistinctLineSet::~DistinctLineSet() { ReleaseSet(); }

int DistinctLineSet::PartOf(uint64_t hash) const {
  return static_cast<int>(Scale(hash, parts_.size()));
}

// The bits below those that chose the part choose the group.
uint64_t DistinctLineSet::GroupOf(const Part& part, uint64_t hash) const {
  return Scale(hash * parts_.size(), part.group_count);
}

bool DistinctLineSet::MakeTable(Part& part, uint64_t group_count) {
  const size_t bytes = group_count * sizeof(TagGroup);
  // Fresh table memory reads as zeros: every slot starts empty.
  void* table = AllocateTable(bytes);
  if (table == nullptr) return false;
  part.groups = static_cast<TagGroup*>(table);
  part.group_count = group_count;
  part.limit = LimitOf(group_count);
  part.bytes = bytes;
  return true;
}

bool DistinctLineSet::Create(std::string_view text, int parts, uint64_t expected,
                             uint64_t longest) {
  ReleaseSet();
  if (text.size() > TagGroup::kMaxOffset || parts < 1 || parts > kMaxParts) {
    return false;
  }
  parts_.resize(static_cast<size_t>(parts));
  const uint64_t per_part = expected / static_cast<uint64_t>(parts) + 1;
  for (Part& part : parts_) {
    if (!MakeTable(part, GroupsFor(per_part))) {
      ReleaseSet();
      return false;
    }
  }
  text_ = text;
  longest_ = longest;
  return true;
}

uint64_t DistinctLineSet::TableBytesFor(int parts, uint64_t expected) {
  const uint64_t n = static_cast<uint64_t>(std::clamp(parts, 1, kMaxParts));
  return n * GroupsFor(expected / n + 1) * sizeof(TagGroup);
}

void DistinctLineSet::ReleaseSet() {
  for (Part& part : parts_) {
    if (part.groups != nullptr) FreeTable(part.groups, part.bytes);
  }
  parts_.clear();
  text_ = {};
}

std::string_view DistinctLineSet::LineAt(uint64_t offset) const {
  const char* const start = text_.data() + offset;
  // A line's CR LF lies within its longest length and two bytes.
  const uint64_t left = text_.size() - offset;
  const char* const end =
      start + (longest_ < left && left - longest_ > 2 ? longest_ + 2 : left);
  const char* p = start;
  while (p < end) {
    const void* hit = std::memchr(p, '\n', static_cast<size_t>(end - p));
    if (hit == nullptr) break;
    const char* lf = static_cast<const char*>(hit);
    // An LF right at the start follows the CR LF before the line.
    if (lf > start && lf[-1] == '\r') {
      return {start, static_cast<size_t>(lf - 1 - start)};
    }
    p = lf + 1;
  }
  return {start, static_cast<size_t>(end - start)};
}

// Called for every line: inlined into AddNew.
inline bool DistinctLineSet::AddOne(Part& part, std::string_view line, uint64_t hash) {
  const uint64_t tag = TagOf(hash);
  for (uint64_t g = GroupOf(part, hash);;) {
    TagGroup& group = part.groups[g];
    for (unsigned m = SlotsWith(group, tag); m != 0; m &= m - 1) {
      if (Holds(text_, group.OffsetAt(FirstSlot(m)), line)) return false;
    }
    if (const unsigned free = EmptySlots(group); free != 0) {
      const uint64_t offset = line.empty() && text_.empty()
                                  ? 0
                                  : static_cast<uint64_t>(line.data() - text_.data());
      group.Put(FirstSlot(free), tag, offset);
      ++part.count;
      return true;
    }
    if (++g == part.group_count) g = 0;
  }
}

bool DistinctLineSet::Grow(Part& part) {
  Part grown;
  const uint64_t want = part.group_count + part.group_count / 2;
  if (!MakeTable(grown, (want + kGroupsPerPage - 1) / kGroupsPerPage * kGroupsPerPage)) {
    return false;
  }
  // Every stored line is hashed again from the text, a batch at a time with
  // the memory of the next step asked for ahead.
  uint64_t offsets[kBatch];
  uint64_t hashes[kBatch];
  size_t n = 0;
  auto move_batch = [&] {
    for (size_t k = 0; k < n; ++k) {
      hashes[k] = HashOf(LineAt(offsets[k]));
      __builtin_prefetch(&grown.groups[GroupOf(grown, hashes[k])], 1);
    }
    for (size_t k = 0; k < n; ++k) {
      for (uint64_t g = GroupOf(grown, hashes[k]);;) {
        TagGroup& group = grown.groups[g];
        if (const unsigned free = EmptySlots(group); free != 0) {
          group.Put(FirstSlot(free), TagOf(hashes[k]), offsets[k]);
          break;
        }
        if (++g == grown.group_count) g = 0;
      }
    }
    grown.count += n;
    n = 0;
  };
  for (uint64_t g = 0; g < part.group_count; ++g) {
    const TagGroup& group = part.groups[g];
    for (unsigned m = ~EmptySlots(group) & 0xffu; m != 0; m &= m - 1) {
      offsets[n] = group.OffsetAt(FirstSlot(m));
      __builtin_prefetch(text_.data() + offsets[n]);
      if (++n == kBatch) move_batch();
    }
  }
  move_batch();
  FreeTable(part.groups, part.bytes);
  part = grown;
  return true;
}

bool DistinctLineSet::AddNew(int part_index, const std::string_view* lines,
                             const uint64_t* hashes, size_t count, bool* fresh) {
  Part& part = parts_[static_cast<size_t>(part_index)];
  // Nearly all the time goes in waiting for memory: a line's group, and for
  // a line seen before the stored line it is compared with. Three passes
  // over a batch, each asking for the memory the next one needs: the groups,
  // then the stored line of each first matching tag, then the adds, in order.
  while (count > 0) {
    const size_t n = std::min(count, kBatch);
    uint64_t places[kBatch];
    for (size_t k = 0; k < n; ++k) {
      places[k] = GroupOf(part, hashes[k]);
      __builtin_prefetch(&part.groups[places[k]]);
    }
    for (size_t k = 0; k < n; ++k) {
      const TagGroup& group = part.groups[places[k]];
      if (const unsigned m = SlotsWith(group, TagOf(hashes[k])); m != 0) {
        __builtin_prefetch(text_.data() + group.OffsetAt(FirstSlot(m)));
      }
    }
    for (size_t k = 0; k < n; ++k) {
      if (part.count >= part.limit && !Grow(part)) return false;
      fresh[k] = AddOne(part, lines[k], hashes[k]);
    }
    lines += n;
    hashes += n;
    fresh += n;
    count -= n;
  }
  return true;
}

uint64_t DistinctLineSet::size() const {
  uint64_t n = 0;
  for (const Part& part : parts_) n += part.count;
  return n;
}

uint64_t DistinctLineSet::table_bytes() const {
  uint64_t n = 0;
  for (const Part& part : parts_) n += part.bytes;
  return n;
}

}  // namespace quarnel
