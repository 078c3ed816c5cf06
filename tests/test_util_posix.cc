// RunCli on POSIX systems: fork and exec, the address space limited with
// RLIMIT_AS.
#include "tests/test_util.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace quarnel::testing {

CliRun RunCli(const std::vector<std::string>& args, const std::string& cwd,
              uint64_t address_limit) {
  const char* cli = std::getenv("QUARNEL_CLI");
  // The path to quarnel-cli is passed in from outside; a test cannot run without it.
  if (cli == nullptr) throw std::runtime_error("QUARNEL_CLI is not set");
  // Output goes through files so that a full pipe can never stall the child.
  TempDir scratch;
  const std::string out_path = scratch.File("out");
  const std::string err_path = scratch.File("err");
  // Between fork and exec the child only calls chdir, setrlimit, open, dup2, execv and _exit.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // _exit, so the child runs none of the parent's destructors, such as the one that would remove
    // scratch.
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    if (address_limit != 0) {
      // The soft and hard limits are the same, so the child cannot raise its own limit.
      const rlimit r{address_limit, address_limit};
      if (::setrlimit(RLIMIT_AS, &r) != 0) ::_exit(127);
    }
    // Files in scratch, readable only by the owner; they are truncated in case of a rerun.
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(cli));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(cli, argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  CliRun run;
  // -1 when the child ended by a signal rather than by exiting.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Read only after waitpid, so the child has finished writing.
  run.stdout_text = ReadBytes(out_path);
  run.stderr_text = ReadBytes(err_path);
  return run;
}

}  // namespace quarnel::testing
