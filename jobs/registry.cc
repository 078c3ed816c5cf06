#include "jobs/registry.h"

#include <array>

#include "jobs/filter.h"
#include "jobs/merge.h"
#include "jobs/remove_sent.h"

namespace quarnel {

namespace {

const std::array<JobEntry, kJobCount> kJobs = {{
    {JobKind::kFilter, "filter", &FilterJob, nullptr},

    {JobKind::kRemoveSent, "remove-sent", &RemoveSentJob, nullptr},

    {JobKind::kSplit, "split", nullptr, nullptr},

    {JobKind::kMerge, "merge", &MergeJob, nullptr},

    {JobKind::kExport, "export", nullptr, nullptr},

    {JobKind::kDedup, "dedup", nullptr, nullptr},

    {JobKind::kShuffle, "shuffle", nullptr, nullptr},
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
