// TextBuffer: a growable byte buffer that holds a whole file or a job's
// gathered output. Binary-safe (NUL is an ordinary byte) with 64-bit lengths.
// Growth reallocates in place where the allocator can, so a buffer of
// gigabytes grows without copying. One thread at a time; never locked.
#ifndef QUARNEL_CORE_TEXT_BUFFER_H_
#define QUARNEL_CORE_TEXT_BUFFER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"

namespace quarnel {

class InputFile;

class TextBuffer {
 public:
  TextBuffer() = default;
  ~TextBuffer();
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;
  TextBuffer(TextBuffer&& other) noexcept;
  TextBuffer& operator=(TextBuffer&& other) noexcept;

  // Replaces the content with the file's bytes. False for an empty path, a
  // missing or unreadable file, a folder, a failed read or no memory; the
  // buffer is then unchanged.
  bool LoadFile(const std::string& path);
  // The same for the rest of a file already open, read to its end whatever
  // size it reports.
  bool LoadFrom(InputFile& in);
  // Appends what `in` holds, up to a little more than `limit` bytes in all,
  // so that a pipe too big for memory is found out while it still fits.
  // False on a failed read or no memory; `whole` tells whether the end was
  // reached.
  bool LoadUpTo(InputFile& in, uint64_t limit, bool& whole);

  // The lines of the content (see SplitLines in core/text.h); views into this
  // buffer, valid until it next changes.
  std::vector<std::string_view> SplitLines(std::string_view sep = kCrLf) const {
    return quarnel::SplitLines(view(), sep);
  }

  void AppendText(std::string_view text);
  void ClearText() { size_ = 0; }
  uint64_t TextLength() const { return size_; }

  // The stretch from 1-based position `pos` (0 counts as 1) for `count`
  // bytes, or to the end; empty when pos is past the end.
  std::string_view TakeText(uint64_t pos = 1,
                            std::optional<uint64_t> count = std::nullopt) const;

  // Writes the content as the whole new file at path, replacing it atomically.
  bool WriteFile(const std::string& path) const;

  void CopyFrom(const TextBuffer& other);

  std::string_view view() const { return {data_, static_cast<size_t>(size_)}; }

  // Makes room for at least n more bytes without changing the content.
  void Reserve(uint64_t n);
  // Extends the content by n bytes and gives where they start, for the caller
  // to fill; saves a copy when output is built in place.
  char* Extend(uint64_t n);
  // Drops bytes from the end.
  void Truncate(uint64_t size) {
    if (size < size_) size_ = size;
  }

 private:
  char* data_ = nullptr;
  uint64_t size_ = 0;
  uint64_t capacity_ = 0;
};

}  // namespace quarnel

#endif  // QUARNEL_CORE_TEXT_BUFFER_H_
