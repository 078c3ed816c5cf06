// The file system of Windows.
//
// An output is written to a file `.quarnel-<tag>.part` in its target's
// folder, marked for deletion from the start: if the process dies,
// the system removes the file when it closes the handle, so no crash or kill
// leaves it behind. Putting it in place takes the mark off and moves the file
// over the target in one step (MoveFileExW, replacing and writing through).
// Files are opened in binary and shared for reading, writing and deleting,
// so that an input never blocks another program's rename.
#include <windows.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/failure_reason.h"
#include "core/platform/file_system.h"
#include "core/platform/pending_outputs.h"
#include "core/platform/system.h"
#include "core/platform/windows_text.h"

namespace quarnel {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// ReadFile and WriteFile take 32-bit counts.
constexpr uint64_t kMaxChunk = uint64_t{1} << 30;

// Notes the reason for a system error code. The common ones in the words
// the POSIX systems use, so that the command line says the same everywhere;
// the rest as the system words them in English where it can.
void NoteError(DWORD error) {
  const char* text = nullptr;
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      text = "No such file or directory";
      break;
    case ERROR_ACCESS_DENIED:
      text = "Permission denied";
      break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      text = "Device or resource busy";
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      text = "No space left on device";
      break;
    case ERROR_WRITE_PROTECT:
      text = "Read-only file system";
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      text = "Cannot allocate memory";
      break;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
      text = "Invalid argument";
      break;
    case ERROR_FILENAME_EXCED_RANGE:
      text = "File name too long";
      break;
    case ERROR_TOO_MANY_OPEN_FILES:
      text = "Too many open files";
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      text = "File exists";
      break;
    case ERROR_DIRECTORY:
      text = "Not a directory";
      break;
    case ERROR_OPERATION_ABORTED:
      text = "Operation canceled";
      break;
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_IO_DEVICE:
      text = "Input/output error";
      break;
    default:
      break;
  }
  if (text != nullptr) {
    NoteFailure(text);
    return;
  }
  wchar_t buf[256];
  DWORD n = 0;
  for (const DWORD language : {DWORD{MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)}, DWORD{0}}) {
    n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                         error, language, buf, sizeof buf / sizeof buf[0], nullptr);
    if (n > 0) break;
  }
  // Without the full stop and line break the system ends its texts with.
  while (n > 0 && (buf[n - 1] == L'\r' || buf[n - 1] == L'\n' || buf[n - 1] == L' ' ||
                   buf[n - 1] == L'.')) {
    --n;
  }
  if (n == 0) {
    NoteFailure("system error " + std::to_string(error));
    return;
  }
  NoteFailure(Narrow(std::wstring_view(buf, n)));
}

void NoteLastError() { NoteError(::GetLastError()); }

bool WriteAll(HANDLE h, const char* p, size_t n) {
  while (n > 0) {
    const DWORD chunk = static_cast<DWORD>(n < kMaxChunk ? n : kMaxChunk);
    DWORD written = 0;
    if (!::WriteFile(h, p, chunk, &written, nullptr)) {
      NoteLastError();
      return false;
    }
    if (written == 0) {
      NoteError(ERROR_DISK_FULL);  // nothing taken: the disk has no room
      return false;
    }
    p += written;
    n -= written;
  }
  return true;
}

bool MarkForDeletion(HANDLE h, bool mark) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = mark ? TRUE : FALSE;
  return ::SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

// ---- mapping ---------------------------------------------------------------

// What a file looked like when it was opened: its size and when it was last
// written; a file that no longer does changed while it was read.
struct Shape {
  uint64_t size = 0;
  uint64_t written = 0;

  static std::optional<Shape> Of(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h, &info)) return std::nullopt;
    return Shape{(static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                 (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                     info.ftLastWriteTime.dwLowDateTime};
  }
  bool Still(HANDLE h) const {
    const std::optional<Shape> now = Of(h);
    return now && now->size == size && now->written == written;
  }
};

// Windows refuses to cut short a file while a view of it exists, but another
// program may still write into it or make it longer: the mapping looks at
// the file again through a handle of its own.
class WindowsMapping : public FileMapping {
 public:
  WindowsMapping(const void* view, size_t size, HANDLE h, Shape shape)
      : view_(view), size_(size), h_(h), shape_(shape) {}
  ~WindowsMapping() override {
    ::UnmapViewOfFile(view_);
    ::CloseHandle(h_);
  }
  std::string_view bytes() const override { return {static_cast<const char*>(view_), size_}; }
  bool changed() const override {
    if (shape_.Still(h_)) return false;
    NoteFailure(kChangedWhileRead);
    return true;
  }

 private:
  const void* view_;
  size_t size_;
  HANDLE h_;
  Shape shape_;
};

// ---- reading ---------------------------------------------------------------

class WindowsReadable : public ReadableFile {
 public:
  WindowsReadable(HANDLE h, bool regular, Shape shape) : h_(h), regular_(regular), shape_(shape) {}
  ~WindowsReadable() override { ::CloseHandle(h_); }

  bool regular() const override { return regular_; }
  uint64_t reported_size() const override { return regular_ ? shape_.size : 0; }

  int64_t Read(char* dst, uint64_t n) override {
    const DWORD chunk = static_cast<DWORD>(n < kMaxChunk ? n : kMaxChunk);
    DWORD got = 0;
    if (!::ReadFile(h_, dst, chunk, &got, nullptr)) {
      // A pipe whose writer closed has simply ended.
      const DWORD error = ::GetLastError();
      if (error == ERROR_BROKEN_PIPE) return 0;
      NoteError(error);
      return -1;
    }
    taken_ += got;
    // The end of a file that reported its size must be the end it had.
    if (got == 0 && n > 0 && regular_ && shape_.size > 0 &&
        (taken_ != shape_.size || !shape_.Still(h_))) {
      NoteFailure(kChangedWhileRead);
      return -1;
    }
    return got;
  }

  std::unique_ptr<FileMapping> Map(uint64_t size) override {
    if (!regular_ || size == 0 || size > SIZE_MAX) return nullptr;
    HANDLE own = INVALID_HANDLE_VALUE;
    const HANDLE process = ::GetCurrentProcess();
    if (!::DuplicateHandle(process, h_, process, &own, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
      return nullptr;
    }
    HANDLE mapping = ::CreateFileMappingW(h_, nullptr, PAGE_READONLY, 0, 0, nullptr);
    const void* view =
        mapping == nullptr
            ? nullptr
            : ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size));
    if (mapping != nullptr) ::CloseHandle(mapping);  // the view keeps it
    if (view == nullptr) {
      ::CloseHandle(own);
      return nullptr;
    }
    return std::make_unique<WindowsMapping>(view, static_cast<size_t>(size), own, shape_);
  }

 private:
  HANDLE h_;
  bool regular_;
  Shape shape_;
  uint64_t taken_ = 0;  // bytes read so far
};

// ---- writing ---------------------------------------------------------------

// An output's handle, shared with the end of the program, which closes it so
// that the marked file goes at once (a name stays while a handle is open).
// The lock keeps the end from closing it under a write.
struct OutputHandle {
  std::mutex mu;
  HANDLE h = INVALID_HANDLE_VALUE;

  void Close() {
    std::lock_guard<std::mutex> lock(mu);
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
  }
};

class WindowsOutput : public OutputBody {
 public:
  WindowsOutput(std::shared_ptr<OutputHandle> handle, std::string name, std::string target,
                bool replaces)
      : handle_(std::move(handle)),
        name_(std::move(name)),
        target_(std::move(target)),
        replaces_(replaces) {}

  ~WindowsOutput() override {
    // Marked for deletion: closing removes it.
    handle_->Close();
    if (!name_.empty()) {
      ::DeleteFileW(Widen(name_).c_str());
      pending_outputs::Forget(name_);
    }
  }

  bool Append(const char* data, size_t n) override {
    std::lock_guard<std::mutex> lock(handle_->mu);
    return usable() && WriteAll(h(), data, n);
  }

  bool WriteAt(const char* data, size_t n, uint64_t offset) override {
    return AtOffset(n, offset, [&](DWORD chunk, OVERLAPPED* at, DWORD* done) {
      const bool ok = ::WriteFile(h(), data, chunk, done, at) != 0;
      data += chunk;
      return ok;
    });
  }

  int64_t AppendFrom(ReadableFile& in, bool& read_failed) override {
    return AppendByReading(*this, in, read_failed);
  }

  bool Truncate(uint64_t size) override {
    std::lock_guard<std::mutex> lock(handle_->mu);
    if (!usable()) return false;
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    if (::SetFilePointerEx(h(), at, nullptr, FILE_BEGIN) && ::SetEndOfFile(h())) return true;
    NoteLastError();
    return false;
  }

  bool ReadBack(char* dst, size_t n, uint64_t offset) override {
    return AtOffset(n, offset, [&](DWORD chunk, OVERLAPPED* at, DWORD* done) {
      const bool ok = ::ReadFile(h(), dst, chunk, done, at) != 0;
      dst += chunk;
      return ok;
    });
  }

  // n bytes at offset, a chunk at a time through io(chunk, at, &done), under
  // the handle's lock. An access at an offset moves the file pointer of a
  // synchronous handle: it goes back where appending goes on.
  template <typename Io>
  bool AtOffset(size_t n, uint64_t offset, Io io) {
    std::lock_guard<std::mutex> lock(handle_->mu);
    if (!usable()) return false;
    LARGE_INTEGER zero{}, here;
    if (!::SetFilePointerEx(h(), zero, &here, FILE_CURRENT)) {
      NoteLastError();
      return false;
    }
    bool ok = true;
    while (n > 0 && ok) {
      const DWORD chunk = static_cast<DWORD>(n < kMaxChunk ? n : kMaxChunk);
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(offset);
      at.OffsetHigh = static_cast<DWORD>(offset >> 32);
      DWORD done = 0;
      const bool went = io(chunk, &at, &done);
      if (!went) NoteLastError();
      ok = went && done == chunk;
      n -= chunk;
      offset += chunk;
    }
    return ::SetFilePointerEx(h(), here, nullptr, FILE_BEGIN) && ok;
  }

  // Only an output that replaces a file needs its data on the disk before
  // the move: nothing promises that order otherwise, and the old file must
  // not be lost to a power cut. New outputs are not flushed, as elsewhere.
  bool Flush() override {
    std::lock_guard<std::mutex> lock(handle_->mu);
    if (!replaces_) return usable();
    if (!usable()) return false;
    if (::FlushFileBuffers(h())) return true;
    NoteLastError();
    return false;
  }

  bool PutInPlace() override {
    bool moved = false;
    DWORD error = ERROR_OPERATION_ABORTED;  // the program is ending
    // Under the lock that the end of the program takes, so that the end
    // either removes the file or finds it in place.
    pending_outputs::UnlessEnding([&] {
      std::lock_guard<std::mutex> lock(handle_->mu);
      if (!usable()) return;
      if (!MarkForDeletion(h(), false)) {
        error = ::GetLastError();
        return;
      }
      const bool closed = ::CloseHandle(h()) != 0;
      if (!closed) error = ::GetLastError();
      handle_->h = INVALID_HANDLE_VALUE;
      moved = closed && ::MoveFileExW(Widen(name_).c_str(), Widen(target_).c_str(),
                                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
      if (closed && !moved) error = ::GetLastError();
    });
    if (!moved) {
      NoteError(error);
      return false;
    }
    pending_outputs::Forget(name_);
    name_.clear();
    return true;
  }

 private:
  // Under handle_->mu.
  HANDLE h() const { return handle_->h; }
  bool usable() const { return handle_->h != INVALID_HANDLE_VALUE; }

  std::shared_ptr<OutputHandle> handle_;
  std::string name_;  // the temporary file, until it is in place
  std::string target_;
  bool replaces_;
};

class WindowsFileSystem : public FileSystem {
 public:
  std::unique_ptr<ReadableFile> OpenForReading(const std::string& path) override {
    if (path.empty()) {
      NoteError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open.
    const std::wstring wide = Widen(path);
    HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      // A folder refuses with "access denied": say what it is instead.
      const DWORD attributes = ::GetFileAttributesW(wide.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        NoteFailure("Is a directory");
      } else {
        NoteError(error);
      }
      return nullptr;
    }
    const bool regular = ::GetFileType(h) == FILE_TYPE_DISK;
    std::optional<Shape> shape = Shape{0, 0};
    if (regular) shape = Shape::Of(h);
    if (!shape) {
      NoteLastError();
      ::CloseHandle(h);
      return nullptr;
    }
    return std::make_unique<WindowsReadable>(h, regular, *shape);
  }

  std::unique_ptr<OutputBody> CreateOutput(const std::string& target) override {
    if (target.empty()) {
      NoteError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    // Resolved now: the window's open-file dialog may change the current
    // folder while a job runs.
    const std::wstring wide = Widen(target);
    const DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) {
      NoteLastError();
      return nullptr;
    }
    std::wstring full(n, L'\0');
    const DWORD got = ::GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    if (got == 0 || got >= n) {
      NoteLastError();
      return nullptr;
    }
    full.resize(got);
    const std::string real_target = Narrow(full);

    bool replaces = false;
    const DWORD attributes = ::GetFileAttributesW(full.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      // A folder is not replaced, nor a file its owner made read-only.
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        NoteFailure("Is a directory");
        return nullptr;
      }
      if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        NoteError(ERROR_ACCESS_DENIED);
        return nullptr;
      }
      replaces = true;
    }

    auto handle = std::make_shared<OutputHandle>();
    std::string name;
    DWORD create_error = ERROR_OPERATION_ABORTED;  // unless a file is tried: the program is ending
    const int made = pending_outputs::MakeNamed(
        FolderOf(real_target),
        [&](const std::string& candidate) {
          HANDLE h = ::CreateFileW(Widen(candidate).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                            FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
          if (h != INVALID_HANDLE_VALUE) {
            // Under the registry's lock, before the end can look at it.
            handle->h = h;
            return 0;
          }
          const DWORD error = ::GetLastError();
          create_error = error;
          return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS
                     ? pending_outputs::kNameTaken
                     : -1;
        },
        name, [handle] { handle->Close(); });
    if (made < 0) {
      NoteError(create_error);
      return nullptr;
    }
    {
      // Where the file system cannot mark it, the file is still removed on
      // every failure, at the program's end and on Ctrl+C.
      std::lock_guard<std::mutex> lock(handle->mu);
      if (handle->h != INVALID_HANDLE_VALUE) (void)MarkForDeletion(handle->h, true);
    }
    return std::make_unique<WindowsOutput>(handle, std::move(name), real_target, replaces);
  }

  void Remove(const std::string& path) override {
    if (!path.empty()) ::DeleteFileW(Widen(path).c_str());
  }

  // Handles are not the scarce resource descriptors are elsewhere.
  size_t HeldOutputLimit() override { return 4096; }
};

}  // namespace

FileSystem& SystemFiles() {
  static auto* files = new WindowsFileSystem;  // never freed: used at exit
  return *files;
}

// Every output is a named file here.
void UseNamedTemporaryFilesForTesting(bool) {}
bool OutputsShowWhileWritten() { return true; }

void RemoveOutputsOnSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Ctrl+C, Ctrl+Break and a closed console window: remove the temporary
    // files, then let the system end the process as it would have.
    ::SetConsoleCtrlHandler(
        [](DWORD) -> BOOL {
          RemoveUnfinishedOutputs();
          return FALSE;
        },
        TRUE);
  });
}

}  // namespace quarnel
