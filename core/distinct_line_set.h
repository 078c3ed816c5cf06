// DistinctLineSet: the distinct lines seen so far in one text, for taking
// each line once. Lines compare byte for byte (NUL is an ordinary byte). The
// set holds no copy of a line, only its 48-bit offset in the text and a tag of
// its hash, 8 bytes a slot (see TagGroup); a stored line ends where the text
// has its first CR LF after it, or where the text ends.
//
// The lines are split by hash into parts, each a table of its own, so that
// several threads fill one set at once without a lock: a part belongs to one
// thread at a time. Tables are sized from an estimate of the distinct lines,
// at three quarters full, and grow by half when a part passes seven eighths,
// so the set costs 9 to 14 bytes a distinct line.
//
// Create and Release: one thread, while no thread adds. AddNew: one thread per
// part at a time; different parts at once.
#ifndef QUARNEL_CORE_DISTINCT_LINE_SET_H_
#define QUARNEL_CORE_DISTINCT_LINE_SET_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// Inlined, XXH3 hashes a short line in a few instructions instead of a call.
#ifndef XXH_INLINE_ALL
#define XXH_INLINE_ALL
#endif
#include <xxhash.h>

namespace quarnel {

struct TagGroup;

class DistinctLineSet {
 public:
  // A hash of a line's bytes; every bit of the result must depend on every
  // input bit. Tests pass poor ones to make lines collide.
  using HashFn = uint64_t (*)(const void* data, size_t size);

  static constexpr int kMaxParts = 256;

  // The set hashes with XXH3 unless given another hash.
  explicit DistinctLineSet(HashFn hash = nullptr);
  ~DistinctLineSet();
  DistinctLineSet(const DistinctLineSet&) = delete;
  DistinctLineSet& operator=(const DistinctLineSet&) = delete;

  // Inline: the jobs hash every line of a file, most of them short.
  uint64_t HashOf(std::string_view line) const {
    return hash_ == nullptr ? XXH3_64bits(line.data(), line.size())
                            : hash_(line.data(), line.size());
  }

  // Starts an empty set for lines of `text`, split into `parts` parts (1 to
  // kMaxParts), with room for about `expected` distinct lines before a part
  // grows. No line of the text is longer than `longest` bytes: the end of a
  // stored line is looked for no further, so that a text that changes under
  // the set (a mapped file cut short) costs no long searches. False when the
  // text is too long (2^48 bytes or more) or the tables cannot be had; the
  // set is then empty.
  // REQUIRES: text outlives the set's use.
  bool Create(std::string_view text, int parts, uint64_t expected,
              uint64_t longest = UINT64_MAX);
  // The table memory Create(text, parts, expected) asks for, so that a job
  // can tell before it starts whether the set fits in its memory.
  static uint64_t TableBytesFor(int parts, uint64_t expected);

  int parts() const { return static_cast<int>(parts_.size()); }
  // The part a line with this hash belongs to.
  int PartOf(uint64_t hash) const;

  // For lines[0 .. count), in order: fresh[k] tells whether no line with the
  // bytes of lines[k] was added before, and a fresh line is added. False when
  // a table could not grow for want of memory; lines from the one that did
  // not fit on are then neither added nor told about.
  // REQUIRES: every line is a line of the text (a view into it, with CR LF
  // or the text's end right after it, and no CR LF inside); hashes[k] =
  // HashOf(lines[k]); PartOf(hashes[k]) == part.
  bool AddNew(int part, const std::string_view* lines, const uint64_t* hashes,
              size_t count, bool* fresh);

  // Frees the tables; the set is empty afterwards.
  void ReleaseSet();

  // Distinct lines held and bytes of table memory. Only while no thread adds.
  uint64_t size() const;
  uint64_t table_bytes() const;

 private:
  struct alignas(64) Part {
    TagGroup* groups = nullptr;
    uint64_t group_count = 0;
    uint64_t count = 0;  // lines held
    uint64_t limit = 0;  // lines held before the table grows
    size_t bytes = 0;    // mapped
  };

  // Where a line of part p with this hash starts its probe.
  uint64_t GroupOf(const Part& part, uint64_t hash) const;
  // Adds the line unless present; true when it was added.
  inline bool AddOne(Part& part, std::string_view line, uint64_t hash);
  // Gives the part a table 1.5 times as large, with every line moved over.
  bool Grow(Part& part);
  bool MakeTable(Part& part, uint64_t group_count);
  // The line of the text that starts at offset.
  std::string_view LineAt(uint64_t offset) const;

  const HashFn hash_;  // nullptr: XXH3
  std::string_view text_;
  uint64_t longest_ = UINT64_MAX;
  std::vector<Part> parts_;
};

}  // namespace quarnel

#endif  // QUARNEL_CORE_DISTINCT_LINE_SET_H_
