// MappedFile: a whole input file as one stretch of memory. A regular file is
// mapped read-only, so a job looks at the bytes where the system already
// keeps them instead of copying them into fresh memory; anything else (a
// pipe, a file that reports no size) is read to its end into a buffer.
//
// A mapped file that is cut short while it is mapped shows CR LF pairs in
// place of the missing bytes instead of ending the process; a job must check
// changed() after it used the bytes (and between passes over them) and
// report the file unreadable if it was. A file read into memory cannot
// change under the job: its reading fails instead.
//
// One object belongs to one thread at a time; the bytes may be read from any.
#ifndef QUARNEL_CORE_MAPPED_FILE_H_
#define QUARNEL_CORE_MAPPED_FILE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/platform/file_system.h"
#include "core/text_buffer.h"

namespace quarnel {

class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Replaces what the object held with the file's bytes. False for an empty
  // path, a missing or unreadable file, a folder, a failed read or no
  // memory; the object is then empty.
  bool Load(const std::string& path);
  // Holds bytes already read, such as the whole of a pipe.
  void Adopt(TextBuffer&& bytes);
  // Lets the bytes go.
  void Close();

  std::string_view view() const { return view_; }
  // Whether the mapped file was cut, grown or written to since it was
  // opened, the reason noted when it was.
  bool changed() const;

 private:
  std::string_view view_;
  std::unique_ptr<FileMapping> map_;  // when the file is mapped
  TextBuffer read_;      // the bytes, when the file was read
};

}  // namespace quarnel

#endif  // QUARNEL_CORE_MAPPED_FILE_H_
