#include "core/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <map>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <vector>

namespace quarnel {

namespace {

// Temporary files of outputs not yet committed, so that the end of the
// program can remove them.
std::mutex& PendingMutex() {
  static std::mutex m;
  return m;
}
std::set<std::string>& Pending() {
  static auto* s = new std::set<std::string>;  // never freed: used at exit
  return *s;
}

void AddPending(const std::string& path) {
  std::lock_guard<std::mutex> lock(PendingMutex());
  Pending().insert(path);
}
void DropPending(const std::string& path) {
  std::lock_guard<std::mutex> lock(PendingMutex());
  Pending().erase(path);
}

// Writes all of bytes, retrying short writes.
bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const size_t chunk = n < (size_t{1} << 30) ? n : (size_t{1} << 30);
    const ssize_t w = ::write(fd, p, chunk);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string RandomTag() {
  static std::atomic<uint64_t> counter{0};
  thread_local std::mt19937_64 gen{std::random_device{}() ^
                                   (counter.fetch_add(1) << 32)};
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string tag(8, '0');
  for (char& c : tag) c = kDigits[gen() % 36];
  return tag;
}

}  // namespace

// ---- InputFile -------------------------------------------------------------

InputFile::~InputFile() { Close(); }

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(other.fd_), regular_(other.regular_), size_(other.size_) {
  other.fd_ = -1;
}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    regular_ = other.regular_;
    size_ = other.size_;
    other.fd_ = -1;
  }
  return *this;
}

bool InputFile::Open(const std::string& path) {
  Close();
  if (path.empty()) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  regular_ = S_ISREG(st.st_mode);
  size_ = regular_ ? static_cast<uint64_t>(st.st_size) : 0;
  if (regular_) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  return true;
}

void InputFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  regular_ = false;
  size_ = 0;
}

int64_t InputFile::Read(char* dst, uint64_t n) {
  for (;;) {
    const size_t chunk = n < (uint64_t{1} << 30) ? n : (size_t{1} << 30);
    const ssize_t r = ::read(fd_, dst, chunk);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

// ---- OutputFile ------------------------------------------------------------

OutputFile::~OutputFile() { Abandon(); }

bool OutputFile::Open(const std::string& target) {
  Abandon();
  if (target.empty()) return false;
  // Resolved now: the window's open-file dialog may change the current
  // directory while a job runs, and the rename at Commit and the clean-up at
  // program end must still find the temporary file.
  std::string real_target = target;
  if (target.front() != '/') {
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) return false;
    real_target = std::string(cwd) + "/" + target;
    std::free(cwd);
  }
  mode_t mode = 0666;  // narrowed by the umask at creation
  bool keep_mode = false;
  struct stat st;
  if (::lstat(real_target.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      // Replace the file the link points to, not the link.
      char* resolved = ::realpath(real_target.c_str(), nullptr);
      if (resolved == nullptr) return false;
      real_target = resolved;
      std::free(resolved);
      if (::stat(real_target.c_str(), &st) != 0) return false;
    }
    if (!S_ISREG(st.st_mode)) return false;  // a folder or a device
    // A file we may not write is not replaced behind its owner's back.
    if (::access(real_target.c_str(), W_OK) != 0) return false;
    mode = st.st_mode & 0777;
    keep_mode = true;
  }

  const std::string folder = FolderOf(real_target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = folder + "/.quarnel-" + RandomTag() + ".part";
    const int fd =
        ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (keep_mode) (void)::fchmod(fd, mode);
    fd_ = fd;
    temp_ = std::move(temp);
    target_ = std::move(real_target);
    failed_ = false;
    written_ = 0;
    writeback_from_ = 0;
    AddPending(temp_);
    return true;
  }
  return false;
}

bool OutputFile::Write(std::string_view bytes) {
  if (fd_ < 0 || failed_) return false;
  if (!WriteAll(fd_, bytes.data(), bytes.size())) {
    failed_ = true;
    return false;
  }
  written_ += bytes.size();
  StartWriteback();
  return true;
}

void OutputFile::StartWriteback() {
  // Renaming over an existing file makes the file system write out the whole
  // new file at that moment. Starting the writeback as the data comes keeps
  // that last step short; nothing here waits for the disk.
  constexpr uint64_t kStep = uint64_t{8} << 20;
  if (written_ - writeback_from_ < kStep) return;
  (void)::sync_file_range(fd_, static_cast<off_t>(writeback_from_),
                          static_cast<off_t>(written_ - writeback_from_),
                          SYNC_FILE_RANGE_WRITE);
  writeback_from_ = written_;
}

bool OutputFile::Rewind(uint64_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0 ||
      ::lseek(fd_, static_cast<off_t>(size), SEEK_SET) < 0) {
    failed_ = true;
    return false;
  }
  written_ = size;
  if (writeback_from_ > size) writeback_from_ = size;
  return true;
}

bool OutputFile::CopyFrom(InputFile& in, bool& read_failed) {
  read_failed = false;
  if (fd_ < 0 || failed_ || !in.is_open()) return false;
  const uint64_t start = written_;

  // In-kernel copy first: no trip through user memory, and reflinks where the
  // file system has them.
  bool kernel_copy = in.is_regular();
  while (kernel_copy) {
    const ssize_t n = ::copy_file_range(in.fd(), nullptr, fd_, nullptr,
                                        size_t{1} << 30, 0);
    if (n > 0) {
      written_ += static_cast<uint64_t>(n);
      StartWriteback();
      continue;
    }
    if (n == 0) return true;
    if (errno == EINTR) continue;
    // Not supported here, or an error on one side: the plain loop below finds
    // out which side fails.
    kernel_copy = false;
  }

  constexpr size_t kChunk = size_t{4} << 20;
  std::unique_ptr<char[]> buf(new char[kChunk]);
  for (;;) {
    const int64_t r = in.Read(buf.get(), kChunk);
    if (r == 0) return true;
    if (r < 0) {
      read_failed = true;
      Rewind(start);
      return false;
    }
    if (!Write(std::string_view(buf.get(), static_cast<size_t>(r)))) {
      return false;
    }
  }
}

std::optional<char> OutputFile::LastByte() {
  if (fd_ < 0 || failed_ || written_ == 0) return std::nullopt;
  char c;
  if (::pread(fd_, &c, 1, static_cast<off_t>(written_ - 1)) != 1) {
    failed_ = true;
    return std::nullopt;
  }
  return c;
}

bool OutputFile::Commit() {
  if (fd_ < 0) return false;
  bool ok = !failed_;
  if (::close(fd_) != 0) ok = false;
  fd_ = -1;
  if (ok && ::rename(temp_.c_str(), target_.c_str()) != 0) ok = false;
  if (!ok) ::unlink(temp_.c_str());
  DropPending(temp_);
  temp_.clear();
  return ok;
}

void OutputFile::Abandon() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  ::unlink(temp_.c_str());
  DropPending(temp_);
  temp_.clear();
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes) {
  OutputFile out;
  return out.Open(path) && out.Write(bytes) && out.Commit();
}

namespace {

struct NumberedOutputs {
  std::mutex mu;
  int last = 0;
  std::map<int, std::shared_ptr<OutputFile>> open;
};

NumberedOutputs& Numbered() {
  static auto* n = new NumberedOutputs;  // never freed: used at exit
  return *n;
}

std::shared_ptr<OutputFile> FindNumbered(int file) {
  NumberedOutputs& n = Numbered();
  std::lock_guard<std::mutex> lock(n.mu);
  const auto it = n.open.find(file);
  return it == n.open.end() ? nullptr : it->second;
}

}  // namespace

void RemoveFile(const std::string& path) {
  if (!path.empty()) ::unlink(path.c_str());
}

int OpenOutputFile(const std::string& path) {
  auto out = std::make_shared<OutputFile>();
  if (!out->Open(path)) return 0;
  NumberedOutputs& n = Numbered();
  std::lock_guard<std::mutex> lock(n.mu);
  const int file = ++n.last;
  n.open.emplace(file, std::move(out));
  return file;
}

bool WriteOutputText(int file, std::string_view text) {
  const std::shared_ptr<OutputFile> out = FindNumbered(file);
  return out != nullptr && out->Write(text);
}

bool CloseOutputFile(int file) {
  std::shared_ptr<OutputFile> out;
  {
    NumberedOutputs& n = Numbered();
    std::lock_guard<std::mutex> lock(n.mu);
    const auto it = n.open.find(file);
    if (it == n.open.end()) return false;
    out = std::move(it->second);
    n.open.erase(it);
  }
  return out->Commit();
}

void RemoveUnfinishedOutputs() {
  std::lock_guard<std::mutex> lock(PendingMutex());
  for (const std::string& temp : Pending()) ::unlink(temp.c_str());
  Pending().clear();
}

}  // namespace quarnel
