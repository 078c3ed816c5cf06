// The system services of Linux and other POSIX systems.
#include "core/platform/system.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <fstream>
#include <thread>

#include "core/failure_reason.h"

namespace quarnel {

// Maps private anonymous memory; on failure it notes the out-of-memory reason and returns null.
// Large pages are asked for before anything touches the memory.
void* AllocateTable(size_t bytes) {
  // Fresh anonymous memory reads as zeros.
  void* table = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (table == MAP_FAILED) {
    NoteOutOfMemory();
    return nullptr;
  }
  PreferLargePages(table, bytes);
  return table;
}

void FreeTable(void* table, size_t bytes) {
  // munmap needs the size given to AllocateTable; a null table, as a failed allocation returns, is
  // skipped.
  if (table != nullptr) ::munmap(table, bytes);
}

void PreferLargePages(void* data, size_t bytes) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  // begin rounds the start up and end rounds the end down to 2 MB boundaries, e.g. data 0x1FF000
  // with bytes 0x500000 gives begin 0x200000 and end 0x600000, two whole stretches.
  const auto begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHuge - 1);
  // A range holding no whole 2 MB stretch leaves end <= begin, so nothing is asked.
  if (end > begin) {
    (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
}

const char* FindBytes(const char* hay, size_t n, const char* needle, size_t m) {
  return static_cast<const char*>(::memmem(hay, n, needle, m));
}

const char* FindLastByte(const char* p, char c, size_t n) {
  return static_cast<const char*>(::memrchr(p, static_cast<unsigned char>(c), n));
}

bool IsAbsolutePath(std::string_view path) { return !path.empty() && path.front() == '/'; }

size_t FileNameStart(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  // "/a/b" gives 3, "b" gives 0.
  return slash == std::string_view::npos ? 0 : slash + 1;
}

std::string FolderOf(std::string_view path) {
  const size_t start = FileNameStart(path);
  // start 1 means the only slash is the leading root, e.g. "/x"; otherwise "a/b/c" (start 4) gives
  // "a/b".
  if (start == 0) return ".";
  if (start == 1) return "/";
  return std::string(path.substr(0, start - 1));
}

std::optional<std::string> CurrentFolder() {
  // getcwd with a null buffer and size 0 allocates one of the needed size (glibc), hence the free.
  char* cwd = ::getcwd(nullptr, 0);
  if (cwd == nullptr) return std::nullopt;
  std::string folder(cwd);
  std::free(cwd);
  return folder;
}

bool EnterFolder(const std::string& folder) { return ::chdir(folder.c_str()) == 0; }

std::optional<std::string> ProgramPath() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  // readlink adds no terminator and cuts long targets silently, so a result filling all 4096 bytes
  // counts as possibly cut.
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return std::nullopt;
  path.resize(static_cast<size_t>(n));
  return path;
}

bool StartDetachedThread(std::function<void()> routine) {
  try {
    // std::thread throws std::system_error when no thread can be started.
    std::thread(std::move(routine)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

uint32_t TickCount() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // Summed in 64 bits, then cut to 32, which gives the wrap: 5 s and 250000000 ns give 5250.
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 +
                               static_cast<uint64_t>(ts.tv_nsec) / 1000000);
}

uint64_t PhysicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  // sysconf returns -1 when the value is unknown.
  if (pages <= 0 || page <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page);
}

uint64_t MemoryLimitLeft() {
  // The sizes the limits count, in pages: all that is mapped, and the data.
  uint64_t mapped = 0;
  uint64_t data = 0;
  {
    std::ifstream statm("/proc/self/statm");
    uint64_t skip;
    // statm's first field is the whole mapped size, its sixth the data and stack; if the read
    // fails, both count as 0.
    statm >> mapped >> skip >> skip >> skip >> skip >> data;
    if (!statm) mapped = data = 0;
  }
  const long page = ::sysconf(_SC_PAGESIZE);
  const uint64_t page_bytes = page > 0 ? static_cast<uint64_t>(page) : 4096;
  uint64_t left = UINT64_MAX;
  const auto apply = [&](int resource, uint64_t used_pages) {
    struct rlimit rl;
    if (::getrlimit(resource, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return;
    const uint64_t used = used_pages * page_bytes;
    // Usage at or above the limit leaves 0: a 1 GiB RLIMIT_AS with 200000 pages of 4096 bytes
    // mapped leaves 254541824.
    left = std::min<uint64_t>(left, rl.rlim_cur > used ? rl.rlim_cur - used : 0);
  };
  apply(RLIMIT_AS, mapped);
  apply(RLIMIT_DATA, data);
  return left;
}

std::optional<std::string> Utf8ToGbk(std::string_view text) {
  if (text.empty()) return std::string();
  iconv_t cd = ::iconv_open("GBK", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // A character never takes more bytes in GBK than in UTF-8.
  std::string out(text.size(), '\0');
  // iconv takes non-const char** but only reads the input.
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  char* to = out.data();
  size_t out_left = out.size();
  const size_t r = ::iconv(cd, &in, &in_left, &to, &out_left);
  ::iconv_close(cd);
  // Any input left unconverted also counts as failure.
  if (r == static_cast<size_t>(-1) || in_left != 0) return std::nullopt;
  // out_left is the unused room: 6 UTF-8 bytes of two Chinese characters become 4 GBK bytes,
  // leaving 2.
  out.resize(out.size() - out_left);
  return out;
}

// POSIX shared memory stands in for the launcher's named mapping; its names
// carry a leading slash.
bool ClearLauncherMemory(std::string_view name) {
  const std::string posix_name = "/" + std::string(name);
  const int fd = ::shm_open(posix_name.c_str(), O_RDWR, 0);
  // Without O_CREAT only memory that already exists opens.
  if (fd < 0) return false;
  struct stat st;
  void* view = MAP_FAILED;
  // Zero-size memory is not mapped, so it returns false.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    view = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED,
                  fd, 0);
  }
  ::close(fd);
  if (view == MAP_FAILED) return false;
  // Never past the end of memory shorter than the three bytes.
  std::memset(view, 0, std::min<size_t>(3, static_cast<size_t>(st.st_size)));
  return true;  // the view stays mapped until the end
}

}  // namespace quarnel
