#include "core/line_set.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

// Inlined, XXH3 hashes a short line in a few instructions instead of a call.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "core/platform/system.h"
#include "core/tag_group.h"
#include "core/text.h"

namespace quarnel {

namespace {

using tag_group::EmptySlots;
using tag_group::FirstSlot;
using tag_group::SlotsWith;
using tag_group::TagOf;
using Group = TagGroup;

constexpr uint64_t kMaxText = TagGroup::kMaxOffset + 1;

// How many lookups of a group ask for their memory together.
constexpr size_t kBatch = 32;

}  // namespace

LineSet::LineSet(HashFn hash) : hash_(hash) {}

uint64_t LineSet::HashOf(std::string_view line) const {
  return hash_ == nullptr ? XXH3_64bits(line.data(), line.size())
                          : hash_(line.data(), line.size());
}

LineSet::~LineSet() { ReleaseLineSet(); }

// The high bits of the hash pick the group, the low bits give the tag.
size_t LineSet::GroupOf(uint64_t hash) const {
  return static_cast<size_t>(tag_group::Scale(hash, group_count_));
}

bool LineSet::CreateLineSet(std::string_view text) {
  ReleaseLineSet();
  if (text.size() >= kMaxText) return false;
  // Every line but the last ends with an LF, so this bounds the line count;
  // two slots a line keep the table at most half full.
  const uint64_t lines =
      static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  const size_t groups = static_cast<size_t>((lines * 2 + Group::kSlots - 1) /
                                            Group::kSlots);
  const size_t bytes = groups * sizeof(Group);
  // Fresh table memory reads as zeros: every slot starts empty.
  void* table = AllocateTable(bytes);
  if (table == nullptr) return false;
  groups_ = static_cast<Group*>(table);
  group_count_ = groups;
  text_ = text;
  return true;
}

bool LineSet::Holds(uint64_t offset, std::string_view line) const {
  const size_t left = text_.size() - static_cast<size_t>(offset);
  if (left < line.size()) return false;
  const char* stored = text_.data() + offset;
  if (!line.empty() && std::memcmp(stored, line.data(), line.size()) != 0) {
    return false;
  }
  // The stored line ends right here only if the text ends or CR LF follows,
  // and the bytes asked for hold no CR LF of the text in between.
  const size_t after = left - line.size();
  const bool ends_here =
      after == 0 || (after >= 2 && stored[line.size()] == '\r' &&
                     stored[line.size() + 1] == '\n');
  return ends_here && line.find(kCrLf) == std::string_view::npos;
}

bool LineSet::Find(std::string_view line, uint64_t hash, size_t g) const {
  const uint64_t tag = TagOf(hash);
  for (;;) {
    const Group& group = groups_[g];
    for (unsigned m = SlotsWith(group, tag); m != 0; m &= m - 1) {
      if (Holds(group.OffsetAt(FirstSlot(m)), line)) return true;
    }
    if (EmptySlots(group) != 0) {
      return false;  // the line would have been put in this free slot
    }
    if (++g == group_count_) g = 0;
  }
}

bool LineSet::IsLineOfText(std::string_view line) const {
  if (text_.empty()) return line.empty();  // its one empty line
  const auto begin = reinterpret_cast<uintptr_t>(text_.data());
  const auto end = begin + text_.size();
  const auto start = reinterpret_cast<uintptr_t>(line.data());
  // A text's last line starts before its end: a CR LF at the very end adds
  // no empty line.
  if (start < begin || start >= end || line.size() > end - start) return false;
  const char* p = line.data();
  if (start != begin && (start - begin < 2 || p[-2] != '\r' || p[-1] != '\n')) {
    return false;
  }
  const auto stop = start + line.size();
  if (stop != end && (end - stop < 2 || p[line.size()] != '\r' ||
                      p[line.size() + 1] != '\n')) {
    return false;
  }
  return line.find(kCrLf) == std::string_view::npos;
}

void LineSet::Insert(std::string_view line, uint64_t hash) {
  const uint64_t offset =
      text_.empty() ? 0 : static_cast<uint64_t>(line.data() - text_.data());
  const uint64_t tag = TagOf(hash);
  for (size_t g = GroupOf(hash);;) {
    Group& group = groups_[g];
    for (unsigned m = SlotsWith(group, tag); m != 0; m &= m - 1) {
      if (Holds(group.OffsetAt(FirstSlot(m)), line)) return;
    }
    if (const unsigned free = EmptySlots(group); free != 0) {
      group.Put(FirstSlot(free), tag, offset);
      ++size_;
      return;
    }
    if (++g == group_count_) g = 0;
  }
}

bool LineSet::AddLine(std::string_view line) {
  if (group_count_ == 0 || !IsLineOfText(line)) return false;
  Insert(line, HashOf(line));
  return true;
}

bool LineSet::AddLines(const std::string_view* lines, size_t count) {
  if (group_count_ == 0) return count == 0;
  bool all = true;
  uint64_t hashes[kBatch];
  while (count > 0) {
    const size_t n = std::min(count, kBatch);
    for (size_t k = 0; k < n; ++k) {
      hashes[k] = HashOf(lines[k]);
      __builtin_prefetch(&groups_[GroupOf(hashes[k])]);
    }
    for (size_t k = 0; k < n; ++k) {
      if (IsLineOfText(lines[k])) {
        Insert(lines[k], hashes[k]);
      } else {
        all = false;
      }
    }
    lines += n;
    count -= n;
  }
  return all;
}

bool LineSet::HasLine(std::string_view line) const {
  if (group_count_ == 0) return false;
  const uint64_t hash = HashOf(line);
  return Find(line, hash, GroupOf(hash));
}

void LineSet::HasLines(const std::string_view* lines, size_t count,
                       bool* found) const {
  if (group_count_ == 0) {
    std::fill(found, found + count, false);
    return;
  }
  // Three passes over a batch, each asking for the memory the next one
  // needs: the groups, then the stored text of the first slot whose tag
  // matches (nearly always the line itself), then the comparisons.
  uint64_t hashes[kBatch];
  size_t places[kBatch];
  while (count > 0) {
    const size_t n = std::min(count, kBatch);
    for (size_t k = 0; k < n; ++k) {
      hashes[k] = HashOf(lines[k]);
      places[k] = GroupOf(hashes[k]);
      __builtin_prefetch(&groups_[places[k]]);
    }
    for (size_t k = 0; k < n; ++k) {
      const Group& group = groups_[places[k]];
      if (const unsigned m = SlotsWith(group, TagOf(hashes[k])); m != 0) {
        // The stored bytes and the CR LF after them: one or two lines.
        const uint64_t from = group.OffsetAt(FirstSlot(m));
        const uint64_t to = std::min<uint64_t>(from + lines[k].size() + 1, text_.size());
        __builtin_prefetch(text_.data() + from);
        __builtin_prefetch(text_.data() + to);
      }
    }
    for (size_t k = 0; k < n; ++k) found[k] = Find(lines[k], hashes[k], places[k]);
    lines += n;
    found += n;
    count -= n;
  }
}

void LineSet::ReleaseLineSet() {
  if (groups_ != nullptr) FreeTable(groups_, group_count_ * sizeof(Group));
  groups_ = nullptr;
  group_count_ = 0;
  size_ = 0;
  text_ = {};
}

}  // namespace quarnel
