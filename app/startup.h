// The program's start and end outside the window: the program file and its
// folder, the handshake with a launcher that started the program under a
// ".tmp" name, and the end of the process.
//
// Start-up steps run on the main thread before the window exists; EndProgram
// on the UI thread.
#ifndef QUARNEL_APP_STARTUP_H_
#define QUARNEL_APP_STARTUP_H_

#include <optional>
#include <string>
#include <string_view>

namespace quarnel {

struct ProgramFile {
  std::string folder;
  std::string name;  // without the folder
};

// The running program's own file.
std::optional<ProgramFile> FindProgramFile();

// Makes the program's folder the current directory; false if it cannot be.
bool EnterProgramFolder(const ProgramFile& program);

// The shared memory a launcher creates and waits on: "Duziz-UD" in GBK
// full-width letters, 16 bytes.
inline constexpr std::string_view kLauncherMappingName =
    "\xA3\xD3\xA3\xF5\xA3\xF0\xA3\xE5\xA3\xF2\xA3\xAD\xA3\xC5\xA3\xC3";

// True when the program file's name ends in ".tmp", in any letter case.
bool StartedByLauncher(std::string_view program_name);

enum class Handshake {
  kNotLaunched,  // the name does not end in ".tmp": nothing was done
  kNoMapping,    // no mapping, or one that cannot be mapped: nothing was done
  kSignalled,    // its first three bytes are now zero
};

// Tells a waiting launcher that the program runs by zeroing the first three
// bytes of its shared memory. The memory stays mapped until the process ends.
Handshake LauncherHandshake(std::string_view program_name,
                            std::string_view mapping_name = kLauncherMappingName);

// The process-wide state of the jobs gets its start-up values.
void InitJobState();
// Releases the process-wide state of the jobs, once however often it is
// called; safe while job threads still run, as they hold what they use.
void GlobalCleanup();

// Ends the process with exit_code at once, whatever job threads still run:
// GlobalCleanup, every job lock deleted, temporary files of unfinished
// outputs removed; nothing is joined.
[[noreturn]] void EndProgram(int exit_code);

}  // namespace quarnel

#endif  // QUARNEL_APP_STARTUP_H_
