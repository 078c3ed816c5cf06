// The verbs of quarnel-cli. Each verb is data (name, arguments, options,
// help) plus a small function that fills the form texts the window would hold
// and runs the job. Exit status: 0 when every file was read and written, 1
// when any file failed, 2 for a usage error or a refusal.
#ifndef QUARNEL_CLI_VERBS_H_
#define QUARNEL_CLI_VERBS_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/form_state.h"
#include "core/file_lists.h"

namespace quarnel::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailedFiles = 1;
inline constexpr int kExitUsage = 2;

struct Option {
  std::string_view flag;        // "--seed" or "-n"
  std::string_view value_name;  // "N"
  std::string_view help;
};

// Arguments after the verb, options separated from operands.
struct Args {
  std::map<std::string, std::string> options;  // flag -> value
  std::vector<std::string> operands;
  bool quiet = false;  // -q: failures and warnings only, no status texts
  const std::string* Option(std::string_view flag) const;
};

struct Verb {
  std::string_view name;
  std::string_view operands;  // "LIST FILE..."
  std::string_view summary;
  std::vector<Option> options;
  size_t min_operands;
  JobKind job;
  // Fills the form from the arguments and runs the job. Gives the exit status.
  int (*run)(const Verb& verb, const Args& args, HeadlessForm& form);
};

const std::vector<Verb>& AllVerbs();

// Runs the job on the filled form: the job's check at the click first (its
// refusal goes to standard error, exit 2), then the warnings about the
// operands (WarnOfLfOnlyFiles), then the job itself.
int RunJob(const Verb& verb, const Args& args, HeadlessForm& form);

// Whether a file holds an LF but no CR LF at all: by the jobs' rule (only
// CR LF ends a line) it is then one line, seldom what its writer meant. Reads
// up to the first CR LF, which for a usual file is one small read. False for
// what is not a regular file, or cannot be read (the job reports that).
bool HasOnlyLfLineEnds(const std::string& path);
// Prints "quarnel-cli: PATH: warning: ..." on standard error for every path
// with only LF line ends. Changes nothing else.
void WarnOfLfOnlyFiles(const std::vector<std::string>& paths);

// A multi-file box's text: every path followed by CR LF.
std::string FileListText(const std::vector<std::string>& paths);

// Reports a usage error for the verb on standard error; gives kExitUsage.
int UsageError(const Verb& verb, std::string_view message);

}  // namespace quarnel::cli

#endif  // QUARNEL_CLI_VERBS_H_
