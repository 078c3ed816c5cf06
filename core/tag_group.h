// TagGroup: the cache line that the line tables are made of. Eight slots,
// each a 16-bit tag from a line's hash (0 = empty) and the line's 48-bit
// offset in its text; the tags sit in two words of four lanes, so that one
// comparison tests all eight against a wanted tag. A lookup reads one line
// of memory, and at the loads the tables keep nearly every lookup ends in its
// first group. Plain data; the table that holds a group says who may use it.
#ifndef QUARNEL_CORE_TAG_GROUP_H_
#define QUARNEL_CORE_TAG_GROUP_H_

#include <bit>
#include <cstdint>

namespace quarnel {

struct alignas(64) TagGroup {
  static constexpr int kSlots = 8;
  static constexpr uint64_t kMaxOffset = (uint64_t{1} << 48) - 1;

  uint64_t tags[2];
  unsigned char offsets[kSlots * 6];

  uint64_t OffsetAt(int slot) const {
    uint64_t v = 0;
    for (int b = 0; b < 6; ++b) {
      v |= static_cast<uint64_t>(offsets[slot * 6 + b]) << (8 * b);
    }
    return v;
  }
  void Put(int slot, uint64_t tag, uint64_t offset) {
    tags[slot / 4] |= tag << (16 * (slot % 4));
    for (int b = 0; b < 6; ++b) {
      offsets[slot * 6 + b] = static_cast<unsigned char>(offset >> (8 * b));
    }
  }
};
static_assert(sizeof(TagGroup) == 64, "one group, one cache line");

namespace tag_group {

inline constexpr uint64_t kLanes = 0x0001000100010001ULL;
inline constexpr uint64_t kLow15 = 0x7fff7fff7fff7fffULL;

// Bit 15 of each 16-bit lane of v that is zero, and no other bit; exact, as
// no carry crosses a lane.
inline uint64_t ZeroLanes(uint64_t v) {
  return ~(((v & kLow15) + kLow15) | v | kLow15);
}

// The slot (0..7) of the lowest lane marked in a mask of tag word `word`.
inline int SlotOf(uint64_t mask, int word) {
  return word * 4 + std::countr_zero(mask) / 16;
}

// The tag of a hash: its low 15 bits, never 0, which marks an empty slot.
inline uint64_t TagOf(uint64_t hash) { return (hash & 0x7fff) | 0x8000; }

// Lanes of the group's tag word `word` that hold `tag`.
inline uint64_t Matches(const TagGroup& group, int word, uint64_t tag) {
  return ZeroLanes(group.tags[word] ^ (tag * kLanes));
}

// Lanes of tag word `word` that are empty.
inline uint64_t Empties(const TagGroup& group, int word) {
  return ZeroLanes(group.tags[word]);
}

// Where a hash lands among `count` places: its high bits, scaled.
inline uint64_t Scale(uint64_t hash, uint64_t count) {
  __extension__ using Uint128 = unsigned __int128;
  return static_cast<uint64_t>((static_cast<Uint128>(hash) * count) >> 64);
}

}  // namespace tag_group
}  // namespace quarnel

#endif  // QUARNEL_CORE_TAG_GROUP_H_
