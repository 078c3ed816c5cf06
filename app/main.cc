// The program: start-up, the window, the message loop, the end.
#include <QApplication>

#include <cstdio>
#include <string_view>

#include "app/language.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "core/platform/file_system.h"
#include "core/version.h"

int main(int argc, char** argv) {
  using namespace quarnel;
  // Answered before anything else runs: no window, no Qt, no handshake.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("quarnel %.*s\n", static_cast<int>(kVersion.size()), kVersion.data());
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  // A logout or a kill from a terminal ends the program as closing the
  // window would for its temporary files; first, so that every thread that
  // Qt or a job starts inherits the mask.
  RemoveOutputsOnSignals();
  const std::optional<ProgramFile> program = FindProgramFile();
  if (program) (void)EnterProgramFolder(*program);
  InitJobState();
  if (program) LauncherHandshake(program->name);
  // The program takes no command line: Qt sees the program's name alone.
  int qt_argc = 1;
  char* qt_argv[] = {argv[0], nullptr};
  QApplication app(qt_argc, qt_argv);
  SpeakChinese(app);
  MainWindow window({.on_close = [] { EndProgram(0); }});
  window.show();
  app.exec();
  EndProgram(0);
}
