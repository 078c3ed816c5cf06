// The part of the test helpers that std::filesystem covers on every system;
// RunCli is in test_util_posix.cc or test_util_windows.cc.
#include "tests/test_util.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace quarnel::testing {
namespace {

// Copies the char8_t bytes into a std::string, so paths come back as UTF-8 on every system.
std::string Utf8Of(const std::filesystem::path& path) {
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

// A name no other test, in this process or another, is likely to pick.
std::string RandomName() {
  // 36 characters; sizeof also counts the closing NUL, hence the minus 1.
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // Seeded from random_device, so separate processes draw different names, and kept per thread so
  // threads never share one generator.
  thread_local std::mt19937_64 gen{std::random_device{}()};
  std::string name = "quarnel-test-";
  for (int i = 0; i < 12; ++i) name += kLetters[gen() % (sizeof kLetters - 1)];
  return name;
}

}  // namespace

std::filesystem::path FsPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

TempDir::TempDir() {
  // Honours TMPDIR, and TMP and TEMP where the system uses them.
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  // create_directory returns false without an error when the name is taken, and that case tries
  // again; any other failure throws.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate = base / RandomName();
    std::error_code ec;
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = Utf8Of(candidate);
      return;
    }
    if (ec) throw std::filesystem::filesystem_error("cannot create a test folder", candidate, ec);
    // Taken: another name.
  }
  throw std::runtime_error("no free name for a test folder under " + Utf8Of(base));
}

TempDir::~TempDir() {
  const std::filesystem::path root = FsPath(path_);
  // Errors are collected in ec and ignored, so the destructor never throws.
  std::error_code ec;
  // Folders a test made read-only must become writable to be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec)) {
      // Adds owner read, write and search, which remove_all needs in order to empty the folder.
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::remove_all(root, ec);
}

std::string TempDir::File(std::string_view name) const {
  // "/" also separates folders on Windows.
  return path_ + "/" + std::string(name);
}

// The old folder is taken before the change, so the destructor can go back to it.
ScopedCwd::ScopedCwd(const std::string& dir) : old_(std::filesystem::current_path()) {
  std::error_code ec;
  std::filesystem::current_path(FsPath(dir), ec);
  if (ec) throw std::runtime_error("cannot change to " + dir + ": " + ec.message());
}

ScopedCwd::~ScopedCwd() {
  std::error_code ec;
  std::filesystem::current_path(old_, ec);
}

void WriteBytes(const std::string& path, std::string_view bytes) {
  // trunc drops a longer old content; binary keeps CR LF bytes as written.
  std::ofstream out(FsPath(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Catches a failed open as well as a failed write.
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(FsPath(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool Exists(const std::string& path) {
  std::error_code ec;
  // An error, such as a denied search, counts as not existing.
  return std::filesystem::exists(FsPath(path), ec);
}

bool MakeDir(const std::string& path) {
  std::error_code ec;
  return std::filesystem::create_directory(FsPath(path), ec);
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  // Unlike the other helpers, this throws when the folder cannot be listed.
  for (const auto& entry : std::filesystem::directory_iterator(FsPath(dir))) {
    names.push_back(Utf8Of(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace quarnel::testing
