// File access for the jobs: opening inputs for reading, reading a whole file
// in one go, and outputs that replace their target atomically. Every output
// of every job goes through OutputFile, so a crash, a closed window or a full
// disk never leaves a half-written file under the target's name, and a failed
// write leaves the old file untouched and no temporary file behind.
//
// All of it goes through the file system in use (core/platform), so that tests
// can make any step fail. Each object belongs to one thread at a time.
#ifndef QUARNEL_CORE_FILE_IO_H_
#define QUARNEL_CORE_FILE_IO_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/file_system.h"

namespace quarnel {

class JobProgress;

// An input file opened for reading. Opening fails for an empty path, a missing
// file, a folder and a file without read rights.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(InputFile&& other) noexcept = default;
  InputFile& operator=(InputFile&& other) noexcept = default;

  bool Open(const std::string& path);
  void Close();

  bool is_open() const { return file_ != nullptr; }
  // A regular file's size as reported at opening, 0 for other files (pipes,
  // devices). Only a hint: read to the end whatever it says.
  bool is_regular() const { return file_ != nullptr && file_->regular(); }
  uint64_t size() const { return file_ != nullptr ? file_->reported_size() : 0; }

  // Reads up to n bytes; gives the count (0 at the end) or -1 on error.
  int64_t Read(char* dst, uint64_t n) {
    return progress_ == nullptr ? file_->Read(dst, n) : CountedRead(dst, n);
  }
  ReadableFile& file() { return *file_; }

  // Counts the bytes taken from here on, by Read or by OutputFile::CopyFrom,
  // as work done in `progress` (null: not counted), in steps: a read takes at
  // most ProgressStepBytes(), so that a whole file read in one call moves the
  // figure too. Kept when another file is opened.
  void CountReadsIn(JobProgress* progress) { progress_ = progress; }
  JobProgress* progress() const { return progress_; }

 private:
  int64_t CountedRead(char* dst, uint64_t n);

  std::unique_ptr<ReadableFile> file_;
  JobProgress* progress_ = nullptr;
};

// An output that replaces `target` only when Commit succeeds. The bytes go to
// a temporary file in the target's folder that has no name until Commit puts
// it over the target. Destroying an uncommitted output leaves no trace.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(OutputFile&& other) noexcept = default;
  OutputFile& operator=(OutputFile&& other) noexcept = default;

  // False when the folder is missing or not writable, or the target exists
  // and may not be written.
  bool Open(const std::string& target);
  // Appends bytes after everything written so far. After a failed write the
  // output is bad and Commit fails.
  bool Write(std::string_view bytes);
  // Writes bytes over written ones at offset, for a file that links its own
  // parts; false past what was written (the output is then bad).
  bool Overwrite(uint64_t offset, std::string_view bytes);
  // Copies the rest of `in` after what was written so far; the system copies
  // where it can. On failure the output is cut back to where it stood and
  // `read_failed` tells which side failed; the output stays usable after a
  // read failure. An input that counts its reads is copied in steps, each
  // counted as it is done.
  bool CopyFrom(InputFile& in, bool& read_failed);
  // Makes the written bytes survive a power cut once in place. False (the
  // output is then bad) if that or any write failed.
  bool Flush();
  // Flushes, unless done, and puts the finished file over the target. False
  // (and nothing replaced) if any step failed.
  bool Commit();
  void Abandon();
  // Reads n written bytes at offset back; false past the end or when they
  // cannot be read (the output is then bad).
  bool ReadBack(char* dst, size_t n, uint64_t offset);

  // The last byte written; nothing when none was, or when it cannot be read
  // back (the output is then bad).
  std::optional<char> LastByte();

  bool is_open() const { return body_ != nullptr; }
  uint64_t bytes_written() const { return written_; }

 private:
  std::unique_ptr<OutputBody> body_;
  bool failed_ = false;
  bool flushed_ = false;
  uint64_t written_ = 0;
};

// The size of the regular file at a UTF-8 path, as its folder lists it;
// nothing for any other kind of file or a missing one. Opens nothing, so it
// takes no bytes from a pipe; a hint only, as a file may change.
std::optional<uint64_t> RegularFileSize(std::string_view path);

// Writes bytes as the whole new content of path, through an OutputFile.
bool WriteFileAtomically(const std::string& path, std::string_view bytes);

// Piecewise writing of one file by number, for a job that writes its output
// in several steps. The file appears under its name only at CloseOutputFile.
// Numbers are process-wide; any thread may use them, one thread per number.
void RemoveFile(const std::string& path);  // a failure is ignored
// Gives the file's number, or 0 when it cannot be created.
int OpenOutputFile(const std::string& path);
// Appends text; false for number 0, an unknown or closed number, or a failed
// write.
bool WriteOutputText(int file, std::string_view text);
// Finishes the file and puts it in place; false if any write failed or it
// could not be put in place. Number 0 does nothing.
bool CloseOutputFile(int file);

}  // namespace quarnel

#endif  // QUARNEL_CORE_FILE_IO_H_
