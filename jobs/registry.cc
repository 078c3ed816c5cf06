/*
 * Looks each job up in a table indexed by its JobKind, and carries a start-button click through
 * the hint test, the job's check, its at-click hook and a job thread. The form is marked running
 * before the thread starts, and marked ended either by that thread once its job returns or here
 * when no thread could be created.
 */
#include "jobs/registry.h"

#include <array>

#include "jobs/dedup.h"
#include "jobs/filter.h"
#include "jobs/format_export.h"
#include "jobs/merge.h"
#include "jobs/remove_sent.h"
#include "jobs/shuffle.h"
#include "jobs/split.h"

namespace quarnel {

namespace {

// Entries must stay in JobKind order, since JobFor indexes by the kind's value; only dedup has an
// at-click hook.
const std::array<JobEntry, kJobCount> kJobs = {{
    {JobKind::kFilter, "filter", &FilterJob, nullptr},

    {JobKind::kRemoveSent, "remove-sent", &RemoveSentJob, nullptr},

    {JobKind::kSplit, "split", &SplitJob, &CheckSplitLength},

    {JobKind::kMerge, "merge", &MergeJob, nullptr},

    {JobKind::kExport, "export", &FormatExportJob, &CheckExportOrder},

    {JobKind::kDedup, "dedup", &DedupJob, nullptr, &NewDedupLock},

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
  if (job.at_click != nullptr) job.at_click();
  const JobFn run = job.run;
  FormState* target = &form;
  form.RunStarting();
  const bool started = StartJob([run, target] {
    run(*target);
    target->RunEnded();
  });
  // Undoes RunStarting when the thread never started, so the form does not stay marked running.
  if (!started) form.RunEnded();
  return started ? ClickOutcome::kStarted : ClickOutcome::kNoThread;
}

void BindFeedbackHandlers(FormState& form) {
  for (int i = 0; i < kFeedbackLabelCount; ++i) {
    const auto label = static_cast<FeedbackLabel>(i);
    // Every label, whichever job shows it, gets the handler DedupFeedbackHandler gives for it.
    form.BindFeedback(label, DedupFeedbackHandler(label));
  }
}

}  // namespace quarnel
