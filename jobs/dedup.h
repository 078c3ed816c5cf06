// The de-duplicate job: writes beside each listed file "X(去重复).txt", every
// distinct line of the file once, in the order of first occurrence.
//
// Files go one at a time through the process-wide record DedupState, which a
// run claims for a file and which is free again once the file's output is
// written and its set released. A file is worked on by the job thread and by
// helper threads (DedupWork), which the handler of the label 标签处理去重复
// starts on the UI thread; after the output, the handler of 标签清除集哈希表
// starts the set's release on a thread of its own.
//
// The job reads the memory budget once, at its start. A file whose content,
// set and buffers would not fit in it goes through temporary files instead
// (DedupOnDisk, on the job thread), with the same output, texts and labels.
#ifndef QUARNEL_JOBS_DEDUP_H_
#define QUARNEL_JOBS_DEDUP_H_

#include <cstdint>

#include "core/feedback.h"
#include "core/form_state.h"
#include "core/run_report.h"
#include "core/thread_services.h"
#include "jobs/dedup_disk.h"
#include "jobs/dedup_work.h"

namespace quarnel {

struct DedupOptions {
  DedupTuning tuning = {};
  // The clock of the seconds a finished file shows.
  uint32_t (*tick)() = &TickCount;
  // When not null, told what the disk mode did.
  DedupDiskStats* disk_stats = nullptr;
};

// What the click of 按钮去重复 does after its hint test, before the job thread
// starts: a new lock for the run's files. UI thread.
void NewDedupLock();

// The job: reads 编辑框去重复 once and takes its files in order. Runs on a job
// thread (or the command line's own) and returns when the last file's output
// is written and its set released.
JobResult DedupJob(FormState& form);
JobResult DedupJob(FormState& form, const DedupOptions& options);

// The handler the job gives a feedback label; each ignores its two integers
// and gives back 0.
FeedbackHandler DedupFeedbackHandler(FeedbackLabel label);

// DedupState's start-up values, and its release at the program's end, which
// is safe while file work still runs: that work holds what it uses.
void InitDedupState();
void ReleaseDedupState();
// Whether no file holds the record: its lines, set and output are all gone.
bool DedupStateFree();

}  // namespace quarnel

#endif  // QUARNEL_JOBS_DEDUP_H_
