#include "app/startup.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <mutex>

#include "core/file_io.h"
#include "core/thread_services.h"
#include "jobs/dedup.h"

namespace quarnel {

std::optional<ProgramFile> FindProgramFile() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return std::nullopt;
  path.resize(static_cast<size_t>(n));
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::nullopt;
  return ProgramFile{slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool EnterProgramFolder(const ProgramFile& program) {
  return ::chdir(program.folder.c_str()) == 0;
}

bool StartedByLauncher(std::string_view program_name) {
  constexpr std::string_view kSuffix = ".tmp";
  if (program_name.size() < kSuffix.size()) return false;
  const std::string_view tail = program_name.substr(program_name.size() - kSuffix.size());
  return std::equal(tail.begin(), tail.end(), kSuffix.begin(), [](char a, char b) {
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    return a == b;
  });
}

Handshake LauncherHandshake(std::string_view program_name, std::string_view mapping_name) {
  if (!StartedByLauncher(program_name)) return Handshake::kNotLaunched;
  const std::string name(mapping_name);
  const int fd = ::shm_open(name.c_str(), O_RDWR, 0);
  if (fd < 0) return Handshake::kNoMapping;
  struct stat st;
  void* view = MAP_FAILED;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    view = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE,
                  MAP_SHARED, fd, 0);
  }
  ::close(fd);
  if (view == MAP_FAILED) return Handshake::kNoMapping;
  // Never past the end of a mapping shorter than the three bytes.
  std::memset(view, 0, std::min<size_t>(3, static_cast<size_t>(st.st_size)));
  return Handshake::kSignalled;  // the view stays mapped until the end
}

void InitJobState() { InitDedupState(); }

void GlobalCleanup() {
  static std::once_flag once;
  std::call_once(once, [] { ReleaseDedupState(); });
}

void EndProgram(int exit_code) {
  GlobalCleanup();
  DeleteAllJobLocks();
  RemoveUnfinishedOutputs();
  std::fflush(nullptr);
  // Job threads are never joined: _Exit ends them wherever they are, with no
  // static destructors running under their feet.
  std::_Exit(exit_code);
}

}  // namespace quarnel
