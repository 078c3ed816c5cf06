// quarnel-cli: the jobs of the window, run from the command line on the same
// job code. Status texts go to standard error, one per line; a file that
// could not be read or written also gets a line with the system's reason.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "cli/verbs.h"
#include "core/memory_budget.h"
#include "core/platform/file_system.h"
#include "core/platform/program_entry.h"
#include "core/text.h"
#include "core/version.h"
#include "jobs/registry.h"

namespace quarnel::cli {
namespace {

// The options every verb takes, beside its own.
constexpr std::string_view kCommonOptionsHelp =
    "  -q, --quiet\n"
    "      print only failures and warnings, not the status texts\n"
    "  --help\n"
    "      describe the verb (without a verb: all verbs) and exit\n"
    "  --version\n"
    "      print the version and exit\n";

void PrintVersion() {
  std::printf("quarnel-cli %.*s\n", static_cast<int>(kVersion.size()), kVersion.data());
}

// Each verb gets one line of its name, every option as "[FLAG VALUE]" and its operands, then its
// summary below it. The caller picks the stream: standard output when help was asked for, standard
// error after a usage mistake.
void PrintOverview(std::FILE* to) {
  std::fprintf(to,
               "Usage: quarnel-cli VERB [OPTION]... FILE...\n"
               "  or:  quarnel-cli --help | --version\n"
               "Bulk work on large line lists. Every output is written beside "
               "its input;\nstatus texts go to standard error.\n\nVerbs:\n");
  for (const Verb& verb : AllVerbs()) {
    std::string line = std::string(verb.name) + " ";
    for (const Option& option : verb.options) {
      line += "[" + std::string(option.flag) + " " +
              std::string(option.value_name) + "] ";
    }
    line += verb.operands;
    std::fprintf(to, "  %s\n      %.*s\n", line.c_str(),
                 static_cast<int>(verb.summary.size()), verb.summary.data());
  }
  std::fprintf(to,
               "\nOptions:\n%.*s"
               "\nA file that cannot be read or written gets, beside its status "
               "text, a line\n'quarnel-cli: PATH: REASON' with the system's "
               "reason. A file that holds LF\nbut no CR LF is one line to the "
               "jobs (only CR LF ends a line) and gets a line\n"
               "'quarnel-cli: PATH: warning: ...'; nothing else changes. With -q "
               "both still show.\n"
               "\nExit status: 0 when every file was read and written, 1 when "
               "any file failed,\n2 for a usage error or a refusal.\n"
               "'quarnel-cli VERB --help' describes one verb and its own "
               "options.\n",
               static_cast<int>(kCommonOptionsHelp.size()), kCommonOptionsHelp.data());
}

// Always standard output, since only an explicit --help or -h after the verb reaches it.
void PrintVerbHelp(const Verb& verb) {
  std::printf("Usage: quarnel-cli %.*s [OPTION]... %.*s\n%.*s\n",
              static_cast<int>(verb.name.size()), verb.name.data(),
              static_cast<int>(verb.operands.size()), verb.operands.data(),
              static_cast<int>(verb.summary.size()), verb.summary.data());
  std::printf("\nOptions:\n");
  for (const Option& option : verb.options) {
    std::printf("  %.*s %.*s\n      %.*s\n", static_cast<int>(option.flag.size()),
                option.flag.data(), static_cast<int>(option.value_name.size()),
                option.value_name.data(), static_cast<int>(option.help.size()),
                option.help.data());
  }
  std::printf("%.*s", static_cast<int>(kCommonOptionsHelp.size()), kCommonOptionsHelp.data());
  std::printf(
      "\nStatus texts go to standard error. A file that cannot be read or "
      "written also\ngets a line 'quarnel-cli: PATH: REASON'; a file with LF "
      "but no CR LF line ends\n(one line to the job) a line 'quarnel-cli: "
      "PATH: warning: ...'. -q keeps both.\n");
}

// The first option whose flag equals the given one exactly; null when none does. A joined value
// must already be split off, as RunVerb does.
const Option* FindOption(const Verb& verb, std::string_view flag) {
  for (const Option& option : verb.options) {
    if (option.flag == flag) return &option;
  }
  return nullptr;
}

// argv starts after the verb. Arguments are read left to right: one that is not a dash followed by
// at least one more byte is an operand, so "-" alone is a file; "--" turns every later one into an
// operand; help or version returns success at once, even before an error further on. Operands,
// then --memory, are checked after the loop.
int RunVerb(const Verb& verb, int argc, char** argv) {
  Args args;
  bool operands_only = false;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (operands_only || arg.size() < 2 || arg[0] != '-') {
      args.operands.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      operands_only = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      PrintVerbHelp(verb);
      return kExitOk;
    }
    if (arg == "--version") {
      PrintVersion();
      return kExitOk;
    }
    if (arg == "-q" || arg == "--quiet") {
      args.quiet = true;
      continue;
    }
    // A value may be joined on: --seed=N, and -nN as with short options
    // elsewhere.
    std::string_view flag = arg;
    std::string value;
    bool has_value = false;
    // Only a long flag splits, at its first '=': "--seed=7" gives "--seed" and "7"; "--seed="
    // gives an empty value that still counts as given.
    if (arg.starts_with("--")) {
      if (const size_t eq = arg.find('='); eq != std::string_view::npos) {
        flag = arg.substr(0, eq);
        value = std::string(arg.substr(eq + 1));
        has_value = true;
      }
    } else if (arg.size() > 2) {
      flag = arg.substr(0, 2);
      value = std::string(arg.substr(2));
      has_value = true;
    }
    // Reached only with a joined value, such as "--quiet=1" or "-qx"; the plain forms were taken
    // above.
    if (flag == "-q" || flag == "--quiet") {
      return UsageError(verb, std::string(flag) + " takes no value");
    }
    if (FindOption(verb, flag) == nullptr) {
      // With a joined value the whole argument is named, so "--sed=3" is reported as typed.
      return UsageError(verb, "unknown option " + std::string(has_value ? arg : flag));
    }
    // The next argument becomes the value whatever it looks like: "--seed -q" sets the seed to
    // "-q".
    if (!has_value) {
      if (i + 1 >= argc) {
        return UsageError(verb, std::string(flag) + " needs a value");
      }
      value = argv[++i];
    }
    // A repeated option keeps its last value.
    args.options[std::string(flag)] = value;
  }
  if (args.operands.size() < verb.min_operands) {
    return UsageError(verb, "missing operand; expected " +
                                std::string(verb.operands));
  }
  for (const std::string& operand : args.operands) {
    // A box holds one path per line, so a path cannot hold a line break.
    if (operand.find(kCrLf) != std::string::npos || operand.empty()) {
      return UsageError(verb, "not a usable path: '" + operand + "'");
    }
  }
  // The budget holds for the run's job from its start.
  if (const std::string* size = args.Option("--memory")) {
    const std::optional<uint64_t> bytes = ParseMemorySize(*size);
    if (!bytes) {
      return UsageError(verb, "--memory needs a size: a whole number of bytes, or with K, M, "
                              "G or T, such as 512M or 4G");
    }
    // A smaller size still runs, with a warning, instead of being refused.
    if (*bytes < kLeastMemoryBudget) {
      // Steps that small would make the work through temporary files take
      // the square of the file's size in time.
      std::fprintf(stderr,
                   "quarnel-cli: warning: --memory %s is below the least budget; 1M is "
                   "used\n",
                   size->c_str());
    }
    // The budget is raised to at least kLeastMemoryBudget.
    SetMemoryBudget(std::max(*bytes, kLeastMemoryBudget));
  }
  // Status lines obey -q, which is copied into the first callback; failure lines with the system's
  // reason have no such check and always print.
  HeadlessForm form(
      [quiet = args.quiet](std::string_view status) {
        if (quiet) return;
        std::fwrite(status.data(), 1, status.size(), stderr);
        std::fputc('\n', stderr);
      },
      [](std::string_view path, std::string_view reason) {
        std::fprintf(stderr, "quarnel-cli: %.*s: %.*s\n", static_cast<int>(path.size()),
                     path.data(), static_cast<int>(reason.size()), reason.data());
      });
  // Bound before the verb runs, so the job's first feedback already has its handlers.
  BindFeedbackHandlers(form);
  // The verb's own result is the exit status.
  return verb.run(verb, args, form);
}

// argv[1] is either a verb or one of the global words. No argument at all prints the overview to
// standard error with the usage status; "--help", "-h" or "help" print it to standard output with
// success.
int Main(int argc, char** argv) {
  if (argc < 2) {
    PrintOverview(stderr);
    return kExitUsage;
  }
  const std::string_view name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    PrintOverview(stdout);
    return kExitOk;
  }
  if (name == "--version") {
    PrintVersion();
    return kExitOk;
  }
  for (const Verb& verb : AllVerbs()) {
    // Only the arguments after the verb's name are passed on.
    if (verb.name == name) return RunVerb(verb, argc - 2, argv + 2);
  }
  // An unknown verb gets its message first, then the overview, both on standard error.
  std::fprintf(stderr, "quarnel-cli: unknown verb '%s'\n", argv[1]);
  PrintOverview(stderr);
  return kExitUsage;
}

}  // namespace
}  // namespace quarnel::cli

int quarnel::ProgramMain(int argc, char** argv) {
  // Before any job thread exists, so that every thread inherits the mask.
  RemoveOutputsOnSignals();
  return cli::Main(argc, argv);
}
