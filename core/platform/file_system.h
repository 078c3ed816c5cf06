// The file system as the jobs see it: one small interface for every file
// access of core/ and jobs/, with the system's own implementation behind it.
// Tests put an implementation of their own in its place to make a read fail
// part-way, a write find the disk full, a flush or the final rename fail.
//
// Paths are UTF-8 bytes. Nothing here names a type of one system, so that
// another system's implementation fits behind the same interface.
#ifndef QUARNEL_CORE_PLATFORM_FILE_SYSTEM_H_
#define QUARNEL_CORE_PLATFORM_FILE_SYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quarnel {

// A read-only view of the first bytes of a file, kept while the object lives.
class FileMapping {
 public:
  virtual ~FileMapping() = default;
  virtual std::string_view bytes() const = 0;
  // Whether the file was cut, grown or written to since it was opened, the
  // reason noted when it was. Where it was cut, the lost bytes read as CR LF
  // pairs instead of ending the process, so that any walk over lines finds
  // a line end soon after the new end; check after the bytes were used, and
  // between passes over them.
  virtual bool changed() const = 0;
};

// A file opened for reading, read from its start to its end. One thread.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // A regular file, as opposed to a pipe or a device.
  virtual bool regular() const = 0;
  // Reading to the end of a regular file that reported its size fails (-1,
  // the reason noted) when the file ended elsewhere or was cut, grown or
  // written to since it was opened: the bytes read are not one content.
  // The size the file reported at opening: a hint only. Some files report 0
  // and hold bytes (under /proc), others change while they are read.
  virtual uint64_t reported_size() const = 0;
  // Reads up to n bytes: the count, 0 at the end, -1 on failure.
  virtual int64_t Read(char* dst, uint64_t n) = 0;
  // The first `size` bytes mapped into memory, or null when the file cannot
  // be mapped; the caller then reads it.
  virtual std::unique_ptr<FileMapping> Map(uint64_t size) = 0;
};

// A new output for a target path, written beside the target without its name.
// The target's old content stays until PutInPlace replaces it in one step;
// destroying the object before then leaves no trace. One thread.
class OutputBody {
 public:
  virtual ~OutputBody() = default;
  // Appends n bytes; false on failure (a full disk, say).
  virtual bool Append(const char* data, size_t n) = 0;
  // Writes n bytes over written ones at offset. REQUIRES: offset + n is at
  // most what was written.
  virtual bool WriteAt(const char* data, size_t n, uint64_t offset) = 0;
  // Appends the rest of `in`, the system copying where it can. Gives the
  // bytes appended, or -1; then `read_failed` says whether reading failed
  // (otherwise writing did), and what was appended in this call may be cut
  // back with Truncate.
  virtual int64_t AppendFrom(ReadableFile& in, bool& read_failed) = 0;
  // The same for the next bytes of `in`, at most `limit` of them, so that a
  // long copy can go in steps: gives the bytes appended, 0 at the end of
  // `in`, or -1 as AppendFrom. REQUIRES: limit > 0. By default it reads.
  virtual int64_t AppendUpTo(ReadableFile& in, uint64_t limit, bool& read_failed);
  // Cuts the output back to its first `size` bytes; writing goes on there.
  virtual bool Truncate(uint64_t size) = 0;
  // Reads back n written bytes at offset.
  virtual bool ReadBack(char* dst, size_t n, uint64_t offset) = 0;
  // Makes sure that a power cut after PutInPlace cannot leave the target
  // with neither its old content nor the new: the written bytes reach the
  // disk first where an old file is replaced and the file system would not
  // keep that order by itself.
  virtual bool Flush() = 0;
  // Gives the output the target's name, replacing what was there.
  virtual bool PutInPlace() = 0;
};

// AppendFrom's plain way, for implementations: reads `in` to its end, or
// for `limit` bytes, in chunks and appends each to `out`. Same results as
// AppendFrom and AppendUpTo.
int64_t AppendByReading(OutputBody& out, ReadableFile& in, bool& read_failed,
                        uint64_t limit = UINT64_MAX);

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Null for an empty path, a missing file, a folder, a file without read
  // rights.
  virtual std::unique_ptr<ReadableFile> OpenForReading(const std::string& path) = 0;
  // A new output for target; null when it cannot be written: a missing or
  // read-only folder, a folder or device at the name, a file that may not be
  // written, or a link at the name that is not to be followed. A relative
  // target is taken from the current folder at this call.
  virtual std::unique_ptr<OutputBody> CreateOutput(const std::string& target) = 0;
  // Removes a file; a failure is ignored.
  virtual void Remove(const std::string& path) = 0;
  // How many outputs a job may keep unparked at once.
  virtual size_t HeldOutputLimit() = 0;
};

// The file system in use: the system's own unless a test put another in.
FileSystem& Files();
// The system's own file system.
FileSystem& SystemFiles();

// Puts `files` in use while the object lives; for tests.
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(FileSystem& files);
  ~ScopedFileSystem();
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  FileSystem* previous_;
};

// Removes every named temporary file of an output not yet put in place and
// refuses new ones from then on: the program is ending, maybe with jobs
// still running. Outputs without a name vanish with the process by
// themselves.
void RemoveUnfinishedOutputs();
// Lets outputs be made again after RemoveUnfinishedOutputs; for tests.
void ResumeOutputsForTesting();
// Makes the system's outputs named temporary files from the start, as on a
// file system without unnamed files; for tests. Windows has named ones only.
void UseNamedTemporaryFilesForTesting(bool named);
// Whether the system's outputs under way show in their folder under a
// temporary name, rather than having no name until they are put in place.
bool OutputsShowWhileWritten();

// Ends the program on the signals that end it by default and that a user,
// a pipeline or a timer may send (SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGALRM,
// SIGUSR1, ...) only after the temporary files are gone; a write past the
// file-size limit fails instead of ending the program. Call before any other
// thread starts.
void RemoveOutputsOnSignals();

}  // namespace quarnel

#endif  // QUARNEL_CORE_PLATFORM_FILE_SYSTEM_H_
