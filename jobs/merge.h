// The merge job: joins the listed files, in list order, into "合并.txt" in the
// current directory, with CR LF after every file whose last byte is neither
// CR nor LF. Streams: memory does not grow with the inputs, and "合并.txt"
// changes only after every input was read (it may itself be listed).
#ifndef QUARNEL_JOBS_MERGE_H_
#define QUARNEL_JOBS_MERGE_H_

#include <string_view>

#include "core/form_state.h"
#include "core/run_report.h"

namespace quarnel {

inline constexpr std::string_view kMergeOutputName = "合并.txt";

// Reads 编辑框合并; runs on a job thread (or the command line's own thread).
JobResult MergeJob(FormState& form);

}  // namespace quarnel

#endif  // QUARNEL_JOBS_MERGE_H_
