// The file system of Linux and other POSIX systems.
//
// An output is written to a file without a name (O_TMPFILE) in its target's
// folder, so that no crash, kill or power cut can leave a temporary file
// behind; it gets a name only when it is put in place: linked at the target's
// name when there is no file there, else under a hidden name and at once
// renamed over the target. Where the folder's file system
// cannot make such files, the output is a hidden named file from the start,
// `.quarnel-<tag>.part`, removed on every failure, at the program's end and
// on the signals that end it.
#include "core/platform/file_system.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "core/failure_reason.h"
#include "core/platform/pending_outputs.h"
#include "core/platform/system.h"

namespace quarnel {

namespace {

// Notes the system's text for an errno value as the reason a file failed.
void NoteError(int error) { NoteFailure(std::strerror(error)); }

// Links `from` at `to` unless the program is ending; 0 or an errno value.
int LinkUnlessEnding(const std::string& from, const std::string& to) {
  int result = ECANCELED;
  pending_outputs::UnlessEnding([&] {
    result = ::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0
                 ? 0
                 : errno;
  });
  return result;
}

// A named temporary file in folder, made by make(name) (a descriptor, or -1
// with errno); -1 when the program is ending or make fails.
template <typename Make>
int MakeNamedTemp(const std::string& folder, std::string& name, Make make) {
  return pending_outputs::MakeNamed(
      folder,
      [&](const std::string& candidate) {
        const int fd = make(candidate);
        return fd < 0 && errno == EEXIST ? pending_outputs::kNameTaken : fd;
      },
      name);
}

// ---- helpers ---------------------------------------------------------------

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const size_t chunk = n < (size_t{1} << 30) ? n : (size_t{1} << 30);
    const ssize_t w = ::write(fd, p, chunk);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) {
      errno = ENOSPC;  // nothing taken: the disk has no room
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Whether the kernel's rule for links in sticky world-writable folders
// (protected_symlinks) lets a link be followed: outside such a folder, or
// when the link belongs to us or to the folder's owner. Applied whether or
// not the system has the rule switched on.
bool MayFollowLink(const std::string& link, const struct stat& link_st) {
  struct stat folder_st;
  if (::stat(FolderOf(link).c_str(), &folder_st) != 0) return false;
  const bool sticky_world_writable =
      (folder_st.st_mode & S_ISVTX) != 0 && (folder_st.st_mode & S_IWOTH) != 0;
  if (!sticky_world_writable) return true;
  return link_st.st_uid == ::geteuid() || link_st.st_uid == folder_st.st_uid;
}

// ext4 in its usual modes writes a file's data out before it commits a
// rename that replaces another file, so such a rename needs no flush of our
// own; other file systems make no such promise. Read once per device from the
// mount table.
bool KeepsDataBeforeReplacingRename(const std::string& folder) {
  struct statfs fs;
  if (::statfs(folder.c_str(), &fs) != 0 || fs.f_type != 0xEF53) return false;
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return false;
  static std::mutex mu;
  static std::map<dev_t, bool> known;
  std::lock_guard<std::mutex> lock(mu);
  if (auto it = known.find(st.st_dev); it != known.end()) return it->second;
  bool keeps = false;
  std::ifstream table("/proc/self/mountinfo");
  const std::string device =
      std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  for (std::string line; std::getline(table, line);) {
    // id parent major:minor root mountpoint options ... - type source options
    size_t a = line.find(' ');
    if (a == std::string::npos) continue;
    a = line.find(' ', a + 1);
    if (a == std::string::npos || line.compare(a + 1, device.size() + 1, device + " ") != 0) {
      continue;
    }
    const size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    const std::string rest = line.substr(dash + 3);
    keeps = rest.rfind("ext4 ", 0) == 0 && rest.find("noauto_da_alloc") == std::string::npos &&
            rest.find("data=writeback") == std::string::npos;
    break;
  }
  known[st.st_dev] = keeps;
  return keeps;
}

// The old file's pages in memory are of no more use once it is to be
// replaced; kept beside the new file's, they push the inputs out of memory (a
// 3.9 GB merge over an old output took three times as long). Emptying a file
// in place, as a plain rewrite does, lets them go the same way.
void DropCachedPages(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// Whether files without a name can be linked into a folder here: that needs
// /proc, which a chroot or a container may lack.
bool CanLinkUnnamed() {
  static const bool can = ::access("/proc/self/fd", X_OK) == 0;
  return can;
}

// ---- mapping ---------------------------------------------------------------

// A mapped file that shrinks while it is mapped would end the process at the
// first look past its new end (SIGBUS). Instead, a handler puts zeros in
// place of the missing bytes and marks the mapping changed. The handler may
// only touch lock-free atomics, so the mappings it looks after sit in a
// fixed table; a file that finds it full is read instead of mapped.
struct Watched {
  std::atomic<bool> used{false};
  std::atomic<uintptr_t> begin{0};
  std::atomic<uintptr_t> end{0};  // 0 while not watched
  std::atomic<bool> changed{false};
};
constexpr int kWatched = 64;
Watched g_watched[kWatched];
uintptr_t g_page = 4096;
struct sigaction g_previous;

void OnBusError(int sig, siginfo_t* info, void* context) {
  const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
  for (Watched& w : g_watched) {
    if (at >= w.begin.load() && at < w.end.load()) {
      // Zeros where the file's bytes were; the job sees the mark and
      // drops what it made of them.
      void* page = reinterpret_cast<void*>(at & ~(g_page - 1));
      if (::mmap(page, g_page, PROT_READ, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) !=
          MAP_FAILED) {
        w.changed.store(true);
        return;
      }
      break;
    }
  }
  // Not a watched mapping: what would have happened without this handler.
  if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
    g_previous.sa_sigaction(sig, info, context);
    return;
  }
  if ((g_previous.sa_flags & SA_SIGINFO) == 0 && g_previous.sa_handler != SIG_DFL &&
      g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(sig);
    return;
  }
  ::signal(sig, SIG_DFL);
  // A fault repeats on return and now ends the process; a signal that was
  // sent is sent again.
  if (info->si_code <= 0) ::raise(sig);
}

void InstallBusErrorHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0) g_page = static_cast<uintptr_t>(page);
    struct sigaction action = {};
    action.sa_sigaction = &OnBusError;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &g_previous);
  });
}

int ClaimWatch() {
  for (int i = 0; i < kWatched; ++i) {
    bool expected = false;
    if (g_watched[i].used.compare_exchange_strong(expected, true)) return i;
  }
  return -1;
}

class PosixMapping : public FileMapping {
 public:
  PosixMapping(void* map, size_t size, int slot) : map_(map), size_(size), slot_(slot) {
    Watched& w = g_watched[slot_];
    w.changed.store(false);
    w.begin.store(reinterpret_cast<uintptr_t>(map_));
    w.end.store(reinterpret_cast<uintptr_t>(map_) + size_);
  }
  ~PosixMapping() override {
    Watched& w = g_watched[slot_];
    w.end.store(0);
    w.begin.store(0);
    ::munmap(map_, size_);
    w.changed.store(false);
    w.used.store(false);
  }
  std::string_view bytes() const override {
    return {static_cast<const char*>(map_), size_};
  }
  bool changed() const override { return g_watched[slot_].changed.load(); }

 private:
  void* map_;
  size_t size_;
  int slot_;
};

// Maps the file at an address on a 2 MB boundary, so that the parts of it
// the system keeps in 2 MB pieces are mapped whole: a job that looks lines
// up at random then misses the address cache far less often. Asks for such
// pieces when the file is not yet in memory, and reads it all in.
void* MapAligned(int fd, size_t size) {
  constexpr size_t kHuge = size_t{2} << 20;
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t span = (size + page - 1) / page * page;
  void* area = ::mmap(nullptr, span + kHuge, PROT_NONE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (area == MAP_FAILED) return nullptr;
  const auto begin = reinterpret_cast<uintptr_t>(area);
  const uintptr_t at = (begin + kHuge - 1) & ~uintptr_t{kHuge - 1};
  void* map = ::mmap(reinterpret_cast<void*>(at), size, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0);
  if (map == MAP_FAILED) {
    ::munmap(area, span + kHuge);
    return nullptr;
  }
  if (at > begin) ::munmap(area, at - begin);
  const uintptr_t tail = at + span;
  const uintptr_t end = begin + span + kHuge;
  if (end > tail) ::munmap(reinterpret_cast<void*>(tail), end - tail);
  (void)::madvise(map, size, MADV_HUGEPAGE);
  // Everything at once, rather than a fault for every few pages later.
  (void)::madvise(map, size, MADV_POPULATE_READ);
  return map;
}

// ---- reading ---------------------------------------------------------------

class PosixReadable : public ReadableFile {
 public:
  PosixReadable(int fd, bool regular, uint64_t size) : fd_(fd), regular_(regular), size_(size) {}
  ~PosixReadable() override { ::close(fd_); }

  bool regular() const override { return regular_; }
  uint64_t reported_size() const override { return size_; }
  int fd() const { return fd_; }

  int64_t Read(char* dst, uint64_t n) override {
    for (;;) {
      const size_t chunk = n < (uint64_t{1} << 30) ? n : (size_t{1} << 30);
      const ssize_t r = ::read(fd_, dst, chunk);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) NoteError(errno);
      return r;
    }
  }

  std::unique_ptr<FileMapping> Map(uint64_t size) override {
    if (!regular_ || size == 0 || size > SIZE_MAX) return nullptr;
    InstallBusErrorHandler();
    const int slot = ClaimWatch();
    if (slot < 0) return nullptr;
    void* map = MapAligned(fd_, static_cast<size_t>(size));
    if (map == nullptr) {
      g_watched[slot].used.store(false);
      return nullptr;
    }
    return std::make_unique<PosixMapping>(map, static_cast<size_t>(size), slot);
  }

 private:
  int fd_;
  bool regular_;
  uint64_t size_;
};

// ---- writing ---------------------------------------------------------------

class PosixOutput : public OutputBody {
 public:
  // fd is an unnamed file in the target's folder when `name` is empty, else
  // the named temporary file `name`.
  PosixOutput(int fd, std::string name, std::string target, bool replaces)
      : fd_(fd), name_(std::move(name)), target_(std::move(target)), replaces_(replaces) {}

  ~PosixOutput() override {
    if (fd_ >= 0) ::close(fd_);
    if (!name_.empty()) {
      ::unlink(name_.c_str());
      pending_outputs::Forget(name_);
    }
  }

  bool Append(const char* data, size_t n) override {
    if (!usable()) return false;
    if (!WriteAll(fd_, data, n)) {
      NoteError(errno);
      return false;
    }
    return true;
  }

  int64_t AppendFrom(ReadableFile& in, bool& read_failed) override {
    return AppendUpTo(in, UINT64_MAX, read_failed);
  }

  int64_t AppendUpTo(ReadableFile& in, uint64_t limit, bool& read_failed) override {
    read_failed = false;
    if (!usable()) return -1;
    uint64_t appended = 0;
    // In-kernel copy first: no trip through user memory, and shared blocks
    // where the file system has them.
    if (auto* posix_in = dynamic_cast<PosixReadable*>(&in); posix_in && posix_in->regular()) {
      while (appended < limit) {
        const uint64_t left = limit - appended;
        const size_t most = left < (uint64_t{1} << 30) ? static_cast<size_t>(left) : size_t{1} << 30;
        const ssize_t n = ::copy_file_range(posix_in->fd(), nullptr, fd_, nullptr, most, 0);
        if (n > 0) {
          appended += static_cast<uint64_t>(n);
          continue;
        }
        if (n == 0) return static_cast<int64_t>(appended);
        if (errno == EINTR) continue;
        // Not supported here, or a failure on one side: the plain way
        // finds out which.
        break;
      }
      if (appended == limit) return static_cast<int64_t>(appended);
    }
    const int64_t rest = AppendByReading(*this, in, read_failed, limit - appended);
    return rest < 0 ? -1 : static_cast<int64_t>(appended) + rest;
  }

  bool Truncate(uint64_t size) override {
    if (!usable()) return false;
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0 ||
        ::lseek(fd_, static_cast<off_t>(size), SEEK_SET) < 0) {
      NoteError(errno);
      return false;
    }
    return true;
  }

  bool ReadBack(char* dst, size_t n, uint64_t offset) override {
    if (!usable()) return false;
    const ssize_t r = ::pread(fd_, dst, n, static_cast<off_t>(offset));
    if (r < 0) NoteError(errno);
    return r == static_cast<ssize_t>(n);
  }

  // An old file is never lost to a power cut: where a rename that replaces
  // it does not by itself wait for the new data, the data goes to the disk
  // first. A new output is not flushed: the disk's time would double a run
  // that writes big or many outputs, and a power cut can then cost only the
  // new output (empty or cut short under its name until the system has
  // written it out), never anything that was there before.
  bool Flush() override {
    if (!replaces_ || KeepsDataBeforeReplacingRename(FolderOf(target_))) return true;
    if (!usable()) return false;
    for (;;) {
      if (::fdatasync(fd_) == 0) return true;
      if (errno != EINTR) {
        NoteError(errno);
        return false;
      }
    }
  }

  bool PutInPlace() override {
    if (name_.empty()) {
      // A file without a name gets one under the lock that the end of the
      // program takes, so that the end never misses it. Where no file is
      // replaced, the target's own name: no other name ever exists.
      const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
      if (!replaces_) {
        const int linked = LinkUnlessEnding(proc, target_);
        if (linked == 0) {
          const bool closed = ::close(fd_) == 0;
          fd_ = -1;
          return closed;
        }
        if (linked != EEXIST) {
          NoteError(linked);
          return false;
        }
      }
      int error = ECANCELED;  // unless a link is tried: the program is ending
      bool renamed = false;
      const int r = MakeNamedTemp(FolderOf(target_), name_, [&](const std::string& candidate) {
        const int made =
            ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW);
        if (made < 0) {
          error = errno;
          return made;
        }
        // Over the target at once, the next call: a kill between the two is
        // the only way the hidden name can outlive the program, so nothing
        // may widen that moment.
        renamed = ::rename(candidate.c_str(), target_.c_str()) == 0;
        if (!renamed) error = errno;
        return made;
      });
      if (r < 0) {
        NoteError(error);
        return false;
      }
      if (renamed) {
        pending_outputs::Forget(name_);
        name_.clear();
        const bool closed = ::close(fd_) == 0;
        fd_ = -1;
        return closed;
      }
      NoteError(error);
      // The hidden name stays registered and goes with the object.
      ::close(fd_);
      fd_ = -1;
      return false;
    }
    if (fd_ >= 0 && ::close(fd_) != 0) {
      NoteError(errno);
      fd_ = -1;
      return false;
    }
    fd_ = -1;
    if (::rename(name_.c_str(), target_.c_str()) != 0) {
      NoteError(errno);
      return false;
    }
    pending_outputs::Forget(name_);
    name_.clear();
    return true;
  }

 private:
  // Not after PutInPlace.
  bool usable() const { return fd_ >= 0; }

  int fd_;
  std::string name_;  // empty while the file has no name
  std::string target_;
  bool replaces_;
};

class PosixFileSystem : public FileSystem {
 public:
  std::unique_ptr<ReadableFile> OpenForReading(const std::string& path) override {
    if (path.empty()) {
      NoteError(ENOENT);
      return nullptr;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      NoteError(errno);
      return nullptr;
    }
    struct stat st;
    const int error = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (error != 0) {
      NoteError(error);
      ::close(fd);
      return nullptr;
    }
    const bool regular = S_ISREG(st.st_mode);
    if (regular) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::make_unique<PosixReadable>(fd, regular,
                                           regular ? static_cast<uint64_t>(st.st_size) : 0);
  }

  std::unique_ptr<OutputBody> CreateOutput(const std::string& target) override {
    if (target.empty()) {
      NoteError(ENOENT);
      return nullptr;
    }
    // Resolved now: the window's open-file dialog may change the current
    // folder while a job runs, and the rename and the clean-up at the end
    // must still find the file.
    std::string real_target = target;
    if (!IsAbsolutePath(target)) {
      const std::optional<std::string> cwd = CurrentFolder();
      if (!cwd) {
        NoteError(errno);
        return nullptr;
      }
      real_target = *cwd + "/" + target;
    }
    mode_t mode = 0666;  // narrowed by the umask at creation
    bool replaces = false;
    struct stat st;
    if (::lstat(real_target.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) {
        // Replace the file the link points to, not the link, where a plain
        // open would follow it.
        if (!MayFollowLink(real_target, st)) {
          NoteError(EACCES);  // what the kernel's rule gives
          return nullptr;
        }
        char* resolved = ::realpath(real_target.c_str(), nullptr);
        if (resolved == nullptr) {
          NoteError(errno);
          return nullptr;
        }
        real_target = resolved;
        std::free(resolved);
        if (::stat(real_target.c_str(), &st) != 0) {
          NoteError(errno);
          return nullptr;
        }
      }
      if (!S_ISREG(st.st_mode)) {  // a folder or a device
        if (S_ISDIR(st.st_mode)) {
          NoteError(EISDIR);
        } else {
          NoteFailure("not a regular file");
        }
        return nullptr;
      }
      // A file we may not write is not replaced behind its owner's back.
      if (::access(real_target.c_str(), W_OK) != 0) {
        NoteError(errno);
        return nullptr;
      }
      mode = st.st_mode & 0777;
      replaces = true;
      DropCachedPages(real_target);
    }
    if (pending_outputs::Ending()) {
      NoteError(ECANCELED);
      return nullptr;
    }

    const std::string folder = FolderOf(real_target);
    int fd = -1;
    std::string name;
    if (unnamed_.load() && CanLinkUnnamed()) {
      fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
      // Missing or read-only folders fail the same either way; EISDIR,
      // EOPNOTSUPP or EINVAL say this file system has no unnamed files.
      if (fd < 0 && (errno == EACCES || errno == ENOENT || errno == EROFS)) {
        NoteError(errno);
        return nullptr;
      }
    }
    if (fd < 0) {
      int error = ECANCELED;  // unless a file is tried: the program is ending
      fd = MakeNamedTemp(folder, name, [&error](const std::string& candidate) {
        const int made = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (made < 0) error = errno;
        return made;
      });
      if (fd < 0) {
        NoteError(error);
        return nullptr;
      }
    }
    if (replaces) (void)::fchmod(fd, mode);
    return std::make_unique<PosixOutput>(fd, std::move(name), std::move(real_target), replaces);
  }

  void Remove(const std::string& path) override {
    if (!path.empty()) ::unlink(path.c_str());
  }

  size_t HeldOutputLimit() override {
    static const size_t limit = [] {
      // Many held outputs need many descriptors: take all the system allows.
      struct rlimit rl;
      if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return size_t{64};
      if (rl.rlim_cur < rl.rlim_max) {
        rlimit raised = rl;
        raised.rlim_cur = rl.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
      }
      const uint64_t cur = rl.rlim_cur == RLIM_INFINITY ? 1 << 20 : rl.rlim_cur;
      // Half, less a reserve, leaves room for other jobs and the window.
      return cur > 640 ? static_cast<size_t>((cur - 512) / 2) : size_t{64};
    }();
    return limit;
  }

  // Tests switch unnamed files off to try the named way on any file system.
  std::atomic<bool> unnamed_{true};
};

}  // namespace

FileSystem& SystemFiles() {
  static auto* files = new PosixFileSystem;  // never freed: used at exit
  return *files;
}

void UseNamedTemporaryFilesForTesting(bool named) {
  static_cast<PosixFileSystem&>(SystemFiles()).unnamed_.store(!named);
}

bool OutputsShowWhileWritten() {
  return !static_cast<PosixFileSystem&>(SystemFiles()).unnamed_.load() || !CanLinkUnnamed();
}

void RemoveOutputsOnSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    // Every thread started later inherits the mask, so only the waiting
    // thread below ever takes these signals, outside any handler.
    if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
    std::thread([set] {
      int sig = 0;
      while (::sigwait(&set, &sig) != 0) {
      }
      RemoveUnfinishedOutputs();
      // End as the signal would have ended us, for the caller's exit status.
      ::signal(sig, SIG_DFL);
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, sig);
      ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
      ::raise(sig);
      std::_Exit(128 + sig);
    }).detach();
  });
}

}  // namespace quarnel
