// RunCli on Windows: CreateProcessW with a command line the child splits back
// into the same arguments, output to two files, memory limited by a job
// object.
#include "tests/test_util.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::testing {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  const DWORD error = GetLastError();
  throw std::runtime_error(what + " failed, error " + std::to_string(error));
}

std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  if (n <= 0) throw std::runtime_error("not UTF-8: " + std::string(utf8));
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), n);
  return wide;
}

// Appends one argument so that CommandLineToArgvW, and the C runtime's start-up
// code that follows the same rules, give it back unchanged: inside quotes,
// backslashes are literal except before a quote or at the closing quote, where
// a run of n stands for n/2 and an odd one escapes the quote.
void AppendQuoted(std::wstring_view arg, std::wstring& line) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { Close(); }
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&&) = delete;
  HANDLE get() const { return h_; }
  void Close() {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_;
};

// A handle the child inherits: a file written from its start, or the null
// device to read from.
Handle OpenForChild(const std::wstring& path, bool write) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Handle h(CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (h.get() == nullptr) Fail("opening a standard handle for quarnel-cli");
  return h;
}

// The attribute that has the child inherit these handles and no other handle
// of this process, such as another run's output files.
class InheritOnly {
 public:
  explicit InheritOnly(std::array<HANDLE, 3> handles) : handles_(handles) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    bytes_.resize(size);
    if (!InitializeProcThreadAttributeList(list(), 1, 0, &size)) {
      Fail("InitializeProcThreadAttributeList");
    }
    if (!UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   sizeof(HANDLE) * handles_.size(), nullptr, nullptr)) {
      DeleteProcThreadAttributeList(list());
      Fail("UpdateProcThreadAttribute");
    }
  }
  ~InheritOnly() { DeleteProcThreadAttributeList(list()); }
  InheritOnly(const InheritOnly&) = delete;
  InheritOnly& operator=(const InheritOnly&) = delete;

  LPPROC_THREAD_ATTRIBUTE_LIST list() const {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(bytes_.data());
  }

 private:
  std::array<HANDLE, 3> handles_;  // read by CreateProcessW, so kept to then
  mutable std::vector<char> bytes_;
};

}  // namespace

CliRun RunCli(const std::vector<std::string>& args, const std::string& cwd,
              uint64_t address_limit) {
  const wchar_t* cli = _wgetenv(L"QUARNEL_CLI");
  if (cli == nullptr) throw std::runtime_error("QUARNEL_CLI is not set");
  std::wstring line = L"\"" + std::wstring(cli) + L"\"";
  for (const std::string& arg : args) {
    line += L' ';
    AppendQuoted(Wide(arg), line);
  }
  const std::wstring dir = Wide(cwd);

  // Output goes through files so that a full pipe can never stall the child.
  TempDir scratch;
  const std::string out_path = scratch.File("out");
  const std::string err_path = scratch.File("err");
  Handle in = OpenForChild(L"NUL", false);
  Handle out = OpenForChild(Wide(out_path), true);
  Handle err = OpenForChild(Wide(err_path), true);

  const InheritOnly inherit({in.get(), out.get(), err.get()});

  // The limit must hold from the child's first instruction: it starts
  // suspended and runs once it is in the job.
  Handle job(address_limit != 0 ? CreateJobObjectW(nullptr, nullptr) : nullptr);
  if (address_limit != 0) {
    if (job.get() == nullptr) Fail("CreateJobObjectW");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limit{};
    limit.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    limit.ProcessMemoryLimit = static_cast<SIZE_T>(address_limit);
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limit,
                                 sizeof limit)) {
      Fail("SetInformationJobObject");
    }
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in.get();
  startup.StartupInfo.hStdOutput = out.get();
  startup.StartupInfo.hStdError = err.get();
  startup.lpAttributeList = inherit.list();
  PROCESS_INFORMATION child{};
  const DWORD flags =
      EXTENDED_STARTUPINFO_PRESENT | (job.get() != nullptr ? CREATE_SUSPENDED : 0);
  const bool started = CreateProcessW(cli, line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                      dir.empty() ? nullptr : dir.c_str(),
                                      &startup.StartupInfo, &child);
  if (!started) Fail("starting quarnel-cli");
  Handle process(child.hProcess);
  Handle thread(child.hThread);
  if (job.get() != nullptr) {
    if (!AssignProcessToJobObject(job.get(), process.get())) {
      TerminateProcess(process.get(), 127);
      Fail("AssignProcessToJobObject");
    }
    ResumeThread(thread.get());
  }
  in.Close();
  out.Close();
  err.Close();

  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) Fail("GetExitCodeProcess");
  CliRun run;
  run.exit_code = static_cast<int>(code);
  run.stdout_text = ReadBytes(out_path);
  run.stderr_text = ReadBytes(err_path);
  return run;
}

}  // namespace quarnel::testing
