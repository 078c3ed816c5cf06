// The filter and remove-sent jobs' way for a list whose set does not fit in
// the run's memory budget. The list is cut by a hash of each line into
// partitions, each small enough for its set to fit, and kept in temporary
// files beside the first output; each input is cut by the same hash into
// partitions of (line number, line) records. Each pair is then sieved as in
// memory, marking the kept line numbers in a bitmap, and a second reading of
// the input writes the marked lines in their order. An input with more lines
// than one bitmap may hold goes in segments, each through all three steps.
//
// Everything here belongs to the job's thread.
#ifndef QUARNEL_JOBS_SIEVE_DISK_H_
#define QUARNEL_JOBS_SIEVE_DISK_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "core/line_set.h"
#include "core/text_buffer.h"

namespace quarnel {

class JobProgress;
class PartitionFiles;

enum class SieveOutcome {
  kDone,
  kReadFailed,   // the input failed part-way, or changed between its readings
  kWriteFailed,  // the output or a temporary file could not be written
  kListFailed,   // the list could not be read again to partition it
};

// What the disk mode did, for tests and measurements.
struct SieveStats {
  bool on_disk = false;
  size_t partitions = 0;     // list partitions in use, after any splits
  int splits = 0;            // partitions split again by more hash bits
  bool over_budget = false;  // a partition was left larger than its share
  size_t segments = 0;       // segments of the last input sieved on disk
};

// Memory that a LineSet takes over a text of `bytes` holding at most `lines`
// lines: the text, and a table of 16 bytes a line in 64-byte groups.
inline uint64_t SetMemory(uint64_t bytes, uint64_t lines) {
  return bytes + 16 * lines + 64;
}

// The part of the budget one list partition's set may take in the disk mode;
// the rest is for the bitmap, the partitions' buffers and the readers.
inline uint64_t PartitionShare(uint64_t budget) {
  return budget / 2 > 0 ? budget / 2 : 1;
}

// Which partition a hash belongs to. At first there is one, numbered 0; a
// split turns one into 2^bits new ones by the next bits of the hash, from
// the top down, numbered after all those given so far. A split may pass
// over `skip` bits first, for lines that turned out alike in them.
class PartitionTree {
 public:
  PartitionTree();

  size_t PartitionOf(uint64_t hash) const;
  // REQUIRES: p is in use, 0 < bits, skip + bits <= 64 - depth(p).
  void Split(size_t p, int bits, int skip = 0);
  // Hash bits spent to reach p.
  int depth(size_t p) const { return depth_[p]; }
  // Numbers given so far, those split again included.
  size_t numbers() const { return node_of_.size(); }
  bool in_use(size_t p) const { return nodes_[node_of_[p]].bits == 0; }

 private:
  struct Node {
    int skip;        // bits passed over
    int bits;        // bits taken; 0: a partition
    uint32_t first;  // its number, or the node of the first child
  };
  std::vector<Node> nodes_;
  std::vector<uint32_t> node_of_;
  std::vector<int> depth_;
};

// The list, partitioned into temporary files once per run, at the first
// output whose folder takes them.
class ListOnDisk {
 public:
  // bytes and lines: what the reading of the list found (lines as counted
  // for a LineSet: one more than its LFs). hash: the partitions' hash, null
  // for the usual one.
  ListOnDisk(std::string path, uint64_t bytes, uint64_t lines, uint64_t budget,
             LineSet::HashFn hash, SieveStats* stats);
  ~ListOnDisk();
  ListOnDisk(const ListOnDisk&) = delete;
  ListOnDisk& operator=(const ListOnDisk&) = delete;

  bool made() const { return made_; }
  // Reads the list again and partitions it into temporary files beside
  // target, splitting a partition whose set would not fit its share. Does
  // nothing once made; after a failure the next call starts afresh.
  SieveOutcome MakeBeside(const std::string& target, JobProgress* progress);

  uint64_t budget() const { return budget_; }
  const PartitionTree& tree() const { return tree_; }
  size_t PartitionOf(std::string_view line) const;
  bool Empty(size_t p) const;
  // Makes `set` hold the lines of partition p, held in `text`. False when the
  // temporary file cannot be read back or memory runs out.
  bool Load(size_t p, TextBuffer& text, LineSet& set);
  SieveStats* stats() const { return stats_; }

 private:
  // Splits partitions until each one's set fits, or no more can be done.
  bool SplitLarge();
  void Reset();

  const std::string path_;
  const uint64_t bytes_;
  const uint64_t lines_;
  const uint64_t budget_;
  const LineSet::HashFn hash_;
  SieveStats* const stats_;
  PartitionTree tree_;
  std::unique_ptr<PartitionFiles> files_;
  std::vector<uint64_t> line_counts_;
  bool made_ = false;
  bool planned_ = false;
};

// Sieves the opened input `in` (path: to read it a second time) into out,
// which the caller commits on kDone. keep_listed: the filter's test, else the
// remove-sent one. chunk_bytes caps the readers' buffers.
SieveOutcome SieveOnDisk(ListOnDisk& list, InputFile& in, const std::string& path,
                         bool keep_listed, const std::string& out_path, OutputFile& out,
                         JobProgress* progress, size_t chunk_bytes);

}  // namespace quarnel

#endif  // QUARNEL_JOBS_SIEVE_DISK_H_
