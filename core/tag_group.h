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
#include <cstring>

#include "core/platform/simd.h"

namespace quarnel {

struct alignas(64) TagGroup {
  static constexpr int kSlots = 8;
  static constexpr uint64_t kMaxOffset = (uint64_t{1} << 48) - 1;

  uint64_t tags[2];
  unsigned char offsets[kSlots * 6];

  // A slot's six offset bytes are read and written as one 8-byte word that
  // stays inside the group: the last slot's word starts two bytes early.
  uint64_t OffsetAt(int slot) const {
    const int shift = slot == kSlots - 1 ? 16 : 0;
    uint64_t word;
    std::memcpy(&word, offsets + slot * 6 - shift / 8, sizeof word);
    return (word >> shift) & kMaxOffset;
  }
  void Put(int slot, uint64_t tag, uint64_t offset) {
    tags[slot / 4] |= tag << (16 * (slot % 4));
    const int shift = slot == kSlots - 1 ? 16 : 0;
    unsigned char* at = offsets + slot * 6 - shift / 8;
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    word = (word & ~(kMaxOffset << shift)) | (offset << shift);
    std::memcpy(at, &word, sizeof word);
  }
};
static_assert(std::endian::native == std::endian::little, "offsets are little-endian words");
static_assert(sizeof(TagGroup) == 64, "one group, one cache line");

namespace tag_group {

// The tag of a hash: its low 15 bits, never 0, which marks an empty slot.
inline uint64_t TagOf(uint64_t hash) { return (hash & 0x7fff) | 0x8000; }

// The slots (bit s for slot s) whose tag is `tag`; 0 finds the empty slots.
inline unsigned SlotsWith(const TagGroup& group, uint64_t tag) {
#if QUARNEL_SSE2
  // All eight tags at once; the 16-bit results narrowed to one byte each.
  const __m128i tags = _mm_load_si128(reinterpret_cast<const __m128i*>(group.tags));
  const __m128i same = _mm_cmpeq_epi16(tags, _mm_set1_epi16(static_cast<short>(tag)));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(same, _mm_setzero_si128())));
#else
  unsigned slots = 0;
  for (int s = 0; s < TagGroup::kSlots; ++s) {
    if (((group.tags[s / 4] >> (16 * (s % 4))) & 0xffff) == tag) slots |= 1u << s;
  }
  return slots;
#endif
}

inline unsigned EmptySlots(const TagGroup& group) { return SlotsWith(group, 0); }

// The lowest slot of a non-empty set of slots.
inline int FirstSlot(unsigned slots) { return std::countr_zero(slots); }

// Where a hash lands among `count` places: its high bits, scaled.
inline uint64_t Scale(uint64_t hash, uint64_t count) {
  __extension__ using Uint128 = unsigned __int128;
  return static_cast<uint64_t>((static_cast<Uint128>(hash) * count) >> 64);
}

}  // namespace tag_group
}  // namespace quarnel

#endif  // QUARNEL_CORE_TAG_GROUP_H_
