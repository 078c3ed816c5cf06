// quarnel-cli where POSIX alone gives the setting: files under /proc, named
// pipes, signals.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_util.h"

namespace quarnel {
namespace {

using testing::ListDir;
using testing::ReadBytes;
using testing::RunCli;
using testing::TempDir;
using testing::WriteBytes;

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
