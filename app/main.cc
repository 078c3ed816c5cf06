// The program: start-up, the window, the message loop, the end.
#include <QApplication>

#include "app/main_window.h"
#include "app/startup.h"
#include "core/platform/file_system.h"

int main(int, char** argv) {
  using namespace quarnel;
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
  MainWindow window({.on_close = [] { EndProgram(0); }});
  window.show();
  app.exec();
  EndProgram(0);
}
