// The program: start-up, the window, the message loop, the end.
#include <QApplication>

#include "app/main_window.h"
#include "app/startup.h"

int main(int, char** argv) {
  using namespace quarnel;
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
