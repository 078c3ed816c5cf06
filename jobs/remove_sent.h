// The remove-sent job: drops, from each listed file, every line that occurs
// in one list of lines already sent, and writes the rest beside the file as
// "X(去掉已发).txt". The twin of the filter job with the opposite test.
#ifndef QUARNEL_JOBS_REMOVE_SENT_H_
#define QUARNEL_JOBS_REMOVE_SENT_H_

#include "core/form_state.h"
#include "core/run_report.h"
#include "jobs/line_sieve.h"

namespace quarnel {

// Reads 编辑框选择已发名单文件 and 编辑框添加已发被筛选文件; runs on a job
// thread (or the command line's own thread).
JobResult RemoveSentJob(FormState& form);
JobResult RemoveSentJob(FormState& form, const SieveOptions& options);

}  // namespace quarnel

#endif  // QUARNEL_JOBS_REMOVE_SENT_H_
