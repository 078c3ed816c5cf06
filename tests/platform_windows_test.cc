// Paths as Windows reads them, and what only Windows has: the launcher's
// named mapping through the real system call, and outputs that vanish when
// their process is killed.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/startup.h"
#include "core/mapped_file.h"
#include "core/platform/system.h"
#include "core/platform/windows_text.h"
#include "core/text.h"
#include "tests/test_util.h"

namespace quarnel {
namespace {

using testing::TempDir;

struct PathCase {
  const char* path;
  bool absolute;
  size_t name_start;
  const char* folder;
};

TEST(PlatformWindowsTest, Paths) {
  const PathCase cases[] = {
      {"Z:\\data\\B.txt", true, 8, "Z:\\data"},
      {"Z:/data/B.txt", true, 8, "Z:/data"},
      {"C:\\B.txt", true, 3, "C:\\"},
      {"C:B.txt", false, 2, "C:"},
      {"\\data\\B.txt", true, 6, "\\data"},
      {"/data/B.txt", true, 6, "/data"},
      {"\\\\server\\share\\B.txt", true, 15, "\\\\server\\share"},
      {"in\\B.txt", false, 3, "in"},
      {"in/sub\\B.txt", false, 7, "in/sub"},
      {"B.txt", false, 0, "."},
      {"", false, 0, "."},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(IsAbsolutePath(c.path), c.absolute) << c.path;
    EXPECT_EQ(FileNameStart(c.path), c.name_start) << c.path;
    EXPECT_EQ(FolderOf(c.path), c.folder) << c.path;
  }
  // Outputs are named after the file name only, whichever separator led to
  // it.
  EXPECT_EQ(DeriveOutputPath("Z:\\a.b\\B", "(x).txt"), "Z:\\a.b\\B(x).txt");
  EXPECT_EQ(DeriveOutputPath("Z:\\d\\B.txt", "(x).txt"), "Z:\\d\\B(x).txt");
}

// A mapping made the way a launcher makes it: by name, in the ANSI code
// page, filled with one byte.
class NamedMapping {
 public:
  NamedMapping(std::string_view name, DWORD size) {
    handle_ = ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size,
                                   std::string(name).c_str());
    existed_ = ::GetLastError() == ERROR_ALREADY_EXISTS;
    if (handle_ != nullptr) {
      view_ = static_cast<unsigned char*>(::MapViewOfFile(handle_, FILE_MAP_WRITE, 0, 0, 0));
      if (view_ != nullptr) std::memset(view_, 0xab, size);
    }
  }
  ~NamedMapping() {
    if (view_ != nullptr) ::UnmapViewOfFile(view_);
    if (handle_ != nullptr) ::CloseHandle(handle_);
  }
  bool ok() const { return view_ != nullptr && !existed_; }
  std::string Head(size_t n) const { return std::string(reinterpret_cast<char*>(view_), n); }

 private:
  HANDLE handle_ = nullptr;
  bool existed_ = false;
  unsigned char* view_ = nullptr;
};

TEST(PlatformWindowsTest, HandshakeClearsTheLaunchersMapping) {
  ASSERT_EQ(kLauncherMappingName.size(), 16u);
  NamedMapping mapping(kLauncherMappingName, 4096);
  ASSERT_TRUE(mapping.ok());
  EXPECT_EQ(LauncherHandshake("Quarnel.exe"), Handshake::kNotLaunched);
  EXPECT_EQ(mapping.Head(4), "\xab\xab\xab\xab");
  EXPECT_EQ(LauncherHandshake("Quarnel.TMP"), Handshake::kSignalled);
  EXPECT_EQ(mapping.Head(4), std::string("\0\0\0\xab", 4));
}

TEST(PlatformWindowsTest, HandshakeWithoutALauncher) {
  EXPECT_EQ(LauncherHandshake("q.tmp", "quarnel-test-no-such-mapping"), Handshake::kNoMapping);
}

TEST(PlatformWindowsTest, ProgramFileAndFolder) {
  const std::optional<ProgramFile> program = FindProgramFile();
  ASSERT_TRUE(program.has_value());
  EXPECT_EQ(program->name, "platform_windows_test.exe");
  TempDir elsewhere;
  testing::ScopedCwd cwd(elsewhere.path());
  ASSERT_TRUE(EnterProgramFolder(*program));
  EXPECT_EQ(std::filesystem::canonical(std::filesystem::current_path()),
            std::filesystem::canonical(testing::FsPath(program->folder)));
}

// Where POSIX needs a handler for a mapped file that shrinks, Windows
// refuses to cut the file short while the job's view of it exists.
TEST(PlatformWindowsTest, AMappedFileCannotBeCutShort) {
  TempDir dir;
  const std::string path = dir.File("B.txt");
  const std::string bytes(1 << 20, 'x');
  testing::WriteBytes(path, bytes);
  MappedFile file;
  ASSERT_TRUE(file.Load(path));
  HANDLE other = ::CreateFileW(Widen(path).c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  LARGE_INTEGER at;
  at.QuadPart = 10;
  ASSERT_TRUE(::SetFilePointerEx(other, at, nullptr, FILE_BEGIN));
  EXPECT_FALSE(::SetEndOfFile(other));
  ::CloseHandle(other);
  EXPECT_EQ(file.view(), bytes);
  EXPECT_FALSE(file.changed());
}

// A process killed while it writes leaves no temporary file: the system
// deletes an output's file when its handle goes with the process.
TEST(PlatformWindowsTest, KilledProcessLeavesNoTemporaryFile) {
  const wchar_t* cli = ::_wgetenv(L"QUARNEL_CLI");
  ASSERT_NE(cli, nullptr);
  TempDir dir;
  std::string big;
  for (int i = 0; i < 2000000; ++i) big += std::to_string(i) + "\r\n";
  testing::WriteBytes(dir.File("B.txt"), big);
  testing::WriteBytes(dir.File("B(打乱).txt"), "old\r\n");
  auto temporary_files = [&] {
    int n = 0;
    for (const std::string& name : testing::ListDir(dir.path())) {
      n += name.find(".part") != std::string::npos ? 1 : 0;
    }
    return n;
  };
  std::wstring command = L"\"" + std::wstring(cli) + L"\" shuffle --seed 1 B.txt";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                               nullptr, Widen(dir.path()).c_str(), &startup, &process));
  // Killed once its output exists and is being written.
  bool seen = false;
  for (int i = 0; i < 4000 && !seen; ++i) {
    seen = temporary_files() > 0;
    if (!seen) ::Sleep(5);
  }
  ::TerminateProcess(process.hProcess, 9);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  ASSERT_TRUE(seen) << "the run ended before its output appeared";
  EXPECT_EQ(temporary_files(), 0);
  EXPECT_EQ(testing::ReadBytes(dir.File("B(打乱).txt")), "old\r\n");
}

}  // namespace
}  // namespace quarnel
