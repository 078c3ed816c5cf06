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

#include <dirent.h>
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
#include <utility>

#include "core/failure_reason.h"
#include "core/platform/pending_outputs.h"
#include "core/platform/system.h"

namespace quarnel {

namespace {

// Notes the system's text for an errno value as the reason a file failed.
void NoteError(int error) { NoteFailure(std::strerror(error)); }

// An output's target: its folder, held open from the output's creation on,
// and its name in that folder. A later change of the current folder (the
// window's open-file dialog) cannot lose the output, and a target named from
// a current folder nested too deep for a whole path still works.
struct Place {
  int dir = -1;
  std::string leaf;

  Place() = default;
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
  Place(Place&& other) noexcept : dir(std::exchange(other.dir, -1)), leaf(std::move(other.leaf)) {}
  ~Place() {
    if (dir >= 0) ::close(dir);
  }

  // Finds path's folder; false with errno when it cannot be opened.
  bool Find(const std::string& path) {
    const int found = ::open(FolderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (found < 0) return false;
    if (dir >= 0) ::close(dir);
    dir = found;
    leaf = path.substr(FileNameStart(path));
    return true;
  }
  // The same for a link's content, which names a path from the link's folder.
  bool FindFrom(const std::string& path) {
    const int found = ::openat(dir, FolderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (found < 0) return false;
    ::close(dir);
    dir = found;
    leaf = path.substr(FileNameStart(path));
    return true;
  }
};

// The name part of a registered temporary name (`<folder>/.quarnel-<tag>.part`).
std::string LeafOf(const std::string& name) { return name.substr(FileNameStart(name)); }

// A named temporary file in dir, made by make(leaf) (a descriptor, or -1 with
// errno); -1 when the program is ending or make fails. `shown` is the
// folder's path as given, for the registry; the end of the program removes
// the file through dir.
template <typename Make>
int MakeNamedTemp(int dir, const std::string& shown, std::string& name, Make make) {
  return pending_outputs::MakeNamed(
      shown,
      [&](const std::string& candidate) {
        const int fd = make(LeafOf(candidate));
        return fd < 0 && errno == EEXIST ? pending_outputs::kNameTaken : fd;
      },
      name, {}, [dir](const std::string& made) { ::unlinkat(dir, LeafOf(made).c_str(), 0); });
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
bool MayFollowLink(int folder, const struct stat& link_st) {
  struct stat folder_st;
  if (::fstat(folder, &folder_st) != 0) return false;
  const bool sticky_world_writable =
      (folder_st.st_mode & S_ISVTX) != 0 && (folder_st.st_mode & S_IWOTH) != 0;
  if (!sticky_world_writable) return true;
  return link_st.st_uid == ::geteuid() || link_st.st_uid == folder_st.st_uid;
}

// ext4 in its usual modes writes a file's data out before it commits a
// rename that replaces another file, so such a rename needs no flush of our
// own; other file systems make no such promise. Read once per device (that
// of the folder, which holds the file) from the mount table.
bool KeepsDataBeforeReplacingRename(int folder, dev_t device_id) {
  static std::mutex mu;
  static std::map<dev_t, bool> known;
  std::lock_guard<std::mutex> lock(mu);
  if (auto it = known.find(device_id); it != known.end()) return it->second;
  struct statfs fs;
  struct stat st;
  if (::fstatfs(folder, &fs) != 0 || ::fstat(folder, &st) != 0 || st.st_dev != device_id) {
    return false;
  }
  if (fs.f_type != 0xEF53) {
    known[device_id] = false;
    return false;
  }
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
// in place, as a plain rewrite does, lets them go the same way. Small files'
// pages do not matter, and the calls would cost a run of many small pieces
// more than the pages.
constexpr off_t kDropPagesFrom = off_t{16} << 20;

void DropCachedPages(const Place& place) {
  const int fd = ::openat(place.dir, place.leaf.c_str(), O_RDONLY | O_CLOEXEC);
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
// first look past its new end (SIGBUS). Instead, a handler maps line ends
// ("\r\n" over and over) where the lost bytes were and marks the mapping
// changed. Line ends rather than zeros: every walk over the lines then finds
// one within a page of where the file now ends, so that no search for the
// end of a line runs on over what is gone, however often it starts there;
// the job sees the mark and drops what it made. The handler may only touch
// lock-free atomics, so the mappings it looks after sit in a fixed table; a
// file that finds it full is read instead of mapped.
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
// A memory file of kFillBytes bytes of CR LF pairs, mapped over lost bytes a
// stretch at a time; -1 when it could not be made (files are then read).
int g_line_ends = -1;
constexpr size_t kFillBytes = size_t{1} << 20;

void OnBusError(int sig, siginfo_t* info, void* context) {
  const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
  for (Watched& w : g_watched) {
    const uintptr_t end = w.end.load();
    if (at >= w.begin.load() && at < end) {
      // A page past the file's end has only such pages after it: line ends
      // from here, a stretch at a time so that one fault covers many pages.
      const uintptr_t page = at & ~(g_page - 1);
      const uintptr_t stop = (end + g_page - 1) & ~(g_page - 1);
      const size_t n = stop - page < kFillBytes ? stop - page : kFillBytes;
      void* const p = reinterpret_cast<void*>(page);
      if (::mmap(p, n, PROT_READ, MAP_FIXED | MAP_SHARED, g_line_ends, 0) != MAP_FAILED ||
          // Out of room for mappings: zeros, which merge into one.
          ::mmap(p, stop - page, PROT_READ, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) !=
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

// The line ends to map over lost bytes, then the handler; false when the
// line ends cannot be had.
bool InstallBusErrorHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0) g_page = static_cast<uintptr_t>(page);
    const int fd = ::memfd_create("quarnel-line-ends", MFD_CLOEXEC);
    if (fd < 0) return;
    void* fill = MAP_FAILED;
    if (::ftruncate(fd, kFillBytes) == 0) {
      fill = ::mmap(nullptr, kFillBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    if (fill == MAP_FAILED) {
      ::close(fd);
      return;
    }
    char* const bytes = static_cast<char*>(fill);
    for (size_t i = 0; i < kFillBytes; i += 2) {
      bytes[i] = '\r';
      bytes[i + 1] = '\n';
    }
    ::munmap(fill, kFillBytes);
    g_line_ends = fd;
    struct sigaction action = {};
    action.sa_sigaction = &OnBusError;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &g_previous);
  });
  return g_line_ends >= 0;
}

int ClaimWatch() {
  for (int i = 0; i < kWatched; ++i) {
    bool expected = false;
    if (g_watched[i].used.compare_exchange_strong(expected, true)) return i;
  }
  return -1;
}

// What a regular file looked like when it was opened; a file that no longer
// does changed while it was read.
struct Shape {
  uint64_t size = 0;
  struct timespec modified = {};

  static Shape Of(const struct stat& st) {
    return {static_cast<uint64_t>(st.st_size), st.st_mtim};
  }
  bool Same(const Shape& other) const {
    return size == other.size && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
  }
  // Whether the file at fd still looks like this.
  bool Still(int fd) const {
    struct stat st;
    return ::fstat(fd, &st) == 0 && Same(Of(st));
  }
};

class PosixMapping : public FileMapping {
 public:
  // fd: a descriptor of the file of its own, kept to look at the file again.
  PosixMapping(void* map, size_t size, int slot, int fd, Shape shape)
      : map_(map), size_(size), slot_(slot), fd_(fd), shape_(shape) {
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
    ::close(fd_);
  }
  std::string_view bytes() const override {
    return {static_cast<const char*>(map_), size_};
  }
  bool changed() const override {
    if (!g_watched[slot_].changed.load() && shape_.Still(fd_)) return false;
    NoteFailure(kChangedWhileRead);
    return true;
  }

 private:
  void* map_;
  size_t size_;
  int slot_;
  int fd_;
  Shape shape_;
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
  PosixReadable(int fd, bool regular, Shape shape)
      : fd_(fd), regular_(regular), shape_(shape) {}
  ~PosixReadable() override { ::close(fd_); }

  bool regular() const override { return regular_; }
  uint64_t reported_size() const override { return regular_ ? shape_.size : 0; }
  int fd() const { return fd_; }

  int64_t Read(char* dst, uint64_t n) override {
    for (;;) {
      const size_t chunk = n < (uint64_t{1} << 30) ? n : (size_t{1} << 30);
      const ssize_t r = ::read(fd_, dst, chunk);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) NoteError(errno);
      if (r > 0) Took(static_cast<uint64_t>(r));
      if (r == 0 && n > 0 && !EndIsTrue()) return -1;
      return r;
    }
  }

  // Counts bytes taken from the file by other means (an in-kernel copy).
  void Took(uint64_t n) { taken_ += n; }
  // At the end of the file: whether it is the end of the file as it was
  // opened. A file that reports its size and ends elsewhere, or has since
  // been cut, grown or written to, changed while it was read; the reason
  // is noted. A file that reports no size (under /proc) ends where it ends.
  bool EndIsTrue() const {
    if (!regular_ || shape_.size == 0) return true;
    if (taken_ == shape_.size && shape_.Still(fd_)) return true;
    NoteFailure(kChangedWhileRead);
    return false;
  }

  std::unique_ptr<FileMapping> Map(uint64_t size) override {
    if (!regular_ || size == 0 || size > SIZE_MAX) return nullptr;
    if (!InstallBusErrorHandler()) return nullptr;
    const int slot = ClaimWatch();
    if (slot < 0) return nullptr;
    const int own = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    void* map = own >= 0 ? MapAligned(fd_, static_cast<size_t>(size)) : nullptr;
    if (map == nullptr) {
      if (own >= 0) ::close(own);
      g_watched[slot].used.store(false);
      return nullptr;
    }
    return std::make_unique<PosixMapping>(map, static_cast<size_t>(size), slot, own, shape_);
  }

 private:
  int fd_;
  bool regular_;
  Shape shape_;
  uint64_t taken_ = 0;  // bytes read so far
};

// ---- writing ---------------------------------------------------------------

class PosixOutput : public OutputBody {
 public:
  // fd is an unnamed file in the target's folder when `name` is empty, else
  // the registered temporary file `name` there.
  // `device_id`: of the file replaced, when one is.
  PosixOutput(int fd, std::string name, Place target, std::string shown_folder, bool replaces,
              dev_t device_id)
      : fd_(fd),
        name_(std::move(name)),
        target_(std::move(target)),
        shown_folder_(std::move(shown_folder)),
        replaces_(replaces),
        device_id_(device_id) {}

  ~PosixOutput() override {
    if (fd_ >= 0) ::close(fd_);
    if (!name_.empty()) {
      ::unlinkat(target_.dir, LeafOf(name_).c_str(), 0);
      // Before the folder goes: the end of the program removes through it.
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

  bool WriteAt(const char* data, size_t n, uint64_t offset) override {
    if (!usable()) return false;
    while (n > 0) {
      const ssize_t w = ::pwrite(fd_, data, n, static_cast<off_t>(offset));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        NoteError(w < 0 ? errno : ENOSPC);
        return false;
      }
      data += w;
      n -= static_cast<size_t>(w);
      offset += static_cast<uint64_t>(w);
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
          posix_in->Took(static_cast<uint64_t>(n));
          appended += static_cast<uint64_t>(n);
          continue;
        }
        if (n == 0) {
          if (posix_in->EndIsTrue()) return static_cast<int64_t>(appended);
          read_failed = true;
          return -1;
        }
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
    while (n > 0) {
      const ssize_t r = ::pread(fd_, dst, n, static_cast<off_t>(offset));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        if (r < 0) NoteError(errno);
        return false;
      }
      dst += r;
      n -= static_cast<size_t>(r);
      offset += static_cast<uint64_t>(r);
    }
    return true;
  }

  // An old file is never lost to a power cut: where a rename that replaces
  // it does not by itself wait for the new data, the data goes to the disk
  // first. A new output is not flushed: the disk's time would double a run
  // that writes big or many outputs, and a power cut can then cost only the
  // new output (empty or cut short under its name until the system has
  // written it out), never anything that was there before.
  bool Flush() override {
    if (!replaces_ || KeepsDataBeforeReplacingRename(target_.dir, device_id_)) return true;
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
    const int dir = target_.dir;
    const char* const leaf = target_.leaf.c_str();
    if (name_.empty()) {
      // A file without a name gets one under the lock that the end of the
      // program takes, so that the end never misses it. Where no file is
      // replaced, the target's own name: no other name ever exists.
      const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
      if (!replaces_) {
        int linked = ECANCELED;  // unless linked: the program is ending
        pending_outputs::UnlessEnding([&] {
          linked = ::linkat(AT_FDCWD, proc.c_str(), dir, leaf, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
        });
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
      const int r = MakeNamedTemp(dir, shown_folder_, name_, [&](const std::string& hidden) {
        const int made = ::linkat(AT_FDCWD, proc.c_str(), dir, hidden.c_str(), AT_SYMLINK_FOLLOW);
        if (made < 0) {
          error = errno;
          return made;
        }
        // Over the target at once, the next call: a kill between the two is
        // the only way the hidden name can outlive the program, so nothing
        // may widen that moment.
        renamed = ::renameat(dir, hidden.c_str(), dir, leaf) == 0;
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
    if (::renameat(dir, LeafOf(name_).c_str(), dir, leaf) != 0) {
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
  std::string name_;  // registered, while there is a named file; else empty
  Place target_;
  std::string shown_folder_;
  bool replaces_;
  dev_t device_id_;
};

// The descriptors open now, counted up to `limit`.
uint64_t OpenDescriptors(uint64_t limit) {
  uint64_t open = 0;
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    while (const struct dirent* entry = ::readdir(fds)) {
      if (entry->d_name[0] != '.') ++open;
    }
    ::closedir(fds);
    return open > 0 ? open - 1 : 0;  // not the one that listed them
  }
  for (uint64_t fd = 0; fd < std::min<uint64_t>(limit, 4096); ++fd) {
    if (::fcntl(static_cast<int>(fd), F_GETFD) != -1) ++open;
  }
  return open;
}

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
    return std::make_unique<PosixReadable>(fd, regular, Shape::Of(st));
  }

  std::unique_ptr<OutputBody> CreateOutput(const std::string& target) override {
    if (target.empty()) {
      NoteError(ENOENT);
      return nullptr;
    }
    // The folder is held from here on: the window's open-file dialog may
    // change the current folder while a job runs, and the rename and the
    // clean-up at the end must still find the file.
    Place place;
    if (!place.Find(target)) {
      NoteError(errno);
      return nullptr;
    }
    if (place.leaf.empty()) {
      NoteError(EISDIR);
      return nullptr;
    }
    mode_t mode = 0666;  // narrowed by the umask at creation
    bool replaces = false;
    struct stat st;
    // Replace the file a link points to, not the link, where a plain open
    // would follow it; as many links deep as the system would go.
    int links = 0;
    int found;
    while ((found = ::fstatat(place.dir, place.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW)) == 0 &&
           S_ISLNK(st.st_mode)) {
      if (!MayFollowLink(place.dir, st)) {
        NoteError(EACCES);  // what the kernel's rule gives
        return nullptr;
      }
      std::string to(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
      const ssize_t n = ::readlinkat(place.dir, place.leaf.c_str(), to.data(), to.size());
      if (n < 0 || ++links > 40) {
        NoteError(n < 0 ? errno : ELOOP);
        return nullptr;
      }
      to.resize(static_cast<size_t>(n));
      if (!place.FindFrom(to)) {
        NoteError(errno);
        return nullptr;
      }
      if (place.leaf.empty()) {
        NoteError(EISDIR);
        return nullptr;
      }
    }
    dev_t device_id = 0;
    if (found == 0) {
      if (!S_ISREG(st.st_mode)) {  // a folder or a device
        if (S_ISDIR(st.st_mode)) {
          NoteError(EISDIR);
        } else {
          NoteFailure("not a regular file");
        }
        return nullptr;
      }
      // A file we may not write is not replaced behind its owner's back.
      if (::faccessat(place.dir, place.leaf.c_str(), W_OK, 0) != 0) {
        NoteError(errno);
        return nullptr;
      }
      mode = st.st_mode & 0777;
      replaces = true;
      device_id = st.st_dev;
      if (st.st_size >= kDropPagesFrom) DropCachedPages(place);
    } else if (errno != ENOENT || links > 0) {
      // A link to nothing is not followed into a new file.
      NoteError(errno);
      return nullptr;
    }
    if (pending_outputs::Ending()) {
      NoteError(ECANCELED);
      return nullptr;
    }

    int fd = -1;
    std::string name;
    if (unnamed_.load() && CanLinkUnnamed()) {
      fd = ::openat(place.dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
      // A read-only folder fails the same either way; EISDIR, EOPNOTSUPP or
      // EINVAL say this file system has no unnamed files.
      if (fd < 0 && (errno == EACCES || errno == ENOENT || errno == EROFS || errno == EMFILE ||
                     errno == ENFILE || errno == ENOSPC || errno == EDQUOT)) {
        NoteError(errno);
        return nullptr;
      }
    }
    const std::string shown = FolderOf(target);
    if (fd < 0) {
      int error = ECANCELED;  // unless a file is tried: the program is ending
      fd = MakeNamedTemp(place.dir, shown, name, [&](const std::string& leaf) {
        const int made =
            ::openat(place.dir, leaf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (made < 0) error = errno;
        return made;
      });
      if (fd < 0) {
        NoteError(error);
        return nullptr;
      }
    }
    if (replaces) (void)::fchmod(fd, mode);
    return std::make_unique<PosixOutput>(fd, std::move(name), std::move(place), shown, replaces,
                                         device_id);
  }

  void Remove(const std::string& path) override {
    if (!path.empty()) ::unlink(path.c_str());
  }

  size_t HeldOutputLimit() override {
    static const size_t limit = [] {
      // Many held outputs need many descriptors: take all the system allows.
      struct rlimit rl;
      if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return size_t{8};
      if (rl.rlim_cur < rl.rlim_max) {
        rlimit raised = rl;
        raised.rlim_cur = rl.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
      }
      const uint64_t cur = rl.rlim_cur == RLIM_INFINITY ? uint64_t{1} << 20 : rl.rlim_cur;
      const uint64_t open = OpenDescriptors(cur);
      const uint64_t free = cur > open ? cur - open : 0;
      // A reserve for the job's inputs, mappings and temporary files, other
      // jobs and the window; each output holds its file and its folder.
      const uint64_t reserve = std::clamp<uint64_t>(free / 4, 12, 512);
      return static_cast<size_t>(free > reserve ? (free - reserve) / 2 : 0);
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
    // A write past the file-size limit then fails with EFBIG ("File too
    // large"), reported with its file, instead of ending the program.
    ::signal(SIGXFSZ, SIG_IGN);
    // Every signal that ends a program by default and that a user, a
    // pipeline or a timer may send. A broken pipe that a write of this
    // program meets is not sent to the process: the write fails instead.
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
                          SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL, SIGPWR, SIGSTKFLT}) {
      sigaddset(&set, sig);
    }
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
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
