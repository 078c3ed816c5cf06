#include "core/mapped_file.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/file_io.h"

namespace quarnel {

namespace {

// The mappings the fault handler looks after. A handler may only touch
// lock-free atomics, so this is a fixed table; a file that finds it full is
// read instead.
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

void InstallHandler() {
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

}  // namespace

MappedFile::~MappedFile() { Close(); }

bool MappedFile::Load(const std::string& path) {
  Close();
  InputFile in;
  if (!in.Open(path)) return false;
  const uint64_t size = in.size();
  if (in.is_regular() && size > 0) {
    InstallHandler();
    const int slot = ClaimWatch();
    if (slot >= 0) {
      if (std::unique_ptr<FileMapping> map = in.file().Map(size)) {
        const std::string_view bytes = map->bytes();
        Watched& w = g_watched[slot];
        w.changed.store(false);
        w.begin.store(reinterpret_cast<uintptr_t>(bytes.data()));
        w.end.store(reinterpret_cast<uintptr_t>(bytes.data()) + bytes.size());
        map_ = std::move(map);
        slot_ = slot;
        view_ = bytes;
        // A file may hold more than it reported (one that grew since): the
        // job takes it as it was when opened, which is what it mapped.
        return true;
      }
      g_watched[slot].used.store(false);
    }
  }
  if (!read_.LoadFrom(in)) return false;
  view_ = read_.view();
  return true;
}

bool MappedFile::changed() const { return slot_ >= 0 && g_watched[slot_].changed.load(); }

void MappedFile::Close() {
  if (map_ != nullptr) {
    Watched& w = g_watched[slot_];
    w.end.store(0);
    w.begin.store(0);
    map_.reset();
    w.changed.store(false);
    w.used.store(false);
  }
  slot_ = -1;
  read_ = TextBuffer();
  view_ = {};
}

}  // namespace quarnel
