#include "jobs/format_export.h"

#include <algorithm>
#include <boost/regex.hpp>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>
#include <thread>

#include "core/file_io.h"
#include "core/line_reader.h"
#include "core/platform/simd.h"
#include "core/platform/system.h"
#include "core/progress.h"
#include "core/text_buffer.h"
#include "jobs/chunked_output.h"

namespace quarnel {

namespace {

// The refusal of the click's two checks of the order text, in their order,
// or nothing when the text passes both.
std::optional<std::string> OrderRefusal(const std::string& order) {
  // The one fixed pattern, compiled with the default (Perl) syntax over
  // narrow text; only whether it matches anywhere counts.
  const boost::regex illegal("[^0-9,]");
  if (boost::regex_search(order, illegal)) {
    return std::string(kOrderHasIllegalCharacter);
  }
  if (order.empty()) return std::string(kOrderIsEmpty);
  return std::nullopt;
}

// An entry's field number; an empty entry is 0. A number too large for any
// line saturates, so it names no field instead of wrapping around.
uint64_t EntryValue(std::string_view entry) {
  uint64_t v = 0;
  for (char c : entry) {
    const unsigned digit = static_cast<unsigned>(c - '0');
    if (v > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
      return std::numeric_limits<uint64_t>::max();
    }
    v = v * 10 + digit;
  }
  return v;
}

// What one run applies to every line of a file in one encoding. Only the
// fields that the order picks are kept while a line is cut, each in a slot of
// its own, so that a line of millions of fields costs no more memory than one
// of a few.
struct Plan {
  // The distinct field numbers of the order, ascending, then a 0 that no
  // field reaches: slot i holds field wanted[i].
  std::vector<uint64_t> wanted;
  std::vector<size_t> picks;    // the order's entries as slots, 0s left out
  size_t slots = 0;             // wanted without its 0; none: nothing to cut
  std::string_view in_sep;      // empty: a non-empty line is one field
  std::string_view out_sep;
  Encoding enc = Encoding::kUtf8;
  bool fast_cut = false;        // CutFields applies
  bool sweep = false;           // SweepChunk applies
};

// Output gathered in memory, for the part of a chunk that a helper thread
// exports while the job's thread writes the part before it.
class MemoryOutput {
 public:
  char* Claim(size_t n) {
    buffer_.Reserve(n + ChunkedOutput::kSlack);
    return buffer_.Extend(n);
  }
  void Put(std::string_view bytes) { buffer_.AppendText(bytes); }
  std::string_view view() const { return buffer_.view(); }
  void Clear() { buffer_.ClearText(); }

 private:
  TextBuffer buffer_;
};

// Copies a field into claimed output. Most fields are short: those are moved
// as one 16-byte block when the 16 bytes lie within the content (which ends
// at readable) and the claim's slack takes the excess.
inline char* CopyField(char* to, std::string_view field, const char* readable) {
#if QUARNEL_SSE2
  if (field.size() <= 16 && readable - field.data() >= 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(field.data())));
    return to + field.size();
  }
#endif
  std::memcpy(to, field.data(), field.size());
  return to + field.size();
}

// Appends the output line made of the picked fields to out (a ChunkedOutput
// or a MemoryOutput). The line reached the first `filled` slots (they fill in
// ascending field order); the fields lie in content that ends at readable.
template <class Out>
void EmitLine(const Plan& plan, const std::string_view* slots, size_t filled,
              const char* readable, Out& out) {
  size_t total = 2;
  size_t taken = 0;
  for (size_t s : plan.picks) {
    if (s >= filled) continue;
    total += slots[s].size();
    ++taken;
  }
  if (taken > 1) total += (taken - 1) * plan.out_sep.size();
  if (total > ChunkedOutput::kChunkBytes) {
    // A line of many megabytes: piece by piece.
    bool first = true;
    for (size_t s : plan.picks) {
      if (s >= filled) continue;
      if (!first) out.Put(plan.out_sep);
      first = false;
      out.Put(slots[s]);
    }
    out.Put(kCrLf);
    return;
  }
  char* p = out.Claim(total);
  bool first = true;
  for (size_t s : plan.picks) {
    if (s >= filled) continue;
    if (!first) {
      if (plan.out_sep.size() == 1) {
        *p++ = plan.out_sep[0];
      } else {
        std::memcpy(p, plan.out_sep.data(), plan.out_sep.size());
        p += plan.out_sep.size();
      }
    }
    first = false;
    p = CopyField(p, slots[s], readable);
  }
  p[0] = '\r';
  p[1] = '\n';
}

// Calls take(field) for the fields of line cut at sep, in order, until take
// returns false; the cut of CutFields, which see.
template <class Take>
void ForEachField(std::string_view line, std::string_view sep, Encoding enc,
                  Take&& take) {
  const char* const s = line.data();
  const size_t n = line.size();
  const size_t m = sep.size();
  size_t begin = 0;
  if (enc == Encoding::kUtf8) {
    // In well-formed UTF-8 a well-formed separator can only match where a
    // character starts, so every byte match counts.
    for (;;) {
      const void* hit = m == 1 ? std::memchr(s + begin, sep[0], n - begin)
                               : FindBytes(s + begin, n - begin, sep.data(), m);
      if (hit == nullptr) break;
      const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - s);
      const bool more = take(std::string_view(s + begin, at - begin));
      begin = at + m;
      if (!more) return;
    }
  } else if (static_cast<unsigned char>(sep[0]) < 0x80) {
    // GBK, a separator that starts with an ASCII byte. A byte with its high
    // bit set starts a two-byte character, so a run of such bytes that starts
    // on a character holds whole characters when its length is even, and else
    // ends with a lead byte whose second byte (possibly '|') follows. Every
    // run starts on a character: at the field's start, or after an ASCII
    // byte, which is a character or a second byte. So a candidate is where a
    // character starts exactly when the run just before it is even.
    size_t from = 0;
    while (from + m <= n) {
      const void* hit = std::memchr(s + from, sep[0], n - m + 1 - from);
      if (hit == nullptr) break;
      const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - s);
      size_t run_start = at;
      while (run_start > begin && static_cast<unsigned char>(s[run_start - 1]) >= 0x80) {
        --run_start;
      }
      if (((at - run_start) & 1) == 0 &&
          (m == 1 || std::memcmp(s + at + 1, sep.data() + 1, m - 1) == 0)) {
        const bool more = take(std::string_view(s + begin, at - begin));
        from = begin = at + m;
        if (!more) return;
        continue;
      }
      from = at + 1;
    }
  } else {
    // GBK, a separator that starts with a double-byte character: step
    // character by character.
    const auto first = static_cast<unsigned char>(sep[0]);
    size_t pos = 0;
    while (pos + m <= n) {
      const auto c = static_cast<unsigned char>(s[pos]);
      if (c == first && std::memcmp(s + pos, sep.data(), m) == 0) {
        const bool more = take(std::string_view(s + begin, pos - begin));
        pos = begin = pos + m;
        if (!more) return;
        continue;
      }
      pos += c < 0x80 ? 1 : 2;
    }
  }
  if (begin < n) take(std::string_view(s + begin, n - begin));
}

// The same for a separator that is not well-formed UTF-8 in a UTF-8 file:
// the cut of SplitFormText, character by character.
template <class Take>
void ForEachFieldStepped(std::string_view line, std::string_view sep,
                         Encoding enc, Take&& take) {
  size_t begin = 0;
  for (;;) {
    const size_t at = FindText(line.substr(begin), sep, enc);
    if (at == std::string_view::npos) break;
    const bool more = take(line.substr(begin, at));
    begin += at + sep.size();
    if (!more) return;
  }
  if (begin < line.size()) take(line.substr(begin));
}

// Appends the output line of one input line to out; slots is scratch.
void ExportLine(std::string_view line, const Plan& plan,
                std::vector<std::string_view>& slots, ChunkedOutput& out) {
  if (slots.size() < plan.slots) slots.resize(plan.slots);
  size_t filled = 0;
  if (plan.slots > 0 && !line.empty()) {
    const uint64_t* const wanted = plan.wanted.data();
    uint64_t number = 0;
    // Keeps a picked field; stops the cut once the last picked one is in.
    const auto take = [&](std::string_view field) {
      if (++number != wanted[filled]) return true;
      slots[filled++] = field;
      return wanted[filled] != 0;
    };
    if (plan.in_sep.empty()) {
      take(line);
    } else if (plan.fast_cut) {
      ForEachField(line, plan.in_sep, plan.enc, take);
    } else {
      ForEachFieldStepped(line, plan.in_sep, plan.enc, take);
    }
  }
  EmitLine(plan, slots.data(), filled, line.data() + line.size(), out);
}

#if QUARNEL_SSE2
constexpr bool kCanSweep = true;

// The 64 bytes at p, and bit masks of where they equal a byte.
struct Block {
  __m128i v[4];
  explicit Block(const char* p) {
    for (int i = 0; i < 4; ++i) {
      v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    }
  }
  static uint64_t Join(int m0, int m1, int m2, int m3) {
    return static_cast<uint64_t>(static_cast<uint16_t>(m0)) |
           static_cast<uint64_t>(static_cast<uint16_t>(m1)) << 16 |
           static_cast<uint64_t>(static_cast<uint16_t>(m2)) << 32 |
           static_cast<uint64_t>(static_cast<uint16_t>(m3)) << 48;
  }
  uint64_t Equal(__m128i b) const {
    return Join(_mm_movemask_epi8(_mm_cmpeq_epi8(v[0], b)),
                _mm_movemask_epi8(_mm_cmpeq_epi8(v[1], b)),
                _mm_movemask_epi8(_mm_cmpeq_epi8(v[2], b)),
                _mm_movemask_epi8(_mm_cmpeq_epi8(v[3], b)));
  }
  // Where the high bit is set.
  uint64_t High() const {
    return Join(_mm_movemask_epi8(v[0]), _mm_movemask_epi8(v[1]),
                _mm_movemask_epi8(v[2]), _mm_movemask_epi8(v[3]));
  }
};

// Given the bytes with their high bit set, the positions just after a run of
// them of odd length; carry tells whether the run that ended the previous
// 64 bytes was odd so far, and is updated. (The method that finds escaped
// characters after runs of backslashes.)
inline uint64_t AfterOddRuns(uint64_t high, uint64_t& carry) {
  constexpr uint64_t kEven = 0x5555555555555555ULL;
  constexpr uint64_t kOdd = ~kEven;
  const uint64_t starts = high & ~(high << 1);
  const uint64_t even_start_mask = kEven ^ carry;
  const uint64_t even_starts = starts & even_start_mask;
  const uint64_t odd_starts = starts & ~even_start_mask;
  const uint64_t even_carries = high + even_starts;
  uint64_t odd_carries;
  const bool ends_odd = __builtin_add_overflow(high, odd_starts, &odd_carries);
  odd_carries |= carry;
  carry = ends_odd ? 1 : 0;
  const uint64_t even_carry_ends = even_carries & ~high;
  const uint64_t odd_carry_ends = odd_carries & ~high;
  return (even_carry_ends & kOdd) | (odd_carry_ends & kEven);
}

// Exports the lines of a chunk when the import separator is one ASCII byte
// other than CR and LF: one sweep, 64 bytes at a time, finds the line ends
// and the separators that start a character. In GBK a run of bytes with the
// high bit set starts on a character (at a line's start, or after an ASCII
// byte, which is a character or a second byte), so a separator byte is a
// second byte exactly when it follows such a run of odd length.
template <class Out>
void SweepChunk(std::string_view chunk, const Plan& plan,
                std::vector<std::string_view>& slot_store, Out& out) {
  const char* const base = chunk.data();
  const size_t n = chunk.size();
  const __m128i sep = _mm_set1_epi8(plan.in_sep[0]);
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  const bool gbk = plan.enc == Encoding::kGbk;
  const uint64_t* const wanted = plan.wanted.data();
  size_t field_start = 0;
  uint64_t cr_carry = 0;  // the byte before this block is CR
  uint64_t odd_carry = 0;
  alignas(16) char tail[64];
  // The current line's fields passed so far, and its picked ones kept.
  if (slot_store.size() < plan.slots) slot_store.resize(plan.slots);
  std::string_view* const slots = slot_store.data();
  uint64_t number = 0;
  size_t filled = 0;
  uint64_t next = wanted[0];  // the field number slot `filled` waits for
  for (size_t block = 0; block < n; block += 64) {
    const char* p = base + block;
    const size_t valid = std::min<size_t>(64, n - block);
    if (valid < 64) {
      std::memcpy(tail, p, valid);
      std::memset(tail + valid, 0, 64 - valid);
      p = tail;
    }
    const Block bytes(p);
    uint64_t seps = bytes.Equal(sep);
    const uint64_t crs = bytes.Equal(cr);
    const uint64_t ends = bytes.Equal(lf) & ((crs << 1) | cr_carry);
    cr_carry = crs >> 63;
    if (gbk) seps &= ~AfterOddRuns(bytes.High(), odd_carry);
    uint64_t events = seps | ends;
    if (valid < 64) events &= (uint64_t{1} << valid) - 1;
    while (events != 0) {
      const int bit = __builtin_ctzll(events);
      events &= events - 1;
      const size_t pos = block + static_cast<size_t>(bit);
      if ((ends >> bit) & 1) {
        const size_t line_end = pos - 1;  // at the CR
        if (number + 1 == next && field_start < line_end) {
          slots[filled++] = std::string_view(base + field_start, line_end - field_start);
        }
        EmitLine(plan, slots, filled, base + n, out);
        number = 0;
        filled = 0;
        next = wanted[0];
      } else if (++number == next) {
        slots[filled++] = std::string_view(base + field_start, pos - field_start);
        next = wanted[filled];
      }
      field_start = pos + 1;
    }
  }
  if (n == 0 || !chunk.ends_with(kCrLf)) {
    // The file's last line, without a line end; or an empty file's one line.
    if (number + 1 == next && field_start < n) {
      slots[filled++] = std::string_view(base + field_start, n - field_start);
    }
    EmitLine(plan, slots, filled, base + n, out);
  }
}
#else
constexpr bool kCanSweep = false;
template <class Out>
void SweepChunk(std::string_view, const Plan&, std::vector<std::string_view>&,
                Out&) {}
#endif

// Where a chunk of whole lines may be cut in two near its middle: just past
// a CR LF, or 0 when there is none.
size_t MiddleLineEnd(std::string_view chunk) {
  const char* const base = chunk.data();
  const size_t n = chunk.size();
  size_t from = n / 2;
  while (from < n) {
    const void* hit = std::memchr(base + from, '\n', n - from);
    if (hit == nullptr) return 0;
    const size_t lf = static_cast<size_t>(static_cast<const char*>(hit) - base);
    if (lf > 0 && base[lf - 1] == '\r') return lf + 1 < n ? lf + 1 : 0;
    from = lf + 1;
  }
  return 0;
}

// What a job needs to export chunks, reused from chunk to chunk. What the
// helper thread writes sits on cache lines of its own, so that the two
// threads do not slow each other down.
struct alignas(64) ChunkTools {
  std::vector<std::string_view> slots;
  alignas(64) std::vector<std::string_view> helper_slots;
  MemoryOutput helper_out;
};

constexpr size_t kSharedChunkBytes = size_t{1} << 20;

void ExportChunk(std::string_view chunk, const Plan& plan, ChunkTools& tools,
                 ChunkedOutput& out) {
  if (!plan.sweep) {
    ForEachLine(chunk, [&](std::string_view line) {
      ExportLine(line, plan, tools.slots, out);
    });
    return;
  }
  // A large chunk is shared with a helper thread: it exports the second
  // half into memory while this thread exports the first half.
  const size_t cut = chunk.size() >= kSharedChunkBytes ? MiddleLineEnd(chunk) : 0;
  std::thread helper;
  bool helper_done = false;
  if (cut > 0) {
    tools.helper_out.Clear();
    const std::string_view second = chunk.substr(cut);
    try {
      helper = std::thread([&tools, &plan, &helper_done, second] {
        try {
          SweepChunk(second, plan, tools.helper_slots, tools.helper_out);
          helper_done = true;
        } catch (const std::bad_alloc&) {
          // Left to this thread below, which writes as it goes.
        }
      });
    } catch (const std::system_error&) {
      // No thread to be had: the whole chunk on this thread.
    }
  }
  if (!helper.joinable()) {
    SweepChunk(chunk, plan, tools.slots, out);
    return;
  }
  try {
    SweepChunk(chunk.substr(0, cut), plan, tools.slots, out);
  } catch (...) {
    helper.join();
    throw;
  }
  helper.join();
  if (helper_done) {
    out.Put(tools.helper_out.view());
  } else {
    SweepChunk(chunk.substr(cut), plan, tools.slots, out);
  }
}

// The separators and order of a run, with the separators in both encodings.
struct RunSettings {
  std::vector<uint64_t> wanted;  // as in Plan
  std::vector<size_t> picks;
  std::string in_sep_utf8;
  std::string out_sep_utf8;
  std::string in_sep_gbk;
  std::string out_sep_gbk;

  Plan PlanFor(Encoding enc) const {
    Plan plan;
    plan.wanted = wanted;
    plan.picks = picks;
    plan.slots = wanted.size() - 1;
    plan.enc = enc;
    plan.in_sep = enc == Encoding::kUtf8 ? in_sep_utf8 : in_sep_gbk;
    plan.out_sep = enc == Encoding::kUtf8 ? out_sep_utf8 : out_sep_gbk;
    // The UTF-8 cut is a plain byte search, exact only for a well-formed
    // separator; the GBK cut steps characters itself.
    plan.fast_cut = enc == Encoding::kGbk || IsValidUtf8(plan.in_sep);
    plan.sweep = kCanSweep && plan.slots > 0 && plan.in_sep.size() == 1 &&
                 static_cast<unsigned char>(plan.in_sep[0]) < 0x80 &&
                 plan.in_sep[0] != '\r' && plan.in_sep[0] != '\n';
    return plan;
  }
};

// Exports one file. Most files show their encoding in the first chunk; a
// file that stops being UTF-8 further on is exported again from the start by
// the GBK rule.
void ExportFile(const std::string& path, const RunSettings& settings,
                JobProgress& progress, RunReport& report) {
  const std::string target = DeriveOutputPath(path, "(替换后).txt");
  ChunkTools tools;

  if (InputFile in; in.Open(path) && !in.is_regular()) {
    // A pipe or device cannot be read twice: take it whole.
    TextBuffer whole;
    in.CountReadsIn(&progress);
    if (!whole.LoadFrom(in)) {
      report.Unreadable(path);
      return;
    }
    OutputFile output;
    if (!output.Open(target)) {
      report.Unwritable(target);
      return;
    }
    const Plan plan = settings.PlanFor(
        IsValidUtf8(whole.view()) ? Encoding::kUtf8 : Encoding::kGbk);
    ChunkedOutput out(output);
    ExportChunk(whole.view(), plan, tools, out);
    out.Flush();
    if (!output.Commit()) report.Unwritable(target);
    return;
  }

  LineChunkReader reader;
  reader.CountReadsIn(&progress);
  Encoding enc = Encoding::kUtf8;
  for (;;) {
    if (!reader.Open(path)) {
      report.Unreadable(path);
      return;
    }
    OutputFile output;
    if (!output.Open(target)) {
      report.Unwritable(target);
      return;
    }
    ChunkedOutput out(output);
    Plan plan = settings.PlanFor(enc);
    bool first_chunk = true;
    bool again = false;
    std::string_view chunk;
    while (reader.Next(chunk)) {
      // Chunks end after a CR LF, so no UTF-8 sequence straddles two.
      if (enc == Encoding::kUtf8 && !IsValidUtf8(chunk)) {
        enc = Encoding::kGbk;
        if (!first_chunk) {
          again = true;
          break;
        }
        plan = settings.PlanFor(enc);
      }
      first_chunk = false;
      ExportChunk(chunk, plan, tools, out);
    }
    if (again) {
      progress.Plan(reader.file_size());  // it is all read again
      continue;  // the output so far is abandoned
    }
    if (reader.failed()) {
      report.Unreadable(path);
      return;
    }
    out.Flush();
    if (!output.Commit()) report.Unwritable(target);
    return;
  }
}

}  // namespace

void CutFields(std::string_view line, std::string_view sep, Encoding enc,
               size_t limit, std::vector<std::string_view>& fields) {
  fields.clear();
  if (limit == 0) return;
  ForEachField(line, sep, enc, [&](std::string_view field) {
    fields.push_back(field);
    return fields.size() < limit;
  });
}

std::optional<std::string> CheckExportOrder(FormState& form) {
  return OrderRefusal(form.ReadBoxText(Box::编辑框参数导出顺序));
}

JobResult FormatExportJob(FormState& form) {
  RunReport report(form);
  JobProgress progress;
  RunSettings settings;
  settings.in_sep_utf8 = form.ReadBoxText(Box::编辑框导入分隔符);
  settings.out_sep_utf8 = form.ReadBoxText(Box::编辑框导出分隔符);
  if (settings.out_sep_utf8.empty()) settings.out_sep_utf8 = settings.in_sep_utf8;
  const std::string order = form.ReadBoxText(Box::编辑框参数导出顺序);
  const std::string list = form.ReadBoxText(Box::编辑框被替换文件);
  const std::vector<std::string_view> paths = SplitFormText(list, kCrLf);

  // The click checked the order, but the box may have changed since: the run
  // then exports nothing and says why, as the click would have.
  if (std::optional<std::string> refusal = OrderRefusal(order)) {
    form.SetStatus(*refusal);
    return JobResult{paths.empty() ? 1 : static_cast<int>(paths.size())};
  }
  std::vector<uint64_t> numbers;
  for (std::string_view entry : SplitFormText(order, ",")) {
    const uint64_t v = EntryValue(entry);
    if (v != 0) numbers.push_back(v);  // a 0 contributes nothing
  }
  settings.wanted = numbers;
  std::sort(settings.wanted.begin(), settings.wanted.end());
  settings.wanted.erase(std::unique(settings.wanted.begin(), settings.wanted.end()),
                        settings.wanted.end());
  for (uint64_t v : numbers) {
    settings.picks.push_back(static_cast<size_t>(
        std::lower_bound(settings.wanted.begin(), settings.wanted.end(), v) -
        settings.wanted.begin()));
  }
  // Field numbers start at 1: the cut never reaches the 0 after the last.
  settings.wanted.push_back(0);
  // A separator GBK cannot write cannot occur in a GBK file: as an import
  // separator it never cuts, which is what the empty one does; as an export
  // separator it is written as typed.
  settings.in_sep_gbk = Utf8ToGbk(settings.in_sep_utf8).value_or("");
  settings.out_sep_gbk =
      Utf8ToGbk(settings.out_sep_utf8).value_or(settings.out_sep_utf8);

  progress.PlanFiles(paths);
  for (std::string_view path_view : paths) {
    progress.StartFile();
    const std::string path(path_view);
    report.Show("正在替换 ", path);
    try {
      ExportFile(path, settings, progress, report);
    } catch (const std::bad_alloc&) {
      // A line too large for the memory left: the file could not be taken
      // in, and its output was abandoned on the way out.
      NoteOutOfMemory();
      report.Unreadable(path);
    }
  }
  report.Finish("全部替换完成");
  return report.result();
}

}  // namespace quarnel
