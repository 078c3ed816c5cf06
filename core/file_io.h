// File access for the jobs: opening inputs for reading, reading a whole file
// in one go, and outputs that replace their target atomically. Every output
// of every job goes through OutputFile, so a crash, a closed window or a full
// disk never leaves a half-written file under the target's name, and a failed
// write leaves the old file untouched and no temporary file behind.
//
// Each object belongs to one thread; the list of unfinished temporary files is
// shared and locked.
#ifndef QUARNEL_CORE_FILE_IO_H_
#define QUARNEL_CORE_FILE_IO_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel {

// An input file opened for reading. Opening fails for an empty path, a missing
// file, a folder and a file without read rights.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;

  bool Open(const std::string& path);
  void Close();

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Size at opening for a regular file; other files (pipes, devices) have no
  // size known in advance.
  bool is_regular() const { return regular_; }
  uint64_t size() const { return size_; }

  // Reads up to n bytes; gives the count (0 at the end) or -1 on error.
  int64_t Read(char* dst, uint64_t n);

 private:
  int fd_ = -1;
  bool regular_ = false;
  uint64_t size_ = 0;
};

// An output that replaces `target` only when Commit succeeds. The bytes go to
// a temporary file in the target's folder, which Commit renames over the
// target. Destroying an uncommitted output removes its temporary file.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // False when the folder is missing or not writable, or the target exists
  // and may not be written.
  bool Open(const std::string& target);
  // Appends bytes after everything written so far. After a failed write the
  // output is bad and Commit fails.
  bool Write(std::string_view bytes);
  // Copies the rest of `in` after what was written so far; the kernel copies
  // where it can. On failure the output is cut back to where it stood and
  // `read_failed` tells which side failed; the output stays usable after a
  // read failure.
  bool CopyFrom(InputFile& in, bool& read_failed);
  // Renames the finished file over the target. False (and nothing replaced)
  // if any write failed or the rename failed.
  bool Commit();
  void Abandon();

  // The last byte written; nothing when none was, or when it cannot be read
  // back (the output is then bad).
  std::optional<char> LastByte();

  bool is_open() const { return fd_ >= 0; }
  uint64_t bytes_written() const { return written_; }
  // The target as resolved at Open: absolute, and the file a link named.
  const std::string& target() const { return target_; }

 private:
  bool Rewind(uint64_t size);
  void StartWriteback();

  int fd_ = -1;
  bool failed_ = false;
  uint64_t written_ = 0;
  uint64_t writeback_from_ = 0;  // written bytes not yet sent to the disk
  std::string target_;
  std::string temp_;
};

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

// Removes the temporary files of outputs that are still being written; called
// once when the program ends while jobs may still be running.
void RemoveUnfinishedOutputs();

}  // namespace quarnel

#endif  // QUARNEL_CORE_FILE_IO_H_
