// quarnel-cli as a user runs it: texts on standard error, exit statuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// Arguments arrive as they were given, spaces, quotes and backslashes
// included, also where the system passes them as one command line to be
// split again: the status texts name every file as it came.
TEST(CliTest, ArgumentsArriveUnchanged) {
  TempDir dir;
  const std::vector<std::string> names = {
      "two words.txt", "tab\there.txt", "say \"hi\".txt", "say\"hi\".txt", "\"", "\\\"",
      "a\\\\\"b c",    "trailing\\",    "trailing \\\\",  "back\\slash\\x", "a\\\\b", "名 单.txt",
  };
  std::vector<std::string> args = {"merge"};
  args.insert(args.end(), names.begin(), names.end());
  const auto run = RunCli(args, dir.path());
  EXPECT_EQ(run.exit_code, 1);
  std::string texts;
  for (const std::string& name : names) {
    texts += "正在添加文件 " + name + "\n无法读取 " + name + "\n";
  }
  texts += "合并完成，合并内容已写到\"合并.txt\"（有" + std::to_string(names.size()) +
           "个文件出错）\n";
  EXPECT_EQ(run.stderr_text, texts);
}

}  // namespace
}  // namespace quarnel
