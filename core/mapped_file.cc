/*
 * Load maps a regular, non-empty file read-only and otherwise reads the whole input into read_.
 * view_ points into whichever of map_ or read_ holds the bytes, or is empty after Close or a
 * failed Load.
 */
#include "core/mapped_file.h"

#include "core/file_io.h"

namespace quarnel {

MappedFile::~MappedFile() { Close(); }

bool MappedFile::Load(const std::string& path) {
  Close();
  InputFile in;
  if (!in.Open(path)) return false;
  const uint64_t size = in.size();
  if (in.is_regular() && size > 0) {
    if (std::unique_ptr<FileMapping> map = in.file().Map(size)) {
      view_ = map->bytes();
      map_ = std::move(map);
      // A file that grows or changes from here on is found by changed().
      return true;
    }
  }
  // Reached for pipes, empty files and regular files the mapping refused; the input already opened
  // is read, not opened again.
  if (!read_.LoadFrom(in)) return false;
  view_ = read_.view();
  return true;
}

void MappedFile::Adopt(TextBuffer&& bytes) {
  Close();
  read_ = std::move(bytes);
  view_ = read_.view();
}

bool MappedFile::changed() const { return map_ != nullptr && map_->changed(); }

void MappedFile::Close() {
  map_.reset();
  read_ = TextBuffer();
  view_ = {};
}

}  // namespace quarnel
