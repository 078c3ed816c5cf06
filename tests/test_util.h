// Helpers shared by the tests: scratch folders, byte-exact file access and a
// way to run quarnel-cli.
#ifndef QUARNEL_TESTS_TEST_UTIL_H_
#define QUARNEL_TESTS_TEST_UTIL_H_

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/file_system.h"

namespace quarnel::testing {

// Every path here is UTF-8 bytes, as the jobs take them.

// The path of UTF-8 bytes, for std::filesystem: built from char8_t so that no
// system reads the bytes in a code page of its own.
std::filesystem::path FsPath(std::string_view utf8);

// A fresh folder under the system's temporary folder, removed with its
// content when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path()/name
  std::string File(std::string_view name) const;

 private:
  std::string path_;
};

// Makes a folder the current directory for the object's life.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path old_;
};

void WriteBytes(const std::string& path, std::string_view bytes);
std::string ReadBytes(const std::string& path);
bool Exists(const std::string& path);
// Creates a folder; false when that fails, also when something is there.
bool MakeDir(const std::string& path);
// Names in a folder, sorted, without . and ..
std::vector<std::string> ListDir(const std::string& dir);

struct CliRun {
  int exit_code;
  std::string stdout_text;
  std::string stderr_text;
};
// Runs the quarnel-cli that the QUARNEL_CLI environment variable names, with
// args in folder cwd; with its memory limited to address_limit bytes unless
// that is 0 (the address space where there is such a limit, else the memory
// the process may commit).
CliRun RunCli(const std::vector<std::string>& args, const std::string& cwd,
              uint64_t address_limit = 0);

// A file that gives its first half (at least one byte), then fails; it is
// never mapped, so that the jobs that map their input read it.
class HalfReadableFile : public ReadableFile {
 public:
  explicit HalfReadableFile(std::unique_ptr<ReadableFile> file)
      : file_(std::move(file)), left_(std::max<uint64_t>(1, file_->reported_size() / 2)) {}
  bool regular() const override { return file_->regular(); }
  uint64_t reported_size() const override { return file_->reported_size(); }
  int64_t Read(char* dst, uint64_t n) override {
    if (left_ == 0) return -1;
    const int64_t r = file_->Read(dst, std::min(n, left_));
    if (r > 0) left_ -= static_cast<uint64_t>(r);
    return r;
  }
  std::unique_ptr<FileMapping> Map(uint64_t) override { return nullptr; }

 private:
  std::unique_ptr<ReadableFile> file_;
  uint64_t left_;
};

// An output on a disk that fills: it takes at most `room` more bytes (shared
// by every output that holds the same counter, counted down as they write),
// and with fail_read_back nothing written can be read back.
class LimitedRoomBody : public OutputBody {
 public:
  LimitedRoomBody(std::unique_ptr<OutputBody> body, uint64_t& room, bool fail_read_back = false)
      : body_(std::move(body)), room_(room), fail_read_back_(fail_read_back) {}
  bool Append(const char* data, size_t n) override {
    if (n > room_) return false;
    room_ -= n;
    return body_->Append(data, n);
  }
  bool WriteAt(const char* data, size_t n, uint64_t offset) override {
    return body_->WriteAt(data, n, offset);
  }
  int64_t AppendFrom(ReadableFile& in, bool& read_failed) override {
    return AppendByReading(*this, in, read_failed);
  }
  bool Truncate(uint64_t size) override { return body_->Truncate(size); }
  bool ReadBack(char* dst, size_t n, uint64_t offset) override {
    return !fail_read_back_ && body_->ReadBack(dst, n, offset);
  }
  bool Flush() override { return body_->Flush(); }
  bool PutInPlace() override { return body_->PutInPlace(); }

 private:
  std::unique_ptr<OutputBody> body_;
  uint64_t& room_;
  bool fail_read_back_;
};

// The system's file system, for a test that changes some part of it by
// overriding that part.
class SystemFilesBut : public FileSystem {
 public:
  std::unique_ptr<ReadableFile> OpenForReading(const std::string& path) override {
    return SystemFiles().OpenForReading(path);
  }
  std::unique_ptr<OutputBody> CreateOutput(const std::string& target) override {
    return SystemFiles().CreateOutput(target);
  }
  void Remove(const std::string& path) override { SystemFiles().Remove(path); }
  size_t HeldOutputLimit() override { return SystemFiles().HeldOutputLimit(); }
};

}  // namespace quarnel::testing

#endif  // QUARNEL_TESTS_TEST_UTIL_H_
