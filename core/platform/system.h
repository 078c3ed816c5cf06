// What the jobs need from the system besides files: memory for big tables,
// byte searches the C library of every system does not have, paths, the
// current folder, the program's own file, a tick count, GBK, and the
// launcher's shared memory. One implementation per system sits beside this
// header (posix_system.cc, windows_system.cc); nothing outside this folder
// asks which system it runs on.
//
// Paths and texts are UTF-8 bytes on every system; the Windows side converts
// to UTF-16 at each system call, so that every file name works.
#ifndef QUARNEL_CORE_PLATFORM_SYSTEM_H_
#define QUARNEL_CORE_PLATFORM_SYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel {

// ---- memory ----------------------------------------------------------------

// `bytes` of fresh zeroed memory for a table that lookups reach at random, on
// 2 MB pages where the system gives them on request; null, the reason noted,
// when there is no memory. Give it back with FreeTable and the same size.
void* AllocateTable(size_t bytes);
void FreeTable(void* table, size_t bytes);
// Asks for 2 MB pages for the whole 2 MB stretches of [data, data + bytes),
// before they are first written; a refusal only costs speed.
void PreferLargePages(void* data, size_t bytes);

// ---- bytes -----------------------------------------------------------------

// The first occurrence of needle (m bytes, m > 0) in [hay, hay + n), or null.
const char* FindBytes(const char* hay, size_t n, const char* needle, size_t m);
// The last byte c in [p, p + n), or null.
const char* FindLastByte(const char* p, char c, size_t n);

// ---- paths and the program -------------------------------------------------

// Whether a path names its file without the current folder: "/x" on every
// system; on Windows also "C:\x", "C:/x", "\x" and "\\server\share\x".
bool IsAbsolutePath(std::string_view path);
// Where the file name starts: just past the last folder separator ("/", on
// Windows also "\" and a drive's ":"), 0 when there is none.
size_t FileNameStart(std::string_view path);
// The folder of a path: what precedes its file name, without the separator
// unless that is the root ("/", "C:\"); "." when the path names no folder.
std::string FolderOf(std::string_view path);
// The current folder, or nullopt when it cannot be told.
std::optional<std::string> CurrentFolder();
// Makes folder the current folder; false if it cannot be.
bool EnterFolder(const std::string& folder);
// The full path of the running program's own file.
std::optional<std::string> ProgramPath();

// Milliseconds from some fixed moment, wrapping at 2^32.
uint32_t TickCount();

// The machine's physical memory in bytes; 0 when the system does not say.
uint64_t PhysicalMemory();
// The memory the process may still take as its limits say (the address
// space and data limits, less what it holds now); UINT64_MAX where nothing
// limits it.
uint64_t MemoryLimitLeft();

// Runs routine on a new thread that nobody joins; false when no thread can
// be had (routine did not run).
bool StartDetachedThread(std::function<void()> routine);

// ---- text ------------------------------------------------------------------

// A UTF-8 text in GBK, or nullopt when it is not valid UTF-8 or holds a
// character GBK does not have.
std::optional<std::string> Utf8ToGbk(std::string_view text);

// ---- the launcher's shared memory ------------------------------------------

// Zeroes the first three bytes (fewer when it is shorter) of the named shared
// memory a launcher made and waits on, given by its name's bytes as the
// launcher wrote them (GBK). False when there is no such memory or it cannot
// be opened for writing. The memory stays mapped until the process ends.
bool ClearLauncherMemory(std::string_view name);

}  // namespace quarnel

#endif  // QUARNEL_CORE_PLATFORM_SYSTEM_H_
