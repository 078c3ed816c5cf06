// quarnel-cli as a user runs it: texts on standard error, exit statuses.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "cli/verbs.h"
#include "jobs/registry.h"
#include "tests/test_util.h"

namespace quarnel {
namespace {

using testing::ListDir;
using testing::ReadBytes;
using testing::RunCli;
using testing::TempDir;
using testing::WriteBytes;

TEST(CliTest, MergeWritesTheOutputAndItsTexts) {
  TempDir dir;
  WriteBytes(dir.File("A.txt"), "1\r\n2\r\n3");
  WriteBytes(dir.File("B.txt"), "4\r\n");
  const auto run = RunCli({"merge", "A.txt", "B.txt"}, dir.path());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.stderr_text,
            "正在添加文件 A.txt\n正在添加文件 B.txt\n合并完成，合并内容已写到\"合并.txt\"\n");
  EXPECT_EQ(ReadBytes(dir.File("合并.txt")), "1\r\n2\r\n3\r\n4\r\n");
}

TEST(CliTest, ExitStatuses) {
  TempDir dir;
  WriteBytes(dir.File("A.txt"), "a");
  struct Case {
    std::vector<std::string> args;
    int exit_code;
  };
  const std::vector<Case> cases = {
      {{"merge", "A.txt"}, 0},
      {{"merge", "--", "A.txt"}, 0},
      {{"merge", "A.txt", "missing.txt"}, 1},
      {{"merge"}, 2},
      {{"merge", "--bogus", "A.txt"}, 2},
      {{"merge", ""}, 2},
      {{"frobnicate", "A.txt"}, 2},
      {{}, 2},
      {{"--help"}, 0},
      {{"merge", "--help"}, 0},
      {{"export", "A.txt"}, 2},  // --order missing
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(RunCli(c.args, dir.path()).exit_code, c.exit_code) << joined;
  }
}

TEST(CliTest, UnreadableFileIsNamedOnStandardError) {
  TempDir dir;
  const auto run = RunCli({"merge", "missing.txt"}, dir.path());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.stderr_text.find("无法读取 missing.txt\n"), std::string::npos);
  EXPECT_NE(run.stderr_text.find("（有1个文件出错）\n"), std::string::npos);
}

TEST(CliTest, EveryVerbHasHelpAndUnbuiltJobsSaySo) {
  TempDir dir;
  WriteBytes(dir.File("A.txt"), "a");
  const auto overview = RunCli({"--help"}, dir.path());
  for (const cli::Verb& verb : cli::AllVerbs()) {
    const std::string name(verb.name);
    EXPECT_NE(overview.stdout_text.find("  " + name + " "), std::string::npos) << name;
    const auto help = RunCli({name, "--help"}, dir.path());
    EXPECT_EQ(help.exit_code, 0) << name;
    EXPECT_NE(help.stdout_text.find("quarnel-cli " + name), std::string::npos) << name;
    EXPECT_EQ(JobFor(verb.job).verb, verb.name);
    if (JobFor(verb.job).run == nullptr) {
      std::vector<std::string> args = {name, "--order=1", "A.txt", "A.txt"};
      if (name != "export") args.erase(args.begin() + 1);
      const auto run = RunCli(args, dir.path());
      EXPECT_EQ(run.exit_code, 2) << name;
      EXPECT_NE(run.stderr_text.find("not built yet"), std::string::npos) << name;
    }
  }
  EXPECT_EQ(cli::AllVerbs().size(), static_cast<size_t>(kJobCount));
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

}  // namespace
}  // namespace quarnel
