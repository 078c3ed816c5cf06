/*
 * Wraps the file system's readable files and output bodies. InputFile reads, and can count the
 * bytes into a JobProgress in bounded steps. OutputFile appends into a body and keeps a written
 * count, a failed flag and a flushed flag; these gate every later call until Commit puts the body
 * in place. A process-wide table under a mutex lets callers write one output piecewise by number
 * and commit it on close. RegularFileSize checks a path without opening it.
 */
#include "core/file_io.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "core/progress.h"

namespace quarnel {

std::optional<uint64_t> RegularFileSize(std::string_view path) {
  if (path.empty()) return std::nullopt;
  try {
    // Built from a u8string so that the path's bytes are taken as UTF-8.
    const std::filesystem::path fs_path(std::u8string(path.begin(), path.end()));
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fs_path, ec) || ec) return std::nullopt;
    const uint64_t size = std::filesystem::file_size(fs_path, ec);
    if (ec) return std::nullopt;
    return size;
  } catch (...) {  // a name the system cannot take
    return std::nullopt;
  }
}

// ---- InputFile -------------------------------------------------------------

InputFile::~InputFile() = default;

bool InputFile::Open(const std::string& path) {
  file_ = Files().OpenForReading(path);
  return file_ != nullptr;
}

void InputFile::Close() { file_.reset(); }

// Caps each read at one step, so a caller must loop to read the whole file. If the step were 65536
// bytes, a request for 200000 would read at most 65536.
int64_t InputFile::CountedRead(char* dst, uint64_t n) {
  const uint64_t step = ProgressStepBytes();
  const int64_t r = file_->Read(dst, n < step ? n : step);
  // Only a positive count moves the figure; 0 at the end and -1 on error count nothing.
  if (r > 0) progress_->Advance(static_cast<uint64_t>(r));
  return r;
}

// ---- OutputFile ------------------------------------------------------------

OutputFile::~OutputFile() = default;

bool OutputFile::Open(const std::string& target) {
  // Drops any uncommitted body first, so reopening abandons the earlier output; all three flags
  // then restart for the new body.
  Abandon();
  body_ = Files().CreateOutput(target);
  failed_ = false;
  flushed_ = false;
  written_ = 0;
  return body_ != nullptr;
}

bool OutputFile::Write(std::string_view bytes) {
  if (body_ == nullptr || failed_) return false;
  // An empty write calls nothing on the body, yet still marks the output unflushed.
  if (!bytes.empty() && !body_->Append(bytes.data(), bytes.size())) {
    failed_ = true;
    return false;
  }
  written_ += bytes.size();
  flushed_ = false;
  return true;
}

bool OutputFile::Overwrite(uint64_t offset, std::string_view bytes) {
  if (body_ == nullptr || failed_) return false;
  // Offset plus size must stay within written_, tested by subtraction so that no sum can wrap.
  // With written_ 10, offset 8 and size 3, 3 > 2 fails.
  if (offset > written_ || bytes.size() > written_ - offset ||
      (!bytes.empty() && !body_->WriteAt(bytes.data(), bytes.size(), offset))) {
    failed_ = true;
    return false;
  }
  // Overwriting never changes written_; only appends and copies grow it.
  flushed_ = false;
  return true;
}

bool OutputFile::CopyFrom(InputFile& in, bool& read_failed) {
  read_failed = false;
  if (body_ == nullptr || failed_ || !in.is_open()) return false;
  int64_t n = 0;
  if (JobProgress* progress = in.progress()) {
    // A step allocates where the system cannot copy by itself, so steps are
    // larger than those of a read.
    const uint64_t step = 4 * ProgressStepBytes();
    for (;;) {
      const int64_t part = body_->AppendUpTo(in.file(), step, read_failed);
      // A negative part marks the whole copy failed, even after earlier steps succeeded, because
      // written_ only grows after the loop.
      if (part <= 0) {
        if (part < 0) n = -1;
        break;
      }
      n += part;
      progress->Advance(static_cast<uint64_t>(part));
    }
  } else {
    n = body_->AppendFrom(in.file(), read_failed);
  }
  if (n >= 0) {
    written_ += static_cast<uint64_t>(n);
    flushed_ = false;
    return true;
  }
  // Whatever part of the input arrived goes again, so that the output stands
  // where it stood; a write failure leaves the output bad anyway.
  if (!read_failed || !body_->Truncate(written_)) failed_ = true;
  return false;
}

bool OutputFile::Flush() {
  if (body_ == nullptr || failed_) return false;
  // Skipped when nothing was written since the last successful flush.
  if (!flushed_ && !body_->Flush()) {
    failed_ = true;
    return false;
  }
  flushed_ = true;
  return true;
}

bool OutputFile::Commit() {
  if (body_ == nullptr) return false;
  // Flush runs first, so a bad output never reaches PutInPlace. The body is released either way,
  // so a second Commit returns false.
  const bool ok = Flush() && body_->PutInPlace();
  body_.reset();
  return ok;
}

void OutputFile::Abandon() { body_.reset(); }

bool OutputFile::ReadBack(char* dst, size_t n, uint64_t offset) {
  if (body_ == nullptr || failed_ || offset > written_ || n > written_ - offset) return false;
  if (n > 0 && !body_->ReadBack(dst, n, offset)) failed_ = true;
  return !failed_;
}

std::optional<char> OutputFile::LastByte() {
  if (body_ == nullptr || failed_ || written_ == 0) return std::nullopt;
  char c;
  if (!body_->ReadBack(&c, 1, written_ - 1)) {
    failed_ = true;
    return std::nullopt;
  }
  return c;
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes) {
  OutputFile out;
  // Stops at the first failing step; the uncommitted body is dropped when out goes out of scope.
  return out.Open(path) && out.Write(bytes) && out.Commit();
}

namespace {

struct NumberedOutputs {
  std::mutex mu;
  // Only grows and starts at 0, so numbers begin at 1 and a closed number is not given again; 0
  // stays free to mean failure.
  int last = 0;
  std::map<int, std::shared_ptr<OutputFile>> open;
};

NumberedOutputs& Numbered() {
  static auto* n = new NumberedOutputs;  // never freed: used at exit
  return *n;
}

std::shared_ptr<OutputFile> FindNumbered(int file) {
  NumberedOutputs& n = Numbered();
  std::lock_guard<std::mutex> lock(n.mu);
  const auto it = n.open.find(file);
  // The shared_ptr copy keeps the output alive after the lock is released, even if the number is
  // closed meanwhile.
  return it == n.open.end() ? nullptr : it->second;
}

}  // namespace

void RemoveFile(const std::string& path) { Files().Remove(path); }

int OpenOutputFile(const std::string& path) {
  auto out = std::make_shared<OutputFile>();
  // Opened before the lock is taken, so a failed open uses no number.
  if (!out->Open(path)) return 0;
  NumberedOutputs& n = Numbered();
  std::lock_guard<std::mutex> lock(n.mu);
  const int file = ++n.last;
  n.open.emplace(file, std::move(out));
  return file;
}

bool WriteOutputText(int file, std::string_view text) {
  const std::shared_ptr<OutputFile> out = FindNumbered(file);
  return out != nullptr && out->Write(text);
}

bool CloseOutputFile(int file) {
  std::shared_ptr<OutputFile> out;
  {
    NumberedOutputs& n = Numbered();
    std::lock_guard<std::mutex> lock(n.mu);
    const auto it = n.open.find(file);
    if (it == n.open.end()) return false;
    out = std::move(it->second);
    n.open.erase(it);
  }
  // Removed under the lock but committed outside it, so a slow commit does not hold up other
  // numbers.
  return out->Commit();
}


}  // namespace quarnel
