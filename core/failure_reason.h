// Why a file could not be read or written, in the system's words ("No such
// file or directory", "Permission denied"). The file system notes the reason
// at the call that failed; the run report takes it when it reports the file,
// so that the command line can name it beside the status text.
//
// A reason is kept per thread, and the latest one of any thread besides: a
// report on the job's thread then still finds a reason noted on a helper
// thread (a writer, a batch). With several jobs at once that fallback may
// name another job's reason; the command line runs one job at a time.
// Noting never allocates, so it works where memory ran out. Any thread.
#ifndef QUARNEL_CORE_FAILURE_REASON_H_
#define QUARNEL_CORE_FAILURE_REASON_H_

#include <string>
#include <string_view>

namespace quarnel {

inline constexpr std::string_view kOutOfMemory = "out of memory";
// For an input that shrank, grew or was written to while a job read it: what
// the job made of it mixes two contents.
inline constexpr std::string_view kChangedWhileRead = "changed while it was read";

// Notes reason as the latest failure of this thread and of the process. A
// long reason is cut short.
void NoteFailure(std::string_view reason) noexcept;
// For a caller that ran out of memory (caught std::bad_alloc).
inline void NoteOutOfMemory() noexcept { NoteFailure(kOutOfMemory); }

// The reason noted last on this thread, else the one noted last on any
// thread; empty when none was noted since the last take or clear. Forgets
// what it gives.
std::string TakeFailureReason();
// Forgets this thread's reason; with clear_all, every reason noted so far on
// any thread (a run starts).
void ClearFailureReason(bool clear_all = false) noexcept;

}  // namespace quarnel

#endif  // QUARNEL_CORE_FAILURE_REASON_H_
