// LineChunkReader: reads a file in large pieces that each hold whole lines, so
// that a job streams a file of any size in bounded memory. Calling
// ForEachLine (core/text.h) on every piece in order visits exactly the lines
// of the whole file: pieces end right after a CR LF, except the last, and an
// empty file gives one empty piece (one empty line). One thread at a time.
#ifndef QUARNEL_CORE_LINE_READER_H_
#define QUARNEL_CORE_LINE_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/file_io.h"

namespace quarnel {

// Position just past the last CR LF in [p, p + n), or 0 if there is none:
// where a piece of whole lines taken from the front of p ends.
size_t EndOfLastLine(const char* p, size_t n);

class LineChunkReader {
 public:
  // chunk_bytes is the usual piece size; a single line longer than that makes
  // the buffer grow to hold it.
  explicit LineChunkReader(size_t chunk_bytes = size_t{16} << 20);
  ~LineChunkReader();
  LineChunkReader(const LineChunkReader&) = delete;
  LineChunkReader& operator=(const LineChunkReader&) = delete;

  // False when the file cannot be opened for reading.
  bool Open(const std::string& path);
  // Reads on from a file already open, whose first bytes (`head`) were read
  // already: a pipe cannot be opened again.
  bool Continue(InputFile&& in, std::string_view head);
  // Counts the bytes read as work done in `progress` (null: not counted),
  // for this file and the ones opened after it.
  void CountReadsIn(JobProgress* progress) { in_.CountReadsIn(progress); }

  // The next piece, valid until the next call. False at the end, or when a
  // read failed (then failed() is true and the pieces so far are incomplete).
  bool Next(std::string_view& piece);

  bool failed() const { return failed_; }
  // Size of the file when it was opened, if it is a regular file; else 0.
  uint64_t file_size() const { return in_.size(); }

 private:
  bool Grow();

  InputFile in_;
  size_t chunk_bytes_;
  char* buf_ = nullptr;
  size_t capacity_ = 0;
  size_t filled_ = 0;    // bytes in buf_
  size_t consumed_ = 0;  // bytes handed out by the last piece
  uint64_t total_ = 0;   // bytes read from the file so far
  bool eof_ = false;
  bool done_ = false;
  bool failed_ = false;
};

}  // namespace quarnel

#endif  // QUARNEL_CORE_LINE_READER_H_
