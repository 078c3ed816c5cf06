// LineSet: an exact set of the lines of one text, for testing many lines
// against a list. Lines compare byte for byte (case-sensitive; NUL is an
// ordinary byte). The set holds no copy of any line: it keeps each line's
// offset in the text and a 16-bit tag from its hash, and a stored line ends where
// the text has its CR LF (or where the text ends). The table is sized once
// from the text's line count, at 16 bytes a line, and never grows.
//
// Building (CreateLineSet, AddLine, AddLines, ReleaseLineSet) belongs to one
// thread.
// Once built, HasLine and HasLines may be called from several threads at once.
#ifndef QUARNEL_CORE_LINE_SET_H_
#define QUARNEL_CORE_LINE_SET_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quarnel {

struct TagGroup;

class LineSet {
 public:
  // A hash of a line's bytes; every bit of the result must depend on every
  // input bit. Tests pass poor ones to make lines collide.
  using HashFn = uint64_t (*)(const void* data, size_t size);

  // The set hashes with XXH3 unless given another hash.
  explicit LineSet(HashFn hash = nullptr);
  ~LineSet();
  LineSet(const LineSet&) = delete;
  LineSet& operator=(const LineSet&) = delete;

  // Starts an empty set for the lines of `text` (cut at CR LF), dropping what
  // was held. False when the table cannot be had; the set is then empty and
  // finds nothing.
  // REQUIRES: text outlives the set's use and does not change.
  bool CreateLineSet(std::string_view text);
  // Adds a line of the text; a line already present changes nothing. False
  // when `line` is not a view of one of the text's lines as cut at CR LF
  // (the empty line of an empty text may be any empty view).
  bool AddLine(std::string_view line);
  // AddLine for lines[0 .. count), faster than one at a time; false when any
  // of them was not a line of the text (the others are added).
  bool AddLines(const std::string_view* lines, size_t count);
  // Whether a line with these bytes was added. Any bytes may be asked for.
  bool HasLine(std::string_view line) const;
  // found[i] = HasLine(lines[i]) for i < count, faster than one at a time:
  // the memory that a group of lookups needs is asked for all at once.
  void HasLines(const std::string_view* lines, size_t count, bool* found) const;
  // Frees the table; the set is empty afterwards.
  void ReleaseLineSet();

  uint64_t size() const { return size_; }

 private:
  // Whether line is a view of one of the text's lines, as cut at CR LF.
  bool IsLineOfText(std::string_view line) const;
  uint64_t HashOf(std::string_view line) const;
  size_t GroupOf(uint64_t hash) const;
  // Adds a line of the text with this hash unless it is present.
  void Insert(std::string_view line, uint64_t hash);
  bool Holds(uint64_t offset, std::string_view line) const;
  // Probes from group g on.
  bool Find(std::string_view line, uint64_t hash, size_t g) const;

  const HashFn hash_;  // nullptr: XXH3
  std::string_view text_;
  TagGroup* groups_ = nullptr;
  size_t group_count_ = 0;
  uint64_t size_ = 0;
};

}  // namespace quarnel

#endif  // QUARNEL_CORE_LINE_SET_H_
