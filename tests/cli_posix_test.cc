// quarnel-cli where POSIX alone gives the setting: files under /proc, named
// pipes, signals, owners and modes, limits on file size and memory.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <functional>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/text.h"
#include "tests/test_util.h"

namespace quarnel {
namespace {

using testing::CliRun;
using testing::ListDir;
using testing::ReadBytes;
using testing::RunCli;
using testing::TempDir;
using testing::WriteBytes;

std::string Joined(const std::vector<std::string>& args) {
  std::string joined;
  for (const std::string& arg : args) joined += arg + " ";
  return joined;
}

struct Setting {
  bool as_nobody = false;        // a user without rights, even when the test is root
  uint64_t file_size_limit = 0;  // 0: none
  uint64_t open_files_limit = 0; // 0: as the test has it
  // No /proc: outputs are then named temporary files while they are written.
  bool without_proc = false;
};

// Exit statuses of a child that could not make its setting.
constexpr int kNoSetting = 124;

// Starts quarnel-cli as RunCli does, in the setting given, its standard
// error going to err_path; gives its process id.
pid_t StartCliIn(const std::vector<std::string>& args, const std::string& cwd,
                 const Setting& setting, const std::string& err_path) {
  const char* cli = std::getenv("QUARNEL_CLI");
  if (cli == nullptr) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, 2);
    if (::chdir(cwd.c_str()) != 0) ::_exit(120);
    if (setting.without_proc &&
        (::unshare(CLONE_NEWNS) != 0 ||
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
         ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0)) {
      ::_exit(kNoSetting);
    }
    if (setting.file_size_limit != 0) {
      const rlimit r{setting.file_size_limit, setting.file_size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &r) != 0) ::_exit(121);
    }
    if (setting.open_files_limit != 0) {
      const rlimit r{setting.open_files_limit, setting.open_files_limit};
      if (::setrlimit(RLIMIT_NOFILE, &r) != 0) ::_exit(121);
    }
    if (setting.as_nobody && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(122);
    }
    std::vector<char*> argv = {const_cast<char*>(cli)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(cli, argv.data());
    ::_exit(123);
  }
  return pid;
}

// Runs quarnel-cli as RunCli does, in the setting given.
CliRun RunCliIn(const std::vector<std::string>& args, const std::string& cwd,
                const Setting& setting) {
  TempDir scratch;
  const std::string err_path = scratch.File("err");
  const pid_t pid = StartCliIn(args, cwd, setting, err_path);
  if (pid < 0) return {-1, "", "QUARNEL_CLI is not set"};
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, "", ReadBytes(err_path)};
}

// A list that reports no size but holds lines (files under /proc): read to
// its end, it takes out the line; read as empty, it would leave it in.
TEST(CliTest, ListThatReportsNoSizeIsReadToItsEnd) {
  TempDir dir;
  const std::string version = ReadBytes("/proc/version");
  ASSERT_FALSE(version.empty());
  WriteBytes(dir.File("v.txt"), version);
  const auto run = RunCli({"remove-sent", "/proc/version", "v.txt"}, dir.path());
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_EQ(ReadBytes(dir.File("v(去掉已发).txt")), "");
}

bool HoldsTemporaryFile(const std::string& dir) {
  for (const std::string& name : ListDir(dir)) {
    if (name.starts_with(".quarnel-")) return true;
  }
  return false;
}

// Interrupted by any signal that a user, a pipeline or a timer may send, the
// command line ends as the signal says, with no output and no temporary file
// left, also where outputs show under temporary names while they are
// written (no /proc) and where the disk holds a pipe beyond the budget. A
// signal about the file size limit does not end it.
TEST(CliTest, SignalsEndTheRunLeavingNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string fed;  // into the pipe in.txt before the signal
  };
  // Beyond the dedup's budget; beyond a read of the split, which then
  // writes its first pieces.
  std::string three_megabytes;
  for (int i = 0; three_megabytes.size() < (3 << 20); ++i) {
    three_megabytes += std::to_string(i) + "\r\n";
  }
  std::string twenty_megabytes;
  while (twenty_megabytes.size() < (20 << 20)) twenty_megabytes += three_megabytes;
  const std::vector<Case> cases = {
      {{"split", "-n", "2", "in.txt"}, "1\r\n2\r\n3\r\n"},
      {{"split", "-n", "100000", "in.txt"}, twenty_megabytes},
      {{"dedup", "--memory", "1M", "in.txt"}, three_megabytes},
  };
  ::signal(SIGPIPE, SIG_IGN);  // the run ends before the pipe is read through
#if defined(__SANITIZE_THREAD__)
  // Such a build cannot start without /proc.
  const std::vector<bool> ways = {false};
#else
  const std::vector<bool> ways = {false, true};
#endif
  for (const bool without_proc : ways) {
    for (const Case& c : cases) {
      for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
                            SIGRTMIN + 2, SIGXFSZ}) {
        SCOPED_TRACE(Joined(c.args) + "signal " + std::to_string(sig) +
                     (without_proc ? " without /proc" : ""));
        TempDir dir, scratch;
        ASSERT_EQ(::mkfifo(dir.File("in.txt").c_str(), 0600), 0);
        const pid_t child = StartCliIn(c.args, dir.path(), {.without_proc = without_proc},
                                       scratch.File("err"));
        ASSERT_GT(child, 0);
        // The job reads what is fed and waits for more.
        const int writer = ::open(dir.File("in.txt").c_str(), O_WRONLY);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(::write(writer, c.fed.data(), c.fed.size()),
                  static_cast<ssize_t>(c.fed.size()));
        if (without_proc && c.fed.size() > 100) {
          // Its outputs show under their temporary names.
          for (int i = 0; i < 500 && !HoldsTemporaryFile(dir.path()); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
          int status = 0;
          if (::waitpid(child, &status, WNOHANG) == child && WIFEXITED(status) &&
              WEXITSTATUS(status) == kNoSetting) {
            ::close(writer);
            GTEST_SKIP() << "no way to hide /proc here";
          }
          EXPECT_TRUE(HoldsTemporaryFile(dir.path())) << ReadBytes(scratch.File("err"));
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        ASSERT_EQ(::kill(child, sig), 0);
        if (sig == SIGXFSZ) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          ::close(writer);  // the job ends as it would have
          int status = 0;
          ASSERT_EQ(::waitpid(child, &status, 0), child);
#if defined(__SANITIZE_ADDRESS__)
          // Without /proc the leak check at the end of such a build fails.
          const bool status_tells = !without_proc;
#else
          const bool status_tells = true;
#endif
          if (status_tells) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
          }
          EXPECT_FALSE(HoldsTemporaryFile(dir.path()));
          continue;
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(writer);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"in.txt"});
      }
    }
  }
}

// A write that the system refuses part-way names the output and the
// system's reason, also where a helper thread of the job wrote. Here it is
// past the file size limit, whose signal must not end the run.
TEST(CliTest, WriteFailureGivesTheSystemsReason) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"filter", "A.txt", "A.txt"}, "A(筛选).txt"},
      {{"remove-sent", "L.txt", "A.txt"}, "A(去掉已发).txt"},
      {{"dedup", "A.txt"}, "A(去重复).txt"},
      {{"split", "-n", "10000000", "A.txt"}, "A(分割1).txt"},
      {{"merge", "A.txt"}, "合并.txt"},
      {{"shuffle", "A.txt"}, "A(打乱).txt"},
      {{"export", "--order", "1", "A.txt"}, "A(替换后).txt"},
      // Beyond the budget, where temporary files meet the limit too.
      {{"dedup", "--memory", "1M", "A.txt"}, "A(去重复).txt"},
      {{"shuffle", "--memory", "1M", "A.txt"}, "A(打乱).txt"},
      {{"filter", "--memory", "1M", "A.txt", "A.txt"}, "A(筛选).txt"},
      {{"remove-sent", "--memory", "1M", "L.txt", "A.txt"}, "A(去掉已发).txt"},
  };
  // Distinct lines, so that every job writes all of them.
  std::string content;
  for (int i = 0; i < 400000; ++i) content += std::to_string(10000000 + i) + "\r\n";
  for (const auto& [args, output] : cases) {
    SCOPED_TRACE(Joined(args));
    TempDir dir;
    WriteBytes(dir.File("A.txt"), content);
    WriteBytes(dir.File("L.txt"), "1\r\n");
    std::vector<std::string> quiet = args;
    quiet.push_back("-q");
    const auto run = RunCliIn(quiet, dir.path(), {.file_size_limit = content.size() / 4});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.stderr_text, "quarnel-cli: " + output + ": File too large\n");
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"A.txt", "L.txt"}));
  }
}

// Under a low limit on open files every job still works, the disk modes
// too, with the outputs of a run without the limit: a split into many more
// pieces than it may hold open spills the rest, all or none as ever.
TEST(CliTest, FewOpenFilesAreEnough) {
  std::string content;
  for (int i = 0; i < 400000; ++i) content += std::to_string(10000000 + i * 7 % 300000) + "\r\n";
  const std::vector<std::vector<std::string>> cases = {
      {"split", "-n", "4000", "A.txt"},
      {"dedup", "--memory", "1M", "A.txt"},
      {"shuffle", "--seed", "5", "--memory", "1M", "A.txt"},
      {"filter", "--memory", "1M", "A.txt", "A.txt"},
      {"remove-sent", "--memory", "1M", "L.txt", "A.txt"},
      {"merge", "A.txt", "L.txt"},
  };
  for (const std::vector<std::string>& args : cases) {
    TempDir free_dir;
    WriteBytes(free_dir.File("A.txt"), content);
    WriteBytes(free_dir.File("L.txt"), "10000007\r\n");
    ASSERT_EQ(RunCli(args, free_dir.path()).exit_code, 0);
    const std::vector<std::string> names = ListDir(free_dir.path());
    for (const uint64_t limit : {20, 40}) {
      SCOPED_TRACE(Joined(args) + "with " + std::to_string(limit) + " open files");
      TempDir dir;
      WriteBytes(dir.File("A.txt"), content);
      WriteBytes(dir.File("L.txt"), "10000007\r\n");
      std::vector<std::string> quiet = args;
      quiet.push_back("-q");
      const auto run = RunCliIn(quiet, dir.path(), {.open_files_limit = limit});
      EXPECT_EQ(run.exit_code, 0);
      EXPECT_EQ(run.stderr_text, "");
      EXPECT_EQ(ListDir(dir.path()), names);
      for (const std::string& name : names) {
        EXPECT_TRUE(ReadBytes(dir.File(name)) == ReadBytes(free_dir.File(name))) << name;
      }
    }
  }
}

// In a current folder whose full name is longer than the system takes in
// one path, outputs named relative to it are written: no job makes them
// absolute first.
TEST(CliTest, OutputsBesideInputsInADeepFolder) {
  TempDir base;
  const int back = ::open(".", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(back, 0);
  ASSERT_EQ(::chdir(base.path().c_str()), 0);
  const std::string step(200, 'd');
  int depth = 0;
  for (size_t length = base.path().size(); length < PATH_MAX + 100; ++depth) {
    ASSERT_EQ(::mkdir(step.c_str(), 0700), 0);
    ASSERT_EQ(::chdir(step.c_str()), 0);
    length += step.size() + 1;
  }
  WriteBytes("A.txt", "2\r\n1\r\n2\r\n");
  WriteBytes("L.txt", "2\r\n");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> outputs;
  };
  const std::vector<Case> cases = {
      {{"dedup", "A.txt"}, {{"A(去重复).txt", "2\r\n1\r\n"}}},
      {{"merge", "A.txt", "L.txt"}, {{"合并.txt", "2\r\n1\r\n2\r\n2\r\n"}}},
      {{"split", "-n", "2", "A.txt"}, {{"A(分割1).txt", "2\r\n1\r\n"}, {"A(分割2).txt", "2\r\n"}}},
      {{"shuffle", "--seed", "1", "L.txt"}, {{"L(打乱).txt", "2\r\n"}}},
      {{"filter", "L.txt", "A.txt"}, {{"A(筛选).txt", "2\r\n2\r\n"}}},
      {{"remove-sent", "L.txt", "A.txt"}, {{"A(去掉已发).txt", "1\r\n"}}},
      {{"export", "--order", "1", "L.txt"}, {{"L(替换后).txt", "2\r\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    std::vector<std::string> quiet = c.args;
    quiet.push_back("-q");
    const auto run = RunCliIn(quiet, ".", {});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.stderr_text, "");
    for (const auto& [name, bytes] : c.outputs) {
      EXPECT_TRUE(::access(name.c_str(), F_OK) == 0 && ReadBytes(name) == bytes) << name;
      ::unlink(name.c_str());
    }
  }
  // Paths this long are beyond the tools that would remove them whole.
  ::unlink("A.txt");
  ::unlink("L.txt");
  for (; depth > 0; --depth) {
    ASSERT_EQ(::chdir(".."), 0);
    ASSERT_EQ(::rmdir(step.c_str()), 0);
  }
  ASSERT_EQ(::fchdir(back), 0);
  ::close(back);
}

// Files the user may not read, a folder the user may not write into.
TEST(CliTest, MissingRightsAreNamed) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.File("ro").c_str(), 0755), 0);
  WriteBytes(dir.File("ro/A.txt"), "1\r\n");
  WriteBytes(dir.File("secret.txt"), "1\r\n");
  ASSERT_EQ(::chmod(dir.File("ro/A.txt").c_str(), 0644), 0);
  ASSERT_EQ(::chmod(dir.File("secret.txt").c_str(), 0), 0);
  ASSERT_EQ(::chmod(dir.File("ro").c_str(), 0555), 0);
  struct Case {
    std::vector<std::string> args;
    std::string stderr_text;
  };
  const std::vector<Case> cases = {
      {{"dedup", "secret.txt"},
       " 正在去重复 secret.txt\n无法读取 secret.txt（有1个文件出错）\n"
       "quarnel-cli: secret.txt: Permission denied\n"},
      {{"filter", "secret.txt", "ro/A.txt"},
       "正在读取 secret.txt\n无法读取 secret.txt\nquarnel-cli: secret.txt: Permission denied\n"},
      {{"shuffle", "ro/A.txt"},
       "正在打乱 ro/A.txt\n无法写入 ro/A(打乱).txt\n"
       "quarnel-cli: ro/A(打乱).txt: Permission denied\n所有文件打乱完成（有1个文件出错）\n"},
  };
  for (const Case& c : cases) {
    const auto run = RunCliIn(c.args, dir.path(), {.as_nobody = true});
    EXPECT_EQ(run.exit_code, 1) << Joined(c.args);
    EXPECT_EQ(run.stderr_text, c.stderr_text) << Joined(c.args);
  }
  EXPECT_EQ(ListDir(dir.File("ro")), std::vector<std::string>{"A.txt"});
}

// Under an address-space limit and with no --memory, the default budget
// stays within the limit: files larger than the whole address space go
// through the disk and come out as they do without a limit.
TEST(CliTest, TheDefaultBudgetKeepsWithinAnAddressLimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit allows";
#endif
  constexpr uint64_t kLimit = uint64_t{64} << 20;
  TempDir dir;
  // Larger than the whole address space the run may have; every line twice.
  std::string big;
  big.reserve(kLimit + (kLimit >> 2));
  for (int i = 0; big.size() < kLimit + (kLimit >> 2); ++i) {
    big += std::to_string(10000000 + (i % 4500000)) + "\r\n";
  }
  WriteBytes(dir.File("big.txt"), big);
  big = std::string();
  WriteBytes(dir.File("small.txt"), "14500001\r\n2\r\n10000003\r\n");
  struct Case {
    std::vector<std::string> args;
    std::string output;
    bool same_order;  // else the same lines in any order
  };
  const std::vector<Case> cases = {
      {{"dedup", "big.txt"}, "big(去重复).txt", true},
      {{"shuffle", "big.txt"}, "big(打乱).txt", false},
      {{"filter", "big.txt", "small.txt"}, "small(筛选).txt", true},
      {{"remove-sent", "big.txt", "small.txt"}, "small(去掉已发).txt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    const auto free_run = RunCli(c.args, dir.path());
    ASSERT_EQ(free_run.exit_code, 0) << free_run.stderr_text;
    std::string expected = ReadBytes(dir.File(c.output));
    ASSERT_TRUE(std::filesystem::remove(dir.File(c.output)));
    std::vector<std::string> args = c.args;
    args.push_back("-q");
    const auto run = RunCli(args, dir.path(), kLimit);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.stderr_text, "");
    std::string got = ReadBytes(dir.File(c.output));
    ASSERT_TRUE(std::filesystem::remove(dir.File(c.output)));
    if (!c.same_order) {
      // The same lines any number of times each, in any order.
      const auto sum = [](const std::string& text) {
        std::pair<uint64_t, size_t> s{0, 0};
        ForEachLine(text, [&](std::string_view line) {
          s.first += std::hash<std::string_view>()(line);
          ++s.second;
        });
        return s;
      };
      EXPECT_EQ(sum(got), sum(expected));
    } else {
      EXPECT_TRUE(got == expected) << got.size() << " bytes against " << expected.size();
    }
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"big.txt", "small.txt"}));
  }
}

// A pipe larger than the whole address space keeps to a small budget too:
// what does not fit goes through the disk, as a file's would.
TEST(CliTest, APipeKeepsToTheBudget) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit allows";
#endif
  constexpr uint64_t kLimit = uint64_t{64} << 20;
  std::string big;
  big.reserve(kLimit + (kLimit >> 1));
  for (int i = 0; big.size() < kLimit + (kLimit >> 2); ++i) {
    big += std::to_string(10000000 + (i % 4500000)) + "\r\n";
  }
  struct Case {
    std::vector<std::string> args;
    std::string output;
  };
  const std::vector<Case> cases = {
      {{"dedup", "--memory", "4M", "-q", "P.txt"}, "P(去重复).txt"},
      {{"shuffle", "--memory", "4M", "-q", "P.txt"}, "P(打乱).txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    TempDir dir;
    WriteBytes(dir.File("A.txt"), big);
    std::vector<std::string> file_args = c.args;
    file_args.back() = "A.txt";
    ASSERT_EQ(RunCli(file_args, dir.path()).exit_code, 0);
    ASSERT_EQ(::mkfifo(dir.File("P.txt").c_str(), 0600), 0);
    // A run that gives up early closes the pipe: the writer's write fails.
    ::signal(SIGPIPE, SIG_IGN);
    std::thread writer([&] { WriteBytes(dir.File("P.txt"), big); });
    const auto run = RunCli(c.args, dir.path(), kLimit);
    writer.join();
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.stderr_text, "");
    const std::string got = ReadBytes(dir.File(c.output));
    const std::string from_file = ReadBytes(dir.File("A" + c.output.substr(1)));
    if (c.args[0] == "dedup") {
      EXPECT_TRUE(got == from_file) << got.size() << " bytes against " << from_file.size();
    } else {
      EXPECT_EQ(got.size(), big.size());
    }
  }
}

// A line longer than the whole address space is named as out of memory, and
// the run goes on to the next file; jobs that need no whole line in memory
// still do their work.
TEST(CliTest, OutOfMemoryIsNamed) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit allows";
#endif
  constexpr uint64_t kLimit = uint64_t{64} << 20;
  TempDir dir;
  // One line of zero bytes, with no line end; sparse, so cheap to make.
  {
    WriteBytes(dir.File("long.txt"), "");
    ASSERT_EQ(::truncate(dir.File("long.txt").c_str(), kLimit + (kLimit >> 2)), 0);
  }
  WriteBytes(dir.File("small.txt"), "2\r\n1\r\n2\r\n");
  const std::string line = "quarnel-cli: long.txt: out of memory\n";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> outputs;  // beside long.txt and small.txt
    std::string stderr_text;
  };
  const std::vector<Case> cases = {
      {{"dedup", "long.txt", "small.txt"}, {"small(去重复).txt"}, line},
      {{"split", "-n", "1", "long.txt", "small.txt"},
       {"small(分割1).txt", "small(分割2).txt", "small(分割3).txt"}, line},
      {{"export", "--order", "1", "long.txt", "small.txt"}, {"small(替换后).txt"}, line},
      {{"filter", "long.txt", "small.txt"}, {}, line},
      {{"filter", "small.txt", "long.txt", "small.txt"}, {"small(筛选).txt"}, line},
      {{"remove-sent", "long.txt", "small.txt"}, {}, line},
      {{"remove-sent", "small.txt", "long.txt"}, {}, line},
      // A shuffle of one line and a merge copy it.
      {{"shuffle", "long.txt"}, {"long(打乱).txt"}, ""},
      {{"merge", "long.txt", "small.txt"}, {"合并.txt"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    std::vector<std::string> args = c.args;
    args.push_back("-q");
    const auto run = RunCli(args, dir.path(), kLimit);
    EXPECT_EQ(run.exit_code, c.stderr_text.empty() ? 0 : 1);
    EXPECT_EQ(run.stderr_text, c.stderr_text);
    std::vector<std::string> names = {"long.txt", "small.txt"};
    names.insert(names.end(), c.outputs.begin(), c.outputs.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(ListDir(dir.path()), names);
    for (const std::string& output : c.outputs) {
      EXPECT_TRUE(std::filesystem::remove(dir.File(output)));
    }
  }
}

}  // namespace
}  // namespace quarnel
