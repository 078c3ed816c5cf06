// The entry of a command-line program, the same on every system: the
// system's own entry (main, or wmain on Windows) converts the arguments to
// UTF-8 and calls ProgramMain, which the program defines. Standard output
// and standard error take UTF-8 bytes as they are, on a console too.
#ifndef QUARNEL_CORE_PLATFORM_PROGRAM_ENTRY_H_
#define QUARNEL_CORE_PLATFORM_PROGRAM_ENTRY_H_

namespace quarnel {

// argv[0] is the program; argv[argc] is null.
int ProgramMain(int argc, char** argv);

}  // namespace quarnel

#endif  // QUARNEL_CORE_PLATFORM_PROGRAM_ENTRY_H_
