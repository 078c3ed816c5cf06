// The filter job: keeps, in each listed file, only the lines that also occur
// in one filter file, and writes them beside the file as "X(筛选).txt".
#ifndef QUARNEL_JOBS_FILTER_H_
#define QUARNEL_JOBS_FILTER_H_

#include "core/form_state.h"
#include "core/run_report.h"
#include "jobs/line_sieve.h"

namespace quarnel {

// Reads 编辑框选择筛选文件 and 编辑框添加被筛选文件; runs on a job thread (or
// the command line's own thread).
JobResult FilterJob(FormState& form);
JobResult FilterJob(FormState& form, const SieveOptions& options);

}  // namespace quarnel

#endif  // QUARNEL_JOBS_FILTER_H_
