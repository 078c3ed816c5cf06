#include "jobs/format_export.h"

#include <iconv.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/regex.hpp>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core/file_io.h"
#include "core/line_reader.h"
#include "core/text_buffer.h"

namespace quarnel {

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = 0x8080808080808080ULL;
constexpr size_t kFlushBytes = size_t{8} << 20;

// The order text as the click saw it passes both checks.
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

// What one run applies to every line of a file in one encoding.
struct Plan {
  std::vector<uint64_t> picks;  // field numbers of the order, 0s left out
  uint64_t limit = 0;           // the largest of them: fields to cut
  std::string_view in_sep;      // empty: a non-empty line is one field
  std::string_view out_sep;
  Encoding enc = Encoding::kUtf8;
  bool fast_cut = false;        // CutFields applies
};

// Appends the output line of one input line to out.
void ExportLine(std::string_view line, const Plan& plan,
                std::vector<std::string_view>& fields, TextBuffer& out) {
  fields.clear();
  if (plan.limit > 0 && !line.empty()) {
    if (plan.in_sep.empty()) {
      fields.push_back(line);
    } else if (plan.fast_cut) {
      CutFields(line, plan.in_sep, plan.enc,
                static_cast<size_t>(std::min<uint64_t>(plan.limit, SIZE_MAX)),
                fields);
    } else {
      SplitFormTextInto(line, plan.in_sep, plan.enc, fields);
    }
  }
  const uint64_t count = fields.size();
  size_t total = 2;
  size_t taken = 0;
  for (uint64_t v : plan.picks) {
    if (v > count) continue;
    total += fields[v - 1].size();
    ++taken;
  }
  if (taken > 1) total += (taken - 1) * plan.out_sep.size();
  char* p = out.Extend(total);
  bool first = true;
  for (uint64_t v : plan.picks) {
    if (v > count) continue;
    if (!first) {
      std::memcpy(p, plan.out_sep.data(), plan.out_sep.size());
      p += plan.out_sep.size();
    }
    first = false;
    const std::string_view field = fields[v - 1];
    std::memcpy(p, field.data(), field.size());
    p += field.size();
  }
  p[0] = '\r';
  p[1] = '\n';
}

// The separators and order of a run, with the separators in both encodings.
struct RunSettings {
  std::vector<uint64_t> picks;
  uint64_t limit = 0;
  std::string in_sep_utf8;
  std::string out_sep_utf8;
  std::string in_sep_gbk;
  std::string out_sep_gbk;

  Plan PlanFor(Encoding enc) const {
    Plan plan;
    plan.picks = picks;
    plan.limit = limit;
    plan.enc = enc;
    plan.in_sep = enc == Encoding::kUtf8 ? in_sep_utf8 : in_sep_gbk;
    plan.out_sep = enc == Encoding::kUtf8 ? out_sep_utf8 : out_sep_gbk;
    // The UTF-8 cut is a plain byte search, exact only for a well-formed
    // separator; the GBK cut steps characters itself.
    plan.fast_cut = enc == Encoding::kGbk || IsValidUtf8(plan.in_sep);
    return plan;
  }
};

// Exports one file. Most files show their encoding in the first chunk; a
// file that stops being UTF-8 further on is exported again from the start by
// the GBK rule.
void ExportFile(const std::string& path, const RunSettings& settings,
                RunReport& report) {
  const std::string target = DeriveOutputPath(path, "(替换后).txt");
  std::vector<std::string_view> fields;
  TextBuffer out;

  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
      !S_ISDIR(st.st_mode)) {
    // A pipe or device cannot be read twice: take it whole.
    TextBuffer whole;
    if (!whole.LoadFile(path)) {
      report.Unreadable(path);
      return;
    }
    const Plan plan = settings.PlanFor(
        IsValidUtf8(whole.view()) ? Encoding::kUtf8 : Encoding::kGbk);
    ForEachLine(whole.view(), [&](std::string_view line) {
      ExportLine(line, plan, fields, out);
    });
    if (!WriteFileAtomically(target, out.view())) report.Unwritable(target);
    return;
  }

  LineChunkReader reader;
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
      ForEachLine(chunk, [&](std::string_view line) {
        ExportLine(line, plan, fields, out);
      });
      if (out.TextLength() >= kFlushBytes) {
        output.Write(out.view());  // a failure shows at Commit
        out.ClearText();
      }
    }
    if (again) {
      out.ClearText();
      continue;  // output is abandoned as it goes
    }
    if (reader.failed()) {
      report.Unreadable(path);
      return;
    }
    output.Write(out.view());
    if (!output.Commit()) report.Unwritable(target);
    return;
  }
}

// Whether the 8 bytes of w hold byte b.
inline bool HasByte(uint64_t w, unsigned char b) {
  const uint64_t x = w ^ (kOnes * b);
  return ((x - kOnes) & ~x & kHighBits) != 0;
}

}  // namespace

void CutFields(std::string_view line, std::string_view sep, Encoding enc,
               size_t limit, std::vector<std::string_view>& fields) {
  fields.clear();
  if (limit == 0) return;
  const char* const s = line.data();
  const size_t n = line.size();
  const size_t m = sep.size();
  size_t begin = 0;
  if (enc == Encoding::kUtf8) {
    // In well-formed UTF-8 a well-formed separator can only match where a
    // character starts, so every byte match counts.
    for (;;) {
      const void* hit = m == 1 ? std::memchr(s + begin, sep[0], n - begin)
                               : memmem(s + begin, n - begin, sep.data(), m);
      if (hit == nullptr) break;
      const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - s);
      fields.emplace_back(s + begin, at - begin);
      begin = at + m;
      if (fields.size() == limit) return;
    }
  } else {
    // GBK: a byte with its high bit set starts a two-byte character whose
    // second byte (possibly '|') never starts a match.
    const auto first = static_cast<unsigned char>(sep[0]);
    size_t pos = 0;
    while (pos + m <= n) {
      // Eight ASCII bytes none of which starts the separator: skip them.
      while (pos + 8 <= n) {
        uint64_t w;
        std::memcpy(&w, s + pos, 8);
        if ((w & kHighBits) != 0 || HasByte(w, first)) break;
        pos += 8;
      }
      if (pos + m > n) break;
      const auto c = static_cast<unsigned char>(s[pos]);
      if (c == first && std::memcmp(s + pos, sep.data(), m) == 0) {
        fields.emplace_back(s + begin, pos - begin);
        pos = begin = pos + m;
        if (fields.size() == limit) return;
        continue;
      }
      pos += c < 0x80 ? 1 : 2;
    }
  }
  if (begin < n) fields.emplace_back(s + begin, n - begin);
}

std::optional<std::string> Utf8ToGbk(std::string_view text) {
  if (text.empty()) return std::string();
  iconv_t cd = ::iconv_open("GBK", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // A character never takes more bytes in GBK than in UTF-8.
  std::string out(text.size(), '\0');
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  char* to = out.data();
  size_t out_left = out.size();
  const size_t r = ::iconv(cd, &in, &in_left, &to, &out_left);
  ::iconv_close(cd);
  if (r == static_cast<size_t>(-1) || in_left != 0) return std::nullopt;
  out.resize(out.size() - out_left);
  return out;
}

std::optional<std::string> CheckExportOrder(FormState& form) {
  return OrderRefusal(form.ReadBoxText(Box::编辑框参数导出顺序));
}

JobResult FormatExportJob(FormState& form) {
  RunReport report(form);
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
  for (std::string_view entry : SplitFormText(order, ",")) {
    const uint64_t v = EntryValue(entry);
    if (v == 0) continue;  // contributes nothing
    settings.picks.push_back(v);
    settings.limit = std::max(settings.limit, v);
  }
  // A separator GBK cannot write cannot occur in a GBK file: as an import
  // separator it never cuts, which is what the empty one does; as an export
  // separator it is written as typed.
  settings.in_sep_gbk = Utf8ToGbk(settings.in_sep_utf8).value_or("");
  settings.out_sep_gbk =
      Utf8ToGbk(settings.out_sep_utf8).value_or(settings.out_sep_utf8);

  for (std::string_view path_view : paths) {
    const std::string path(path_view);
    report.Show("正在替换 ", path);
    ExportFile(path, settings, report);
  }
  report.Finish("全部替换完成");
  return report.result();
}

}  // namespace quarnel
