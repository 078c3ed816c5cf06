// Arguments come as UTF-16, so that every file name arrives whole whatever
// the system's ANSI code page; the program sees them as UTF-8.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/platform/program_entry.h"
#include "core/platform/windows_text.h"

int wmain(int argc, wchar_t** wargv) {
  // The texts are UTF-8: the console shows them as such, and no "\n"
  // becomes "\r\n" on the way, so that the bytes are those of every system.
  ::SetConsoleOutputCP(CP_UTF8);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(quarnel::Narrow(wargv[i]));
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return quarnel::ProgramMain(argc, argv.data());
}
