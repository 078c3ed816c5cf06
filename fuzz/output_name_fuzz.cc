// Output naming (DeriveOutputPath) against a model that walks the file name
// byte by byte: the name starts after the last '/', and its last dot, when
// that is not the name's first byte, is where the suffix goes; else the
// suffix follows the whole name. For the suffixes the jobs use, the output
// also stays in the input's folder and never is the input itself.
//
// Input: up to the first NUL the path, after it a suffix of its own; without
// a NUL the whole input is the path.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text.h"
#include "fuzz/check.h"

namespace {

// The outputs beside an input: filter, remove-sent, split, export, dedup and
// shuffle.
constexpr std::string_view kJobSuffixes[] = {
    "(筛选).txt", "(去掉已发).txt", "(分割1).txt", "(分割12).txt",
    "(替换后).txt", "(去重复).txt", "(打乱).txt",
};

std::string ModelOutputPath(std::string_view path, std::string_view suffix) {
  size_t name_start = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '/') name_start = i + 1;
  }
  size_t keep = path.size();
  for (size_t i = name_start + 1; i < path.size(); ++i) {
    if (path[i] == '.') keep = i;
  }
  return std::string(path.substr(0, keep)) + std::string(suffix);
}

std::string_view Folder(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string_view path = input.substr(0, nul);
  if (nul != std::string_view::npos) {
    const std::string_view suffix = input.substr(nul + 1);
    FUZZ_CHECK(quarnel::DeriveOutputPath(path, suffix) == ModelOutputPath(path, suffix));
  }
  for (std::string_view suffix : kJobSuffixes) {
    const std::string out = quarnel::DeriveOutputPath(path, suffix);
    FUZZ_CHECK(out == ModelOutputPath(path, suffix));
    FUZZ_CHECK(out != path);
    FUZZ_CHECK(Folder(out) == Folder(path));
  }
  return 0;
}
