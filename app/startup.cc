/*
 * Finds the running program's file and folder, detects a launcher by the program name's ".tmp"
 * ending and answers it through shared memory, and sets up and tears down the jobs' process-wide
 * state. FindProgramFile's result feeds EnterProgramFolder with its folder and LauncherHandshake
 * with its name. EndProgram releases that state, deletes job locks and unfinished outputs, and
 * flushes stdio before ending the process without unwinding.
 */
#include "app/startup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/file_io.h"
#include "core/platform/system.h"
#include "core/thread_services.h"
#include "jobs/dedup.h"

namespace quarnel {

std::optional<ProgramFile> FindProgramFile() {
  const std::optional<std::string> path = ProgramPath();
  if (!path) return std::nullopt;
  const size_t start = FileNameStart(*path);
  // A name that starts at offset 0 leaves no folder to split off, so the result is none.
  if (start == 0) return std::nullopt;
  return ProgramFile{FolderOf(*path), path->substr(start)};
}

bool EnterProgramFolder(const ProgramFile& program) { return EnterFolder(program.folder); }

bool StartedByLauncher(std::string_view program_name) {
  constexpr std::string_view kSuffix = ".tmp";
  if (program_name.size() < kSuffix.size()) return false;
  const std::string_view tail = program_name.substr(program_name.size() - kSuffix.size());
  // Only the name's capitals are lowered, ASCII only: "A.TMP" and "a.Tmp" match; a name under four
  // bytes never does.
  return std::equal(tail.begin(), tail.end(), kSuffix.begin(), [](char a, char b) {
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    return a == b;
  });
}

Handshake LauncherHandshake(std::string_view program_name, std::string_view mapping_name) {
  if (!StartedByLauncher(program_name)) return Handshake::kNotLaunched;
  return ClearLauncherMemory(mapping_name) ? Handshake::kSignalled : Handshake::kNoMapping;
}

void InitJobState() { InitDedupState(); }

void GlobalCleanup() {
  static std::once_flag once;
  // std::call_once makes every later call, from any thread, return without releasing a second
  // time.
  std::call_once(once, [] { ReleaseDedupState(); });
}

void EndProgram(int exit_code) {
  GlobalCleanup();
  DeleteAllJobLocks();
  RemoveUnfinishedOutputs();
  // All open output streams are flushed first, since _Exit need not flush them.
  std::fflush(nullptr);
  // Job threads are never joined: _Exit ends them wherever they are, with no
  // static destructors running under their feet.
  std::_Exit(exit_code);
}

}  // namespace quarnel
