// What the systems' file systems share: the file system in use, and the
// registry of named temporary files that the end of the program removes.
#include "core/platform/file_system.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <random>

#include "core/platform/pending_outputs.h"

namespace quarnel {

namespace {

// The one registry, shared by all threads under mu; once closed is set, MakeNamed and UnlessEnding
// refuse work until ResumeOutputsForTesting clears it.
struct Pending {
  std::mutex mu;
  bool closed = false;
  // With what closes and what removes each.
  std::map<std::string, std::pair<std::function<void()>, std::function<void(const std::string&)>>>
      names;
};

Pending& Temps() {
  static auto* p = new Pending;  // never freed: used at exit
  return *p;
}

std::string RandomTag() {
  static std::atomic<uint64_t> counter{0};
  // Each thread seeds its own generator from the system's random source mixed with a per-thread
  // count in the high bits, so two threads drawing the same random value still get different tags.
  thread_local std::mt19937_64 gen{std::random_device{}() ^ (counter.fetch_add(1) << 32)};
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string tag(8, '0');
  for (char& c : tag) c = kDigits[gen() % 36];
  return tag;
}

std::atomic<FileSystem*> g_files{nullptr};

}  // namespace

namespace pending_outputs {

int MakeNamed(const std::string& folder, const std::function<int(const std::string&)>& make,
              std::string& name, std::function<void()> close,
              std::function<void(const std::string&)> remove) {
  Pending& p = Temps();
  std::lock_guard<std::mutex> lock(p.mu);
  if (p.closed) return -1;
  // Up to 100 random names are tried; only kNameTaken moves on to the next, any other negative
  // result from make is returned as it is, and 100 taken names give -1.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = folder + "/.quarnel-" + RandomTag() + ".part";
    const int r = make(candidate);
    if (r == kNameTaken) continue;
    if (r < 0) return r;
    name = std::move(candidate);
    // The lock is held from make to here, so RemoveUnfinishedOutputs cannot run between a file's
    // creation and its registration.
    p.names.emplace(name, std::make_pair(std::move(close), std::move(remove)));
    return r;
  }
  return -1;
}

void Forget(const std::string& name) {
  Pending& p = Temps();
  std::lock_guard<std::mutex> lock(p.mu);
  p.names.erase(name);
}

// step runs under the registry lock, so it either finishes before RemoveUnfinishedOutputs starts
// or does not run at all.
bool UnlessEnding(const std::function<void()>& step) {
  Pending& p = Temps();
  std::lock_guard<std::mutex> lock(p.mu);
  if (p.closed) return false;
  step();
  return true;
}

bool Ending() {
  Pending& p = Temps();
  std::lock_guard<std::mutex> lock(p.mu);
  return p.closed;
}

}  // namespace pending_outputs

int64_t AppendByReading(OutputBody& out, ReadableFile& in, bool& read_failed,
                        uint64_t limit) {
  read_failed = false;
  // The buffer is at most 4 MiB and never larger than limit; a limit of 0 gives an empty buffer,
  // the loop never runs and the result is 0.
  const size_t chunk = static_cast<size_t>(std::min<uint64_t>(size_t{4} << 20, limit));
  std::unique_ptr<char[]> buf(new char[chunk]);
  uint64_t appended = 0;
  while (appended < limit) {
    const int64_t r = in.Read(buf.get(), std::min<uint64_t>(chunk, limit - appended));
    if (r == 0) break;
    if (r < 0) {
      read_failed = true;
      return -1;
    }
    // A failed append returns -1 with read_failed still false, which tells it apart from a failed
    // read.
    if (!out.Append(buf.get(), static_cast<size_t>(r))) return -1;
    appended += static_cast<uint64_t>(r);
  }
  return static_cast<int64_t>(appended);
}

int64_t OutputBody::AppendUpTo(ReadableFile& in, uint64_t limit, bool& read_failed) {
  return AppendByReading(*this, in, read_failed, limit);
}

FileSystem& Files() {
  FileSystem* f = g_files.load(std::memory_order_acquire);
  return f != nullptr ? *f : SystemFiles();
}

// The replaced file system comes back when this object ends, so nested scopes must end in the
// reverse order of their creation.
ScopedFileSystem::ScopedFileSystem(FileSystem& files)
    : previous_(g_files.exchange(&files, std::memory_order_acq_rel)) {}

ScopedFileSystem::~ScopedFileSystem() { g_files.store(previous_, std::memory_order_release); }

void RemoveUnfinishedOutputs() {
  Pending& p = Temps();
  std::lock_guard<std::mutex> lock(p.mu);
  // Set under the same lock before the sweep, so no name can be registered once the removals
  // begin.
  p.closed = true;
  for (const auto& [name, ways] : p.names) {
    const auto& [close, remove] = ways;
    if (close) close();
    if (remove) {
      remove(name);
    } else {
      // A name registered without its own remove is deleted through the system's file system, not
      // through Files().
      SystemFiles().Remove(name);
    }
  }
  p.names.clear();
}

void ResumeOutputsForTesting() {
  Pending& p = Temps();
  std::lock_guard<std::mutex> lock(p.mu);
  p.closed = false;
}

}  // namespace quarnel
