/*
 * Turns each command-line verb into a filled form and a job run. Each verb in the table pairs its
 * help data with a run function that writes the operands and options into the form's boxes as
 * text, the same text the window would hold. Most run functions then hand over to RunJob, which
 * looks up the job, runs its check, warns about LF-only files, calls the click hook and runs the
 * job. A seeded shuffle instead calls ShuffleJobWithSeed directly. The job's result maps to exit
 * status 0 or 1, and a refusal or bad argument maps to 2.
 */
#include "cli/verbs.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "core/failure_reason.h"
#include "core/platform/file_system.h"
#include "jobs/registry.h"
#include "jobs/shuffle.h"

namespace quarnel::cli {

// The pointer is into the map, so it stays valid only while args lives and its options are
// unchanged; an absent flag gives nullptr.
const std::string* Args::Option(std::string_view flag) const {
  const auto it = options.find(std::string(flag));
  return it == options.end() ? nullptr : &it->second;
}

std::string FileListText(const std::vector<std::string>& paths) {
  // No separator is skipped after the last path, so {"a","b"} gives "a\r\nb\r\n" and an empty list
  // gives "".
  std::string text;
  for (const std::string& path : paths) {
    text += path;
    text += "\r\n";
  }
  return text;
}

int UsageError(const Verb& verb, std::string_view message) {
  // The %.*s form with explicit lengths is needed because string_view data is not NUL-terminated.
  std::fprintf(stderr, "quarnel-cli %.*s: %.*s\nTry 'quarnel-cli %.*s --help'.\n",
               static_cast<int>(verb.name.size()), verb.name.data(),
               static_cast<int>(message.size()), message.data(),
               static_cast<int>(verb.name.size()), verb.name.data());
  return kExitUsage;
}

bool HasOnlyLfLineEnds(const std::string& path) {
  // A named pipe is not opened: its writer may not be there yet, and what
  // is read here would be lost to the job.
  std::error_code error;
  const std::filesystem::path fs_path(std::u8string(path.begin(), path.end()));
  // The error_code overload does not throw: a missing or unreadable path just reads as not
  // regular, giving false.
  if (!std::filesystem::is_regular_file(fs_path, error)) return false;
  std::unique_ptr<ReadableFile> in = Files().OpenForReading(path);
  if (in == nullptr || !in->regular()) return false;
  constexpr size_t kChunk = size_t{256} << 10;
  const std::unique_ptr<char[]> buf(new char[kChunk]);
  bool lf = false;
  bool cr_before = false;  // the byte before the chunk
  for (;;) {
    const int64_t n = in->Read(buf.get(), kChunk);
    if (n < 0) return false;
    // End of file: true only if some LF was seen and none had a CR before it, so an empty file
    // gives false.
    if (n == 0) return lf;
    const char* const begin = buf.get();
    const char* const end = begin + n;
    for (const char* p = begin; p < end; ++p) {
      // memchr jumps straight to the next LF, and the loop's ++p steps past it before the next
      // search.
      p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (p == nullptr) break;
      // An LF at the chunk's first byte looks back through cr_before, so a chunk ending in CR and
      // the next starting with LF still count as CR LF. The first CR LF ends the read at once.
      if (p > begin ? p[-1] == '\r' : cr_before) return false;
      lf = true;
    }
    // n is at least 1 here, so end[-1] is a byte of this chunk.
    cr_before = end[-1] == '\r';
  }
}

void WarnOfLfOnlyFiles(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (HasOnlyLfLineEnds(path)) {
      std::fprintf(stderr,
                   "quarnel-cli: %s: warning: no CR LF line ends, only LF; the whole "
                   "file is one line\n",
                   path.c_str());
    }
  }
  // What the look found wrong is the job's to report, with its own reason.
  ClearFailureReason(true);
}

int RunJob(const Verb& verb, const Args& args, HeadlessForm& form) {
  const JobEntry& job = JobFor(verb.job);
  if (job.run == nullptr) {
    std::fprintf(stderr, "quarnel-cli %.*s: this job is not built yet\n",
                 static_cast<int>(verb.name.size()), verb.name.data());
    return kExitUsage;
  }
  if (job.check != nullptr) {
    // A refusal is printed and gives exit 2 before any warning or click hook runs.
    if (std::optional<std::string> refusal = job.check(form)) {
      std::fprintf(stderr, "%s\n", refusal->c_str());
      return kExitUsage;
    }
  }
  WarnOfLfOnlyFiles(args.operands);
  // The click hook runs after the warnings and just before the job, as a click in the window
  // would.
  if (job.at_click != nullptr) job.at_click();
  return job.run(form).ok() ? kExitOk : kExitFailedFiles;
}

namespace {

// LIST FILE...: the list goes to a single-file box, the files to a list box.
template <Box kListBox, Box kFilesBox>
int RunListAndFiles(const Verb& verb, const Args& args, HeadlessForm& form) {
  // front() needs at least one operand; these verbs list a minimum of 2 in the table.
  form.SetBoxText(kListBox, args.operands.front());
  // The files are the operands after the list: "L a b" puts L in the list box and "a\r\nb\r\n" in
  // the files box.
  form.SetBoxText(kFilesBox, FileListText({args.operands.begin() + 1,
                                           args.operands.end()}));
  return RunJob(verb, args, form);
}

template <Box kFilesBox>
int RunFiles(const Verb& verb, const Args& args, HeadlessForm& form) {
  form.SetBoxText(kFilesBox, FileListText(args.operands));
  return RunJob(verb, args, form);
}

int RunSplit(const Verb& verb, const Args& args, HeadlessForm& form) {
  // Without -n the box keeps the text it already holds.
  if (const std::string* n = args.Option("-n")) {
    form.SetBoxText(Box::编辑框分割长度, *n);
  }
  return RunFiles<Box::编辑框分割>(verb, args, form);
}

int RunShuffle(const Verb& verb, const Args& args, HeadlessForm& form) {
  form.SetBoxText(Box::编辑框打乱, FileListText(args.operands));
  const std::string* seed_text = args.Option("--seed");
  if (seed_text == nullptr) return RunJob(verb, args, form);
  uint64_t seed = 0;
  const char* const end = seed_text->data() + seed_text->size();
  // from_chars rejects a sign, leading spaces and values past 2^64-1; stop != end also rejects
  // trailing text, so "12x" parses 12 but fails.
  const auto [stop, error] = std::from_chars(seed_text->data(), end, seed);
  if (error != std::errc() || stop != end) {
    return UsageError(verb, "--seed needs a whole number from 0 to 18446744073709551615");
  }
  // The shuffle has no check at the click, so nothing of RunJob is skipped.
  WarnOfLfOnlyFiles(args.operands);
  // The seeded path skips job.run and the click hook, and calls the shuffle with the seed.
  return ShuffleJobWithSeed(form, seed).ok() ? kExitOk : kExitFailedFiles;
}

int RunExport(const Verb& verb, const Args& args, HeadlessForm& form) {
  const std::string* order = args.Option("--order");
  if (order == nullptr) return UsageError(verb, "--order is required");
  form.SetBoxText(Box::编辑框参数导出顺序, *order);
  if (const std::string* sep = args.Option("--in-sep")) {
    form.SetBoxText(Box::编辑框导入分隔符, *sep);
  }
  if (const std::string* sep = args.Option("--out-sep")) {
    form.SetBoxText(Box::编辑框导出分隔符, *sep);
  }
  return RunFiles<Box::编辑框被替换文件>(verb, args, form);
}

}  // namespace

// The jobs that work through temporary files when their data would not fit.
constexpr Option kMemoryOption = {
    "--memory", "SIZE",
    "memory the run may hold before it works through temporary files beside "
    "the outputs (same output, more time): bytes, or with K, M, G or T "
    "(powers of 1024), such as 512M or 4G, at least 1M; default half the "
    "physical memory, or half what a memory limit (ulimit -v) leaves"};

const std::vector<Verb>& AllVerbs() {
  // Built once on first call; the returned reference stays valid for the program's run. Each entry
  // is name, operands, summary, options, minimum operands, job and run function.
  static const std::vector<Verb> verbs = {
      {"filter", "LIST FILE...",
       "keep, in each FILE, only the lines that also occur in LIST; writes "
       "FILE(筛选).txt beside each FILE",
       {kMemoryOption}, 2, JobKind::kFilter,
       &RunListAndFiles<Box::编辑框选择筛选文件, Box::编辑框添加被筛选文件>},
      {"remove-sent", "LIST FILE...",
       "drop, from each FILE, every line that occurs in LIST (lines already "
       "sent); writes FILE(去掉已发).txt",
       {kMemoryOption}, 2, JobKind::kRemoveSent,
       &RunListAndFiles<Box::编辑框选择已发名单文件,
                        Box::编辑框添加已发被筛选文件>},
      {"dedup", "FILE...",
       "keep every distinct line of each FILE once, in order of first "
       "occurrence; writes FILE(去重复).txt",
       {kMemoryOption}, 1, JobKind::kDedup, &RunFiles<Box::编辑框去重复>},
      {"split", "FILE...",
       "cut each FILE into pieces of N lines: FILE(分割1).txt, "
       "FILE(分割2).txt, ...",
       {{"-n", "N", "lines per piece, as typed into the window (default 5000)"}},
       1, JobKind::kSplit, &RunSplit},
      {"merge", "FILE...",
       "join the FILEs, in order, into 合并.txt in the current directory; a "
       "file that does not end with a line break gets CR LF",
       {}, 1, JobKind::kMerge, &RunFiles<Box::编辑框合并>},
      {"shuffle", "FILE...",
       "put the lines of each FILE into a random order; writes "
       "FILE(打乱).txt",
       {{"--seed", "N", "seed for a reproducible order (the same whatever --memory)"},
        kMemoryOption},
       1, JobKind::kShuffle, &RunShuffle},
      {"export", "FILE...",
       "write chosen fields of every line in a chosen order; writes "
       "FILE(替换后).txt",
       {{"--order", "ORDER", "field numbers separated by commas, such as 3,1"},
        {"--in-sep", "SEP", "separator of the input fields (default |)"},
        {"--out-sep", "SEP",
         "separator of the output fields (default: the input separator)"}},
       1, JobKind::kExport, &RunExport},
  };
  return verbs;
}

}  // namespace quarnel::cli
