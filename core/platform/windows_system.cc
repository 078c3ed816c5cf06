// The system services of Windows.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/failure_reason.h"
#include "core/platform/system.h"
#include "core/platform/windows_text.h"

namespace quarnel {

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                      nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return std::string();
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

void* AllocateTable(size_t bytes) {
  // Committed pages read as zeros. Large pages need a privilege ordinary
  // users lack, so none are asked for.
  void* table = ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (table == nullptr) NoteOutOfMemory();
  return table;
}

void FreeTable(void* table, size_t) {
  if (table != nullptr) ::VirtualFree(table, 0, MEM_RELEASE);
}

void PreferLargePages(void*, size_t) {}

const char* FindBytes(const char* hay, size_t n, const char* needle, size_t m) {
  if (m == 0) return hay;
  if (m > n) return nullptr;
  const char* const last = hay + (n - m);
  const char first = needle[0];
  for (const char* p = hay; p <= last;) {
    const void* hit = std::memchr(p, first, static_cast<size_t>(last - p) + 1);
    if (hit == nullptr) return nullptr;
    const char* at = static_cast<const char*>(hit);
    if (std::memcmp(at + 1, needle + 1, m - 1) == 0) return at;
    p = at + 1;
  }
  return nullptr;
}

const char* FindLastByte(const char* p, char c, size_t n) {
  // Eight bytes at a time: a word with no byte c has no zero byte after the
  // exclusive or.
  const uint64_t ones = 0x0101010101010101ULL;
  const uint64_t pattern = ones * static_cast<unsigned char>(c);
  while (n >= 8) {
    uint64_t word;
    std::memcpy(&word, p + n - 8, 8);
    const uint64_t x = word ^ pattern;
    if (((x - ones) & ~x & (ones << 7)) != 0) break;
    n -= 8;
  }
  while (n > 0) {
    --n;
    if (p[n] == c) return p + n;
  }
  return nullptr;
}

namespace {
bool IsSeparator(char c) { return c == '/' || c == '\\'; }
bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// Length of a leading "C:", 0 without one.
size_t DrivePrefix(std::string_view path) {
  return path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':' ? 2 : 0;
}
}  // namespace

bool IsAbsolutePath(std::string_view path) {
  if (path.empty()) return false;
  if (IsSeparator(path[0])) return true;  // "\x", "/x", "\\server\share"
  return DrivePrefix(path) == 2 && path.size() > 2 && IsSeparator(path[2]);
}

size_t FileNameStart(std::string_view path) {
  const size_t sep = path.find_last_of("/\\");
  if (sep != std::string_view::npos) return sep + 1;
  return DrivePrefix(path);
}

std::string FolderOf(std::string_view path) {
  const size_t start = FileNameStart(path);
  const size_t drive = DrivePrefix(path);
  if (start == 0) return ".";
  if (start == drive) return std::string(path.substr(0, drive));  // "C:name"
  // Keep a root's separator: "/", "C:\".
  if (start - 1 == drive) return std::string(path.substr(0, start));
  return std::string(path.substr(0, start - 1));
}

std::optional<std::string> CurrentFolder() {
  const DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return std::nullopt;
  std::wstring folder(n, L'\0');
  const DWORD got = ::GetCurrentDirectoryW(n, folder.data());
  if (got == 0 || got >= n) return std::nullopt;
  folder.resize(got);
  return Narrow(folder);
}

bool EnterFolder(const std::string& folder) {
  return ::SetCurrentDirectoryW(Widen(folder).c_str()) != 0;
}

std::optional<std::string> ProgramPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return std::nullopt;
    if (n < path.size()) {
      path.resize(n);
      return Narrow(path);
    }
    if (path.size() >= 32768) return std::nullopt;
    path.resize(path.size() * 2);
  }
}

uint32_t TickCount() { return static_cast<uint32_t>(::GetTickCount64()); }

uint64_t PhysicalMemory() {
  MEMORYSTATUSEX status;
  status.dwLength = sizeof status;
  if (!::GlobalMemoryStatusEx(&status)) return 0;
  return status.ullTotalPhys;
}

// A job object's limit would be the one to look at; the program sets none.
uint64_t MemoryLimitLeft() { return UINT64_MAX; }

// A system thread rather than std::thread: a std::thread detached at once
// can be lost under mingw-w64's thread library, never running or faulting
// at its start (seen 1 in 5000 under load).
bool StartDetachedThread(std::function<void()> routine) {
  auto* job = new (std::nothrow) std::function<void()>(std::move(routine));
  if (job == nullptr) return false;
  HANDLE thread = ::CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        const std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(p));
        (*f)();
        return 0;
      },
      job, 0, nullptr);
  if (thread == nullptr) {
    delete job;
    return false;
  }
  ::CloseHandle(thread);
  return true;
}

std::optional<std::string> Utf8ToGbk(std::string_view text) {
  if (text.empty()) return std::string();
  const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                      static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        wide.data(), n);
  // Code page 936 is GBK. A character it lacks would become '?' silently:
  // ask whether the default character was used, and refuse then.
  BOOL used_default = FALSE;
  const int m = ::WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, wide.data(), n, nullptr, 0,
                                      nullptr, &used_default);
  if (m <= 0 || used_default) return std::nullopt;
  std::string out(static_cast<size_t>(m), '\0');
  ::WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, wide.data(), n, out.data(), m, nullptr,
                        &used_default);
  if (used_default) return std::nullopt;
  return out;
}

bool ClearLauncherMemory(std::string_view name) {
  // The launcher names its mapping in the ANSI code page (GBK on the
  // systems it runs on): the name's bytes go to the ANSI call as they are.
  const std::string ansi_name(name);
  HANDLE mapping = ::OpenFileMappingA(FILE_MAP_WRITE, FALSE, ansi_name.c_str());
  if (mapping == nullptr) return false;
  void* view = ::MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0);
  ::CloseHandle(mapping);  // the view keeps the memory
  if (view == nullptr) return false;
  MEMORY_BASIC_INFORMATION info;
  size_t size = 3;
  if (::VirtualQuery(view, &info, sizeof info) == sizeof info) {
    size = std::min<size_t>(3, info.RegionSize);
  }
  std::memset(view, 0, size);
  return true;  // the view stays mapped until the end
}

}  // namespace quarnel
