#include "core/text_buffer.h"

#include <algorithm>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/failure_reason.h"
#include "core/file_io.h"
#include "core/platform/system.h"

namespace quarnel {

TextBuffer::~TextBuffer() { std::free(data_); }

TextBuffer::TextBuffer(TextBuffer&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
  other.data_ = nullptr;
  other.size_ = other.capacity_ = 0;
}

TextBuffer& TextBuffer::operator=(TextBuffer&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  return *this;
}

void TextBuffer::Reserve(uint64_t n) {
  if (capacity_ - size_ >= n) return;
  uint64_t want = capacity_ + capacity_ / 2;
  if (want < size_ + n) want = size_ + n;
  if (want < 4096) want = 4096;
  void* grown = std::realloc(data_, want);
  if (grown == nullptr) throw std::bad_alloc();
  data_ = static_cast<char*>(grown);
  capacity_ = want;
}

char* TextBuffer::Extend(uint64_t n) {
  Reserve(n);
  char* at = data_ + size_;
  size_ += n;
  return at;
}

void TextBuffer::AppendText(std::string_view text) {
  if (text.empty()) return;
  std::memcpy(Extend(text.size()), text.data(), text.size());
}

std::string_view TextBuffer::TakeText(uint64_t pos,
                                      std::optional<uint64_t> count) const {
  if (pos == 0) pos = 1;
  if (pos > size_) return {};
  const uint64_t start = pos - 1;
  uint64_t len = size_ - start;
  if (count && *count < len) len = *count;
  return {data_ + start, static_cast<size_t>(len)};
}

bool TextBuffer::LoadFile(const std::string& path) {
  InputFile in;
  return in.Open(path) && LoadFrom(in);
}

bool TextBuffer::LoadUpTo(InputFile& in, uint64_t limit, bool& whole) {
  constexpr uint64_t kRead = uint64_t{1} << 20;
  whole = false;
  try {
    if (in.size() > 0) Reserve(std::min(in.size(), limit) + kRead);
    while (size_ <= limit) {
      const uint64_t size = size_;
      char* at = Extend(kRead);
      const int64_t r = in.Read(at, kRead);
      Truncate(size + static_cast<uint64_t>(std::max<int64_t>(r, 0)));
      if (r < 0) return false;
      if (r == 0) {
        whole = true;
        return true;
      }
    }
  } catch (const std::bad_alloc&) {
    NoteOutOfMemory();
    return false;
  }
  return true;
}

bool TextBuffer::LoadFrom(InputFile& in) {
  // Read into fresh memory so that a failure leaves the old content alone.
  TextBuffer fresh;
  try {
    // The reported size only sizes the buffer: some files report 0 and hold
    // bytes (under /proc), others grow while they are read.
    const uint64_t size = in.size();
    if (size > 0) {
      fresh.Reserve(size);
      // Jobs look lines of a loaded file up at random (a set's
      // comparisons, a shuffle's gather); with small pages nearly every such
      // look also misses the address cache.
      PreferLargePages(fresh.data_, fresh.capacity_);
    }
    while (fresh.size_ < size) {
      const int64_t r = in.Read(fresh.data_ + fresh.size_, size - fresh.size_);
      if (r < 0) return false;
      if (r == 0) break;  // shorter than reported: what is there counts
      fresh.size_ += static_cast<uint64_t>(r);
    }
    // Only the end of the file ends the read. A small first look saves
    // growing the buffer for a file that held what it said.
    char look[4096];
    int64_t r = in.Read(look, sizeof look);
    if (r > 0) fresh.AppendText(std::string_view(look, static_cast<size_t>(r)));
    while (r > 0) {
      fresh.Reserve(1 << 20);
      r = in.Read(fresh.data_ + fresh.size_, fresh.capacity_ - fresh.size_);
      if (r > 0) fresh.size_ += static_cast<uint64_t>(r);
    }
    if (r < 0) return false;
  } catch (const std::bad_alloc&) {
    NoteOutOfMemory();
    return false;
  }
  *this = std::move(fresh);
  return true;
}

bool TextBuffer::WriteFile(const std::string& path) const {
  return WriteFileAtomically(path, view());
}

void TextBuffer::CopyFrom(const TextBuffer& other) {
  if (this == &other) return;
  ClearText();
  AppendText(other.view());
}

}  // namespace quarnel
