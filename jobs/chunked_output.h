// ChunkedOutput: a job's output gathered in one reused piece of memory and
// written to its OutputFile whenever the piece fills, so that memory stays
// bounded whatever the output's size and each write is large. Belongs to the
// job's thread.
#ifndef QUARNEL_JOBS_CHUNKED_OUTPUT_H_
#define QUARNEL_JOBS_CHUNKED_OUTPUT_H_

#include <cstddef>
#include <cstring>
#include <string_view>

#include "core/file_io.h"
#include "core/progress.h"
#include "core/text_buffer.h"

namespace quarnel {

class ChunkedOutput {
 public:
  static constexpr size_t kChunkBytes = size_t{4} << 20;
  // Bytes past a claim that the claimer may scribble on, for copies done a
  // fixed 16 bytes at a time; what follows the claim overwrites them.
  static constexpr size_t kSlack = 16;

  // Counts the bytes written in `progress`, unless that is null.
  explicit ChunkedOutput(OutputFile& file, JobProgress* progress = nullptr)
      : file_(file), progress_(progress) {
    base_ = next_ = memory_.Extend(kChunkBytes + kSlack);
    end_ = base_ + kChunkBytes;
  }
  ChunkedOutput(const ChunkedOutput&) = delete;
  ChunkedOutput& operator=(const ChunkedOutput&) = delete;

  // Room for n bytes at the end of the output, to be filled at once, and
  // kSlack bytes after them; n must not exceed kChunkBytes.
  char* Claim(size_t n) {
    if (n > static_cast<size_t>(end_ - next_)) Flush();
    char* at = next_;
    next_ += n;
    return at;
  }

  void Put(std::string_view bytes) {
    if (bytes.size() > kChunkBytes) {
      Flush();
      file_.Write(bytes);
      if (progress_ != nullptr) progress_->Advance(bytes.size());
      return;
    }
    // An empty view may have no address, which memcpy may not be given.
    if (!bytes.empty()) std::memcpy(Claim(bytes.size()), bytes.data(), bytes.size());
  }

  // Writes what was gathered. A failed write marks the file bad, and its
  // Commit then fails.
  void Flush() {
    if (next_ > base_) {
      file_.Write(std::string_view(base_, static_cast<size_t>(next_ - base_)));
      if (progress_ != nullptr) progress_->Advance(static_cast<uint64_t>(next_ - base_));
    }
    next_ = base_;
  }

 private:
  OutputFile& file_;
  JobProgress* const progress_;
  TextBuffer memory_;
  char* base_;
  char* next_;
  char* end_;
};

}  // namespace quarnel

#endif  // QUARNEL_JOBS_CHUNKED_OUTPUT_H_
