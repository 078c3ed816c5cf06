#include "jobs/registry.h"

#include <array>

#include "jobs/filter.h"
#include "jobs/format_export.h"
#include "jobs/merge.h"
#include "jobs/remove_sent.h"
#include "jobs/shuffle.h"
#include "jobs/split.h"

namespace quarnel {

namespace {

const std::array<JobEntry, kJobCount> kJobs = {{
    {JobKind::kFilter, "filter", &FilterJob, nullptr},

    {JobKind::kRemoveSent, "remove-sent", &RemoveSentJob, nullptr},

    {JobKind::kSplit, "split", &SplitJob, &CheckSplitLength},

    {JobKind::kMerge, "merge", &MergeJob, nullptr},

    {JobKind::kExport, "export", &FormatExportJob, &CheckExportOrder},

    {JobKind::kDedup, "dedup", nullptr, nullptr},

    {JobKind::kShuffle, "shuffle", &ShuffleJob, nullptr},
}};

}  // namespace

const JobEntry& JobFor(JobKind kind) { return kJobs[static_cast<int>(kind)]; }

ClickOutcome ClickStartButton(FormState& form, JobKind kind,
                              std::string* refusal) {
  if (HintStillShown(form, kind)) return ClickOutcome::kHintShown;
  const JobEntry& job = JobFor(kind);
  if (job.run == nullptr) return ClickOutcome::kNotBuilt;
  if (job.check != nullptr) {
    if (std::optional<std::string> why = job.check(form)) {
      if (refusal != nullptr) *refusal = std::move(*why);
      return ClickOutcome::kRefused;
    }
  }
  const JobFn run = job.run;
  FormState* target = &form;
  return StartJob([run, target] { run(*target); }) ? ClickOutcome::kStarted
                                                   : ClickOutcome::kNoThread;
}

}  // namespace quarnel
