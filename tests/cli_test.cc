// quarnel-cli as a user runs it: texts on standard error, exit statuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/verbs.h"
#include "core/memory_budget.h"
#include "core/version.h"
#include "jobs/registry.h"
#include "jobs/split.h"
#include "tests/test_util.h"

namespace quarnel {
namespace {

using testing::ListDir;
using testing::MakeDir;
using testing::ReadBytes;
using testing::RunCli;
using testing::TempDir;
using testing::WriteBytes;

// Each argument is followed by one space, so {"merge", "A.txt"} gives "merge A.txt " with a
// trailing space; the result only labels failing expectations and is never parsed.
std::string Joined(const std::vector<std::string>& args) {
  std::string joined;
  for (const std::string& arg : args) joined += arg + " ";
  return joined;
}

// The search restarts one byte past the start of each match, so overlapping matches count:
// Count("aaa", "aa") is 2.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The CLI's exact warning for an input with LF line ends and no CR LF; the tests compare standard
// error byte for byte against it, so any change to the CLI's wording must be made here too.
std::string LfWarning(const std::string& path) {
  return "quarnel-cli: " + path +
         ": warning: no CR LF line ends, only LF; the whole file is one line\n";
}

// A.txt ends without a line break after "3", yet the output has CR LF after it; B.txt already ends
// with CR LF and gets nothing added. The output always goes to 合并.txt in the working folder.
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
  // Status 0 is success, 1 is a file that could not be read, and 2 is a usage error: no operand,
  // an unknown option, an empty file name, an unknown or absent verb, or export without --order.
  // After "--", the next argument is taken as an operand.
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
  // Every case runs in the same folder, so a merge that succeeds rewrites 合并.txt for the cases
  // after it; joined names the case that failed.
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
  // Both the failure text and the error count go to standard error, each ending its own line.
  EXPECT_NE(run.stderr_text.find("无法读取 missing.txt\n"), std::string::npos);
  EXPECT_NE(run.stderr_text.find("（有1个文件出错）\n"), std::string::npos);
}

TEST(CliTest, EveryVerbHasHelpAndUnbuiltJobsSaySo) {
  TempDir dir;
  WriteBytes(dir.File("A.txt"), "a");
  const auto overview = RunCli({"--help"}, dir.path());
  EXPECT_TRUE(overview.stdout_text.starts_with("Usage: quarnel-cli ")) << overview.stdout_text;
  // For each verb: the overview lists it as "  name ", its own help exits 0 and names it, and the
  // three common options appear in that help and in the overview.
  for (const cli::Verb& verb : cli::AllVerbs()) {
    const std::string name(verb.name);
    EXPECT_NE(overview.stdout_text.find("  " + name + " "), std::string::npos) << name;
    const auto help = RunCli({name, "--help"}, dir.path());
    EXPECT_EQ(help.exit_code, 0) << name;
    EXPECT_NE(help.stdout_text.find("quarnel-cli " + name), std::string::npos) << name;
    for (const std::string option : {"  -q, --quiet\n", "  --help\n", "  --version\n"}) {
      EXPECT_NE(help.stdout_text.find(option), std::string::npos) << name << option;
      EXPECT_NE(overview.stdout_text.find(option), std::string::npos) << option;
    }
    // Ties the CLI's verb table to the job registry: the verb and the job it names must agree on
    // the name.
    EXPECT_EQ(JobFor(verb.job).verb, verb.name);
    // A job with no run function must refuse otherwise valid arguments with status 2 and "not
    // built yet". Only export needs --order, so the option is removed for every other verb to keep
    // the refusal from being an ordinary usage error.
    if (JobFor(verb.job).run == nullptr) {
      std::vector<std::string> args = {name, "--order=1", "A.txt", "A.txt"};
      if (name != "export") args.erase(args.begin() + 1);
      const auto run = RunCli(args, dir.path());
      EXPECT_EQ(run.exit_code, 2) << name;
      EXPECT_NE(run.stderr_text.find("not built yet"), std::string::npos) << name;
    }
  }
  // Together with the loop, this requires one verb per job kind.
  EXPECT_EQ(cli::AllVerbs().size(), static_cast<size_t>(kJobCount));
}

// Arguments arrive as they were given, spaces, quotes and backslashes
// included, also where the system passes them as one command line to be
// split again: the status texts name every file as it came.
TEST(CliTest, ArgumentsArriveUnchanged) {
  TempDir dir;
  // None of these files exists, so each one fails to read; the names hold spaces, a tab, quotes,
  // backslashes (also trailing ones) and non-ASCII text, which a command line split on the way in
  // could alter.
  const std::vector<std::string> names = {
      "two words.txt", "tab\there.txt", "say \"hi\".txt", "say\"hi\".txt", "\"", "\\\"",
      "a\\\\\"b c",    "trailing\\",    "trailing \\\\",  "back\\slash\\x", "a\\\\b", "名 单.txt",
  };
  std::vector<std::string> args = {"merge"};
  args.insert(args.end(), names.begin(), names.end());
  const auto run = RunCli(args, dir.path());
  EXPECT_EQ(run.exit_code, 1);
  // Each failure line too names the file as it came; its reason differs by
  // system (some of these names are not allowed everywhere), so it is left out.
  std::string texts;
  // Expected texts for each name: the adding text, the failure text, and the failure line cut
  // after the name's colon. The summary counts all 12 failures.
  for (const std::string& name : names) {
    texts += "正在添加文件 " + name + "\n无法读取 " + name + "\nquarnel-cli: " + name + ":\n";
  }
  texts += "合并完成，合并内容已写到\"合并.txt\"（有" + std::to_string(names.size()) +
           "个文件出错）\n";
  std::string without_reasons;
  // Walks standard error line by line. A last line without a newline still counts, and a trailing
  // newline adds no empty line.
  for (size_t at = 0; at < run.stderr_text.size();) {
    size_t end = run.stderr_text.find('\n', at);
    if (end == std::string::npos) end = run.stderr_text.size();
    std::string line = run.stderr_text.substr(at, end - at);
    const std::string prefix = "quarnel-cli: ";
    // Cuts everything after the first ": " that follows the prefix but keeps its colon, so
    // "quarnel-cli: a b.txt: No such file or directory" becomes "quarnel-cli: a b.txt:". None of
    // the names contains ": ".
    if (line.starts_with(prefix)) line.erase(line.find(": ", prefix.size()) + 1);
    without_reasons += line + "\n";
    at = end + 1;
  }
  EXPECT_EQ(without_reasons, texts);
}

TEST(CliTest, VersionIsPrintedAndNothingRuns) {
  TempDir dir;
  WriteBytes(dir.File("A.txt"), "1\r\n2\r\n");
  // --version wins wherever it appears, even after operands. It prints only this line on standard
  // output and exits 0, and the folder check below shows that no job wrote anything.
  const std::string version = "quarnel-cli " + std::string(kVersion) + "\n";
  const std::vector<std::vector<std::string>> cases = {
      {"--version"},
      {"split", "--version"},
      {"split", "-n", "1", "A.txt", "--version"},
      {"merge", "-q", "A.txt", "--version"},
  };
  for (const auto& args : cases) {
    const auto run = RunCli(args, dir.path());
    EXPECT_EQ(run.exit_code, 0) << Joined(args);
    EXPECT_EQ(run.stdout_text, version) << Joined(args);
    EXPECT_EQ(run.stderr_text, "") << Joined(args);
  }
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"A.txt"});
}

// Every job names a file it could not read or write with the system's
// reason, on a line of its own right after the status text that reports it.
TEST(CliTest, FailureLinesGiveTheReason) {
  struct VerbCase {
    std::vector<std::string> before;  // the verb and what comes before FILE
    std::string suffix;               // of the output beside FILE
  };
  const std::vector<VerbCase> verbs = {
      {{"filter", "L.txt"}, "(筛选).txt"},    {{"remove-sent", "L.txt"}, "(去掉已发).txt"},
      {{"dedup"}, "(去重复).txt"},            {{"split"}, "(分割1).txt"},
      {{"merge"}, ""},                        {{"shuffle"}, "(打乱).txt"},
      {{"export", "--order", "1"}, "(替换后).txt"},
  };
  for (const VerbCase& verb : verbs) {
    struct Case {
      std::string file;
      std::string folder;  // made before the run
      std::string failed;  // the path the failure names
      std::string status;  // the text before that path
      std::string reason;
    };
    // merge always writes 合并.txt; each other verb writes its input's stem plus its suffix, for
    // example A(筛选).txt for filter on A.txt.
    const std::string out = verb.before[0] == "merge" ? "合并.txt" : "A" + verb.suffix;
    // Four ways to fail: a missing file, a missing folder in the path, a folder given as the
    // input, and a folder sitting where the output goes, which turns the failure into a write
    // failure naming the output.
    const std::vector<Case> cases = {
        {"missing.txt", "", "missing.txt", "无法读取 ", "No such file or directory"},
        {"no/A.txt", "", "no/A.txt", "无法读取 ", "No such file or directory"},
        {"sub", "sub", "sub", "无法读取 ", "Is a directory"},
        {"A.txt", out, out, "无法写入 ", "Is a directory"},
    };
    for (const Case& c : cases) {
      TempDir dir;
      WriteBytes(dir.File("L.txt"), "1\r\n");
      WriteBytes(dir.File("A.txt"), "1\r\n2\r\n");
      if (!c.folder.empty()) {
        ASSERT_TRUE(MakeDir(dir.File(c.folder)));
      }
      std::vector<std::string> args = verb.before;
      args.push_back(c.file);
      const auto run = RunCli(args, dir.path());
      SCOPED_TRACE(Joined(args) + "\n" + run.stderr_text);
      EXPECT_EQ(run.exit_code, 1);
      // Where the failure is the run's last word, its text is the final one.
      const std::string texts = "\n" + run.stderr_text;
      const std::string status = "\n" + c.status + c.failed;
      const std::string line = "\nquarnel-cli: " + c.failed + ": " + c.reason + "\n";
      // The failure line follows its status text directly, or, when it is the run's last text,
      // follows that text with the error count added.
      EXPECT_TRUE(texts.find(status + line) != std::string::npos ||
                  texts.find(status + "（有1个文件出错）" + line) != std::string::npos);
      // Each run prints exactly one failure line, so no failure is reported twice.
      EXPECT_EQ(Count(run.stderr_text, "quarnel-cli: "), 1u);
    }
  }
  // A list that cannot be read stops the run.
  TempDir dir;
  WriteBytes(dir.File("A.txt"), "1\r\n");
  // The first operand of filter is the list. When the list cannot be read, nothing more is
  // printed: no texts for A.txt and no error count.
  const auto run = RunCli({"filter", "missing.txt", "A.txt"}, dir.path());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.stderr_text,
            "正在读取 missing.txt\n无法读取 missing.txt\n"
            "quarnel-cli: missing.txt: No such file or directory\n");
}

// -q drops the status texts only: failure lines, refusals and usage errors
// still show, and the outputs and exit statuses stay.
TEST(CliTest, QuietKeepsFailuresOnly) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string stderr_text;  // exactly, or where it ends with "...", its start
    std::vector<std::string> outputs;
  };
  const std::string refusal(kSplitLengthRefusal);
  const std::string missing = "quarnel-cli: missing.txt: No such file or directory\n";
  // -q may stand before, between or after the operands. A merge with a failed input still writes
  // 合并.txt from the files it could read. split's refusal and the missing-operand usage text still
  // print under -q.
  const std::vector<Case> cases = {
      {{"merge", "-q", "A.txt", "missing.txt"}, 1, missing, {"A.txt", "合并.txt"}},
      {{"merge", "A.txt", "missing.txt", "--quiet"}, 1, missing, {"A.txt", "合并.txt"}},
      {{"merge", "A.txt", "-q", "missing.txt"}, 1, missing, {"A.txt", "合并.txt"}},
      {{"dedup", "-q", "A.txt"}, 0, "", {"A(去重复).txt", "A.txt"}},
      {{"split", "-q", "-n", "0", "A.txt"}, 2, refusal + "\n", {"A.txt"}},
      {{"export", "-q", "--order", "1,x", "A.txt"}, 2, "", {"A.txt"}},
      {{"merge", "-q"}, 2, "quarnel-cli merge: missing operand...", {"A.txt"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // The input has no final line break, so merge's output "a\r\na\r\n" also shows the CR LF added
    // after the last line.
    WriteBytes(dir.File("A.txt"), "a\r\na");
    const auto run = RunCli(c.args, dir.path());
    SCOPED_TRACE(Joined(c.args));
    EXPECT_EQ(run.exit_code, c.exit_code);
    // A trailing "..." in a case marks a prefix: the three dots are dropped and only the start of
    // standard error is compared.
    if (c.stderr_text.ends_with("...")) {
      EXPECT_TRUE(run.stderr_text.starts_with(c.stderr_text.substr(0, c.stderr_text.size() - 3)))
          << run.stderr_text;
    } else if (c.exit_code == 2 && c.stderr_text.empty()) {
      EXPECT_NE(run.stderr_text, "");  // the refusal's text
    } else {
      EXPECT_EQ(run.stderr_text, c.stderr_text);
    }
    EXPECT_EQ(ListDir(dir.path()), c.outputs);
    // Every merge that gets past argument checking writes 合并.txt, even when one of its inputs
    // failed.
    if (c.args[0] == "merge" && c.exit_code != 2) {
      EXPECT_EQ(ReadBytes(dir.File("合并.txt")), "a\r\na\r\n");
    }
  }
}

TEST(CliTest, OnlyLfLineEndsAreFound) {
  struct Case {
    std::string bytes;
    bool only_lf;
  };
  // True needs at least one LF and no CR directly before any LF. A lone CR, or a CR after an LF as
  // in "a\n\r", does not count as CR LF. Files without an LF, the empty one included, give false,
  // and a NUL byte does not stop the scan.
  std::vector<Case> cases = {
      {"a\nb\n", true},     {"a\nb", true},         {"\n", true},
      {"a\n\r", true},      {"a\r\nb\n", false},    {"a\nb\r\n", false},
      {"ab", false},        {"", false},             {"a\r", false},
      {"\r\n", false},      {"a\rb\r", false},       {std::string("a\0\nb", 4), true},
  };
  // A CR LF or a lone LF where a read of any size up to 1 MiB may end.
  for (size_t k = 4095; k < (size_t{1} << 20); k = k * 2 + 1) {
    // k takes 4095, 8191, up to 1048575 (2^m - 1 for m from 12 to 20). Byte k is the last byte of
    // a block of 2^m bytes: a CR LF split across two blocks must still be found even though lone
    // LFs follow it, a "\n\r" split the same way is still LF only, and an LF that starts the next
    // block is found.
    cases.push_back({std::string(k, 'x') + "\r\nb\nc\n", false});
    cases.push_back({std::string(k, 'x') + "\n\r", true});
    cases.push_back({std::string(k + 1, 'x') + "\n", true});
  }
  TempDir dir;
  for (const Case& c : cases) {
    WriteBytes(dir.File("A.txt"), c.bytes);
    EXPECT_EQ(cli::HasOnlyLfLineEnds(dir.File("A.txt")), c.only_lf)
        << c.bytes.size() << " " << c.bytes.substr(0, 8);
  }
  // A missing file and a folder both give false rather than an error.
  EXPECT_FALSE(cli::HasOnlyLfLineEnds(dir.File("missing.txt")));
  EXPECT_FALSE(cli::HasOnlyLfLineEnds(dir.path()));
}

// An input with only LF line ends gets a warning, also with -q, and is
// worked on as one line, as it would be without the warning.
TEST(CliTest, LfOnlyInputsAreWarnedOf) {
  struct Case {
    std::vector<std::string> args;
    std::string stderr_text;
    std::string output;  // and its bytes
    std::string bytes;
  };
  // split -n 1 keeps the LF-only file as one line, so its single piece is the whole file plus CR
  // LF. crlf.txt has a CR LF and plain.txt has no LF, so neither is warned of.
  const std::vector<Case> cases = {
      {{"split", "-q", "-n", "1", "lf.txt", "crlf.txt", "plain.txt"},
       LfWarning("lf.txt"), "lf(分割1).txt", "a\nb\n\r\n"},
      {{"filter", "-q", "lf.txt", "lf.txt", "crlf.txt"},
       LfWarning("lf.txt") + LfWarning("lf.txt"), "lf(筛选).txt", "a\nb\n\r\n"},
      {{"merge", "-q", "crlf.txt", "plain.txt"}, "", "合并.txt", "a\r\nb\nc\r\nab\r\n"},
      {{"merge", "crlf.txt", "lf.txt"},
       LfWarning("lf.txt") + "正在添加文件 crlf.txt\n正在添加文件 lf.txt\n"
       "合并完成，合并内容已写到\"合并.txt\"\n", "合并.txt", "a\r\nb\nc\r\na\nb\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteBytes(dir.File("lf.txt"), "a\nb\n");
    WriteBytes(dir.File("crlf.txt"), "a\r\nb\nc");
    WriteBytes(dir.File("plain.txt"), "ab");
    const auto run = RunCli(c.args, dir.path());
    SCOPED_TRACE(Joined(c.args));
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.stderr_text, c.stderr_text);
    EXPECT_EQ(ReadBytes(dir.File(c.output)), c.bytes);
  }
}

TEST(CliTest, MemorySizes) {
  struct Case {
    std::string text;
    std::optional<uint64_t> bytes;
  };
  // A size is decimal digits with an optional K, M, G or T suffix, each a power of 1024. Zero,
  // fractions, signs, spaces, unknown suffixes, a bare suffix, the empty text and results of 2^64
  // bytes or more give no value. (2^24 - 1) T is 2^64 - 2^40 bytes and still fits in 64 bits.
  const std::vector<Case> cases = {
      {"512M", uint64_t{512} << 20},
      {"4G", uint64_t{4} << 30},
      {"1K", 1024},
      {"4096", 4096},
      {"2T", uint64_t{2} << 40},
      {"16777215T", uint64_t{16777215} << 40},  // the largest number of T
      {"1.5G", std::nullopt},
      {"0", std::nullopt},
      {"0K", std::nullopt},
      {"20000000T", std::nullopt},  // beyond 2^64 bytes
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"M", std::nullopt},
      {"-1M", std::nullopt},
      {"12X", std::nullopt},
      {"1 G", std::nullopt},
  };
  // Each case is labelled with its text, so a failure shows which one.
  for (const Case& c : cases) EXPECT_EQ(ParseMemorySize(c.text), c.bytes) << c.text;
}

// --memory sets the budget of the jobs that work through temporary files
// when it is small: the outputs are those of a run without it. A budget
// below the least one is raised to it with a warning; a size that is none is
// a usage error, and verbs without the option refuse it.
TEST(CliTest, MemoryOption) {
  // Larger than the least budget.
  const std::string numbers = [] {
    std::string text;
    // 7 and 100000 share no factor, so the numbers 0 to 99999 each appear three times over the
    // 300000 lines, and the text runs to well over the 1M budget.
    for (int i = 0; i < 300000; ++i) text += std::to_string(i * 7 % 100000) + "\r\n";
    return text;
  }();
  // These four verbs accept --memory. shuffle gets a fixed seed so that runs with and without the
  // option can be compared byte for byte.
  const std::vector<std::vector<std::string>> verbs = {
      {"shuffle", "--seed", "3"}, {"dedup"}, {"filter", "L.txt"}, {"remove-sent", "L.txt"}};
  for (const auto& verb : verbs) {
    const std::string name = verb[0];
    const auto help = RunCli({name, "--help"}, ".");
    EXPECT_NE(help.stdout_text.find("  --memory SIZE\n"), std::string::npos) << name;
    // Each run gets its own folder with the same inputs, so the outputs can be compared file by
    // file.
    TempDir plain, small;
    for (const TempDir* dir : {&plain, &small}) {
      WriteBytes(dir->File("A.txt"), numbers);
      WriteBytes(dir->File("L.txt"), "7\r\n14\r\n999\r\n");
    }
    std::vector<std::string> args = verb;
    args.push_back("A.txt");
    const auto without = RunCli(args, plain.path());
    // 1M is the least budget, so this run gets no warning but still works through temporary files.
    args.insert(args.begin() + 1, {"--memory", "1M"});
    const auto with = RunCli(args, small.path());
    SCOPED_TRACE(Joined(args));
    EXPECT_EQ(with.exit_code, 0);
    EXPECT_TRUE(with.stderr_text.find("warning") == std::string::npos) << with.stderr_text;
    // rfind from size - 2 skips the final newline and finds the one before the last line, so only
    // the two runs' final texts are compared.
    EXPECT_EQ(with.stderr_text.substr(with.stderr_text.rfind('\n', with.stderr_text.size() - 2)),
              without.stderr_text.substr(
                  without.stderr_text.rfind('\n', without.stderr_text.size() - 2)));
    EXPECT_EQ(ListDir(small.path()), ListDir(plain.path()));
    for (const std::string& file : ListDir(plain.path())) {
      EXPECT_EQ(ReadBytes(small.File(file)), ReadBytes(plain.File(file))) << file;
    }
    // Each size that is not valid is a usage error that writes nothing: the folder keeps only its
    // two inputs.
    for (const std::string bad : {"--memory=0", "--memory=1.5G", "--memory=", "--memory=M",
                                  "--memory=20000000T"}) {
      TempDir dir;
      WriteBytes(dir.File("A.txt"), numbers);
      WriteBytes(dir.File("L.txt"), "7\r\n");
      std::vector<std::string> bad_args = verb;
      bad_args.push_back(bad);
      bad_args.push_back("A.txt");
      const auto run = RunCli(bad_args, dir.path());
      EXPECT_EQ(run.exit_code, 2) << bad;
      EXPECT_TRUE(run.stderr_text.starts_with("quarnel-cli " + name + ": --memory needs a size"))
          << run.stderr_text;
      EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"A.txt", "L.txt"})) << bad;
    }
    // Someone meaning megabytes: warned, and the job still runs, also quiet.
    for (const std::string tiny : {"512", "1023K"}) {
      TempDir dir;
      WriteBytes(dir.File("A.txt"), numbers);
      WriteBytes(dir.File("L.txt"), "7\r\n14\r\n999\r\n");
      std::vector<std::string> tiny_args = verb;
      tiny_args.insert(tiny_args.begin() + 1, {"-q", "--memory", tiny});
      tiny_args.push_back("A.txt");
      const auto run = RunCli(tiny_args, dir.path());
      EXPECT_EQ(run.exit_code, 0) << tiny;
      EXPECT_EQ(run.stderr_text, "quarnel-cli: warning: --memory " + tiny +
                                     " is below the least budget; 1M is used\n");
      for (const std::string& file : ListDir(plain.path())) {
        EXPECT_EQ(ReadBytes(dir.File(file)), ReadBytes(plain.File(file))) << file;
      }
    }
  }
  TempDir dir;
  WriteBytes(dir.File("A.txt"), numbers);
  for (const std::string verb : {"merge", "split", "export"}) {
    // These three verbs take no --memory, so each must exit 2. --order is given so that export is
    // not refused merely for lacking it.
    EXPECT_EQ(RunCli({verb, "--memory", "1G", "--order", "1", "A.txt"}, dir.path()).exit_code, 2)
        << verb;
  }
}

// A short option's value may follow it at once: -n5 is -n 5. A value that
// does not do is refused as it would be apart, and an option that takes no
// value takes none joined on either.
TEST(CliTest, ValuesJoinedToOptions) {
  const std::string content = "1\r\n2\r\n3\r\n4\r\n5\r\n";
  struct Same {
    std::vector<std::string> joined;
    std::vector<std::string> apart;
  };
  // The joined form must give the same texts and files as the separate form, also with a
  // full-width digit as the value and with the long form "--seed=7".
  const std::vector<Same> same = {
      {{"split", "-n2", "A.txt"}, {"split", "-n", "2", "A.txt"}},
      {{"split", "A.txt", "-n３"}, {"split", "A.txt", "-n", "３"}},
      {{"shuffle", "--seed=7", "A.txt"}, {"shuffle", "--seed", "7", "A.txt"}},
  };
  for (const Same& c : same) {
    SCOPED_TRACE(Joined(c.joined));
    TempDir joined_dir, apart_dir;
    WriteBytes(joined_dir.File("A.txt"), content);
    WriteBytes(apart_dir.File("A.txt"), content);
    const auto joined = RunCli(c.joined, joined_dir.path());
    const auto apart = RunCli(c.apart, apart_dir.path());
    EXPECT_EQ(joined.exit_code, 0) << joined.stderr_text;
    EXPECT_EQ(joined.stderr_text, apart.stderr_text);
    const std::vector<std::string> names = ListDir(joined_dir.path());
    // More than one file means the job wrote an output beside A.txt.
    EXPECT_GT(names.size(), 1u);
    EXPECT_EQ(names, ListDir(apart_dir.path()));
    for (const std::string& name : names) {
      EXPECT_EQ(ReadBytes(joined_dir.File(name)), ReadBytes(apart_dir.File(name))) << name;
    }
  }
  struct Bad {
    std::vector<std::string> args;
    std::string stderr_start;
  };
  // A joined value that is not valid gets the same refusal as a separate one. A flag joined to
  // anything is refused because it takes no value, so "-qn5" is refused on -q rather than read as
  // -q and -n 5.
  const std::vector<Bad> bad = {
      {{"split", "-nx", "A.txt"}, std::string(kSplitLengthRefusal) + "\n"},
      {{"split", "-n0", "A.txt"}, std::string(kSplitLengthRefusal) + "\n"},
      {{"shuffle", "--seed=x", "A.txt"}, "quarnel-cli shuffle: --seed needs"},
      {{"shuffle", "--seed=", "A.txt"}, "quarnel-cli shuffle: --seed needs"},
      {{"split", "-x5", "A.txt"}, "quarnel-cli split: unknown option -x5\n"},
      {{"split", "-q5", "A.txt"}, "quarnel-cli split: -q takes no value\n"},
      {{"split", "-qn5", "A.txt"}, "quarnel-cli split: -q takes no value\n"},
      {{"merge", "--quiet=1", "A.txt"}, "quarnel-cli merge: --quiet takes no value\n"},
  };
  for (const Bad& c : bad) {
    SCOPED_TRACE(Joined(c.args));
    TempDir dir;
    WriteBytes(dir.File("A.txt"), content);
    const auto run = RunCli(c.args, dir.path());
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_TRUE(run.stderr_text.starts_with(c.stderr_start)) << run.stderr_text;
    // Every refused run leaves the folder with A.txt alone.
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"A.txt"});
  }
}

}  // namespace
}  // namespace quarnel
