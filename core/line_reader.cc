#include "core/line_reader.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/failure_reason.h"
#include "core/platform/system.h"

namespace quarnel {

size_t EndOfLastLine(const char* p, size_t n) {
  while (n >= 2) {
    const char* hit = FindLastByte(p + 1, '\n', n - 1);
    if (hit == nullptr) return 0;
    const size_t lf = static_cast<size_t>(hit - p);
    if (p[lf - 1] == '\r') return lf + 1;
    n = lf;  // a lone LF: look further back
  }
  return 0;
}

LineChunkReader::LineChunkReader(size_t chunk_bytes)
    : chunk_bytes_(chunk_bytes == 0 ? 1 : chunk_bytes) {}

LineChunkReader::~LineChunkReader() { std::free(buf_); }

bool LineChunkReader::Open(const std::string& path) {
  filled_ = consumed_ = 0;
  total_ = 0;
  eof_ = done_ = failed_ = false;
  return in_.Open(path);
}

bool LineChunkReader::Continue(InputFile&& in, std::string_view head) {
  filled_ = consumed_ = 0;
  total_ = 0;
  eof_ = done_ = failed_ = false;
  in_ = std::move(in);
  while (capacity_ <= head.size() || capacity_ < chunk_bytes_) {
    if (!Grow()) return false;
  }
  if (!head.empty()) std::memcpy(buf_, head.data(), head.size());
  filled_ = head.size();
  total_ = head.size();
  return in_.is_open();
}

bool LineChunkReader::Grow() {
  const size_t want = capacity_ == 0 ? chunk_bytes_ : capacity_ * 2;
  void* grown = std::realloc(buf_, want);
  if (grown == nullptr) {
    NoteOutOfMemory();
    return false;
  }
  buf_ = static_cast<char*>(grown);
  capacity_ = want;
  return true;
}

bool LineChunkReader::Next(std::string_view& piece) {
  if (done_ || failed_ || !in_.is_open()) return false;
  // Move the unfinished line of the last fill to the front.
  if (consumed_ > 0) {
    std::memmove(buf_, buf_ + consumed_, filled_ - consumed_);
    filled_ -= consumed_;
    consumed_ = 0;
  }
  for (;;) {
    if (!eof_) {
      if (filled_ == capacity_ && !Grow()) {
        failed_ = true;
        return false;
      }
      // Fill up to the usual piece size, or the whole grown buffer.
      const size_t target = filled_ < chunk_bytes_ ? chunk_bytes_ : capacity_;
      while (filled_ < target) {
        const int64_t r = in_.Read(buf_ + filled_, target - filled_);
        if (r < 0) {
          failed_ = true;
          return false;
        }
        if (r == 0) {
          eof_ = true;
          break;
        }
        filled_ += static_cast<size_t>(r);
        total_ += static_cast<uint64_t>(r);
      }
    }
    if (eof_) {
      done_ = true;
      // The rest is the last line; an empty file is one empty line.
      if (filled_ == 0 && total_ > 0) return false;
      piece = std::string_view(buf_ == nullptr ? "" : buf_, filled_);
      consumed_ = filled_;
      return true;
    }
    const size_t end = EndOfLastLine(buf_, filled_);
    if (end > 0) {
      piece = std::string_view(buf_, end);
      consumed_ = end;
      return true;
    }
    // No line ends in what we have: read more (the buffer grows).
    if (filled_ < capacity_) continue;
    if (!Grow()) {
      failed_ = true;
      return false;
    }
  }
}

}  // namespace quarnel
