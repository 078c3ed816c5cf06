// quarnel-gen: writes realistic benchmark data to standard output.
//
//   quarnel-gen numbers LINES [UNIVERSE] [SEED]
//       11-digit mobile numbers with CR LF, drawn from UNIVERSE distinct
//       numbers (default: 4/3 of LINES, which repeats about 30% of lines).
//       Two runs with the same UNIVERSE share numbers, so a list made with a
//       different SEED overlaps an input.
//   quarnel-gen records LINES [SEED]
//       number|name|id|city records with CR LF; names and cities are GBK, some
//       with a second byte that is '|'.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

uint64_t SplitMix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// The k-th number of the universe: 1, a second digit 3-9, nine more digits.
void NumberOf(uint64_t k, char* out) {
  uint64_t h = k * 0x9E3779B97F4A7C15ULL;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ULL;
  h ^= h >> 32;
  out[0] = '1';
  out[1] = static_cast<char>('3' + h % 7);
  h /= 7;
  for (int i = 10; i >= 2; --i) {
    out[i] = static_cast<char>('0' + h % 10);
    h /= 10;
  }
}

class Out {
 public:
  ~Out() { Flush(); }
  void Put(const char* p, size_t n) {
    if (used_ + n > sizeof buf_) Flush();
    std::memcpy(buf_ + used_, p, n);
    used_ += n;
  }
  void Put(const std::string& s) { Put(s.data(), s.size()); }
  void Flush() {
    if (used_ > 0 && std::fwrite(buf_, 1, used_, stdout) != used_) std::exit(1);
    used_ = 0;
  }

 private:
  char buf_[1 << 20];
  size_t used_ = 0;
};

const char* const kNames[] = {
    "\xd5\xc5\xce\xb0",  // 张伟 in GBK
    "\xc0\xee\xc4\xc8",  // 李娜
    "\xcd\xf5\xb7\xbc",  // 王芳
    "\xb0\x7c\xc3\xf7",  // a character whose second byte is '|', then 明
    "\xc1\xf5\xd1\xf3",  // 刘洋
    "Chen Jie",
};
const char* const kCities[] = {
    "\xb1\xb1\xbe\xa9",  // 北京
    "\xc9\xcf\xba\xa3",  // 上海
    "\xb9\xe3\xd6\xdd",  // 广州
    "\xc9\xee\xdb\xda",  // 深圳
    "\xba\xbc\x7c\xd6\xdd",  // odd bytes: 0xBC 0x7C pair inside
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: quarnel-gen numbers LINES [UNIVERSE] [SEED] | records LINES [SEED]\n");
    return 2;
  }
  const std::string kind = argv[1];
  const uint64_t lines = std::strtoull(argv[2], nullptr, 10);
  Out out;
  if (kind == "numbers") {
    uint64_t universe = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 0;
    if (universe == 0) universe = lines + lines / 3 + 1;  // "" or 0: default
    uint64_t state = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 1;
    char line[13];
    line[11] = '\r';
    line[12] = '\n';
    for (uint64_t i = 0; i < lines; ++i) {
      NumberOf(SplitMix(state) % universe, line);
      out.Put(line, 13);
    }
    return 0;
  }
  if (kind == "records") {
    uint64_t state = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
    char number[11];
    for (uint64_t i = 0; i < lines; ++i) {
      const uint64_t r = SplitMix(state);
      NumberOf(r % (lines + 1), number);
      out.Put(number, 11);
      out.Put("|", 1);
      out.Put(kNames[(r >> 20) % 6]);
      out.Put("|", 1);
      out.Put("ID" + std::to_string((r >> 24) % 100000000));
      out.Put("|", 1);
      out.Put(kCities[(r >> 52) % 5]);
      out.Put("\r\n", 2);
    }
    return 0;
  }
  std::fprintf(stderr, "unknown kind %s\n", kind.c_str());
  return 2;
}
