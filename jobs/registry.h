// The seven jobs behind the start buttons, and what a click of a start button
// does: the hint test, the job's own check at the click, then a job thread.
// The window and the command line both start jobs through here.
#ifndef QUARNEL_JOBS_REGISTRY_H_
#define QUARNEL_JOBS_REGISTRY_H_

#include <optional>
#include <string>
#include <string_view>

#include "core/file_lists.h"
#include "core/form_state.h"
#include "core/run_report.h"

namespace quarnel {

// A job's worker: reads its boxes, writes its outputs and status texts.
using JobFn = JobResult (*)(FormState&);
// A check made at the click, before any job starts: gives the text of the
// message box that refuses the start, or nothing.
using CheckFn = std::optional<std::string> (*)(FormState&);
// What a click does once the check passed, before the job thread starts.
using AtClickFn = void (*)();

struct JobEntry {
  JobKind kind;
  std::string_view verb;  // command-line verb
  JobFn run;              // nullptr while the job is not built
  CheckFn check;          // nullptr: nothing is checked at the click
  AtClickFn at_click = nullptr;
};

const JobEntry& JobFor(JobKind kind);

// Caption of the message boxes that refuse a start.
inline constexpr std::string_view kRefusalCaption = "信息：";

enum class ClickOutcome {
  kHintShown,  // a box still shows its hint: nothing happens
  kNotBuilt,   // the job does not exist yet: nothing happens
  kRefused,    // the check refused; *refusal holds the message text
  kStarted,
  kNoThread,   // no thread could be created
};

// The click handler of a start button, on the UI thread. The job thread uses
// form until it ends, so form must outlive it.
ClickOutcome ClickStartButton(FormState& form, JobKind kind,
                              std::string* refusal);

// Binds every feedback label of a form without a window to the handler its
// job gives it. (The window binds its labels from its layout table.)
void BindFeedbackHandlers(FormState& form);

}  // namespace quarnel

#endif  // QUARNEL_JOBS_REGISTRY_H_
