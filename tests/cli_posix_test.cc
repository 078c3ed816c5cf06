// quarnel-cli where POSIX alone gives the setting: files under /proc, named
// pipes, signals, owners and modes, limits on file size and memory.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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
  bool as_nobody = false;       // a user without rights, even when the test is root
  uint64_t file_size_limit = 0;  // 0: none
};

// Runs quarnel-cli as RunCli does, in the setting given.
CliRun RunCliIn(const std::vector<std::string>& args, const std::string& cwd,
                const Setting& setting) {
  const char* cli = std::getenv("QUARNEL_CLI");
  if (cli == nullptr) return {-1, "", "QUARNEL_CLI is not set"};
  TempDir scratch;
  const std::string err_path = scratch.File("err");
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, 2);
    if (::chdir(cwd.c_str()) != 0) ::_exit(120);
    if (setting.file_size_limit != 0) {
      // A write past the limit then fails with EFBIG instead of ending us.
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit r{setting.file_size_limit, setting.file_size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &r) != 0) ::_exit(121);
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

// Interrupted, the command line ends as the signal says, with no output and
// no temporary file left.
TEST(CliTest, SignalsEndTheRunLeavingNothing) {
  const char* cli = std::getenv("QUARNEL_CLI");
  ASSERT_NE(cli, nullptr);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.File("in.txt").c_str(), 0600), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::chdir(dir.path().c_str()) != 0) ::_exit(120);
      ::execl(cli, cli, "split", "-n", "2", "in.txt", static_cast<char*>(nullptr));
      ::_exit(121);
    }
    // The job reads the first lines and waits for more.
    const int writer = ::open(dir.File("in.txt").c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "1\r\n2\r\n3\r\n", 9), 9);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(::kill(child, sig), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(writer);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"in.txt"});
  }
}

// A write that the system refuses part-way names the output and the
// system's reason, also where a helper thread of the job wrote.
TEST(CliTest, WriteFailureGivesTheSystemsReason) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"filter", "A.txt", "A.txt"}, "A(筛选).txt"},
      {{"remove-sent", "L.txt", "A.txt"}, "A(去掉已发).txt"},
      {{"dedup", "A.txt"}, "A(去重复).txt"},
      {{"split", "-n", "10000000", "A.txt"}, "A(分割1).txt"},
      {{"merge", "A.txt"}, "合并.txt"},
      {{"shuffle", "A.txt"}, "A(打乱).txt"},
      {{"export", "--order", "1", "A.txt"}, "A(替换后).txt"},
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
