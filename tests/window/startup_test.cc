// The program's start and end: --version, the launcher handshake, the
// program's own folder as the current directory, and the end of the process
// when the window is closed while a job still runs (in a child process, which
// is this test program started again with QUARNEL_WINDOW_CHILD set).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

// moc cannot read the UTF-8 names in these headers, and needs none of them.
#ifndef Q_MOC_RUN
#include "app/main_window.h"
#include "app/startup.h"
#include "core/platform/file_system.h"
#include "core/version.h"
#include "tests/test_util.h"
#endif

namespace quarnel {
namespace {

using testing::ListDir;
using testing::TempDir;
using testing::WriteBytes;

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A shared-memory block of a given size, filled with one byte, removed with
// the object; named as a launcher names its memory (POSIX adds the slash).
class SharedBlock {
 public:
  // False when a block of that name exists already.
  bool Create(const std::string& name, size_t size, unsigned char fill) {
    name_ = "/" + name;
    const int fd = ::shm_open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return false;
    owned_ = true;
    size_ = size;
    if (size > 0) {
      if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        ::close(fd);
        return false;
      }
      view_ = static_cast<unsigned char*>(
          ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
      std::memset(view_, fill, size);
    }
    ::close(fd);
    return true;
  }
  ~SharedBlock() {
    if (view_ != nullptr) ::munmap(view_, size_);
    if (owned_) ::shm_unlink(name_.c_str());
  }
  QByteArray Head(size_t n) const {
    return QByteArray(reinterpret_cast<const char*>(view_), static_cast<qsizetype>(std::min(n, size_)));
  }

 private:
  std::string name_;
  bool owned_ = false;
  size_t size_ = 0;
  unsigned char* view_ = nullptr;
};

std::string UniqueName(const char* tag) {
  static int counter = 0;
  return "quarnel-test-" + std::to_string(::getpid()) + "-" + tag + "-" + std::to_string(++counter);
}

std::string CwdOf(qint64 pid) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec).string();
}

constexpr const char* kChildVariable = "QUARNEL_WINDOW_CHILD";
constexpr const char* kChildFolder = "QUARNEL_WINDOW_CHILD_FOLDER";

}  // namespace

class StartupTest : public QObject {
  Q_OBJECT

 private slots:
  void LauncherName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("launched");
    QTest::newRow("plain") << "quarnel" << false;
    QTest::newRow("lower case") << "quarnel.tmp" << true;
    QTest::newRow("upper case") << "QUARNEL.TMP" << true;
    QTest::newRow("mixed case") << "q.TmP" << true;
    QTest::newRow("suffix alone") << ".tmp" << true;
    QTest::newRow("Chinese name") << "名单.tmp" << true;
    QTest::newRow("second extension") << "q.tmp.exe" << false;
    QTest::newRow("longer suffix") << "q.tmpx" << false;
    QTest::newRow("no dot") << "q_tmp" << false;
    QTest::newRow("shorter than the suffix") << "tmp" << false;
    QTest::newRow("empty") << "" << false;
  }
  void LauncherName() {
    QFETCH(QString, name);
    QFETCH(bool, launched);
    QCOMPARE(StartedByLauncher(name.toStdString()), launched);
  }

  void Handshake_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<int>("size");  // -1: no mapping
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("head");
    const QByteArray untouched(4, '\xab');
    QTest::newRow("launched, mapping exists") << "q.TMP" << 4096 << static_cast<int>(Handshake::kSignalled)
                                            << QByteArray("\0\0\0\xab", 4);
    QTest::newRow("not launched") << "q.exe" << 4096 << static_cast<int>(Handshake::kNotLaunched) << untouched;
    QTest::newRow("no mapping") << "q.tmp" << -1 << static_cast<int>(Handshake::kNoMapping) << QByteArray();
    QTest::newRow("empty mapping") << "q.tmp" << 0 << static_cast<int>(Handshake::kNoMapping) << QByteArray();
    QTest::newRow("two-byte mapping") << "q.tmp" << 2 << static_cast<int>(Handshake::kSignalled)
                                      << QByteArray("\0\0", 2);
  }
  void Handshake() {
    QFETCH(QString, program);
    QFETCH(int, size);
    QFETCH(int, result);
    QFETCH(QByteArray, head);
    const std::string name = UniqueName("handshake");
    SharedBlock block;
    if (size >= 0) QVERIFY(block.Create(name, static_cast<size_t>(size), 0xab));
    QCOMPARE(static_cast<int>(LauncherHandshake(program.toStdString(), name)), result);
    if (size > 0) QCOMPARE(block.Head(4), head);
  }

  // --version answers before any window: with no display to be had, where
  // Qt could not start, it still prints the version and ends well.
  void VersionBeforeAnyWindow() {
    const QString app = qEnvironmentVariable("QUARNEL_APP");
    if (app.isEmpty()) QSKIP("QUARNEL_APP does not name the program");
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    program.setProcessEnvironment(env);
    program.start(app, {QStringLiteral("--version")});
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QVERIFY(!kVersion.empty());
    QCOMPARE(QString::fromUtf8(program.readAllStandardOutput()),
             QStringLiteral("quarnel %1\n").arg(Q(kVersion)));
    QCOMPARE(program.readAllStandardError(), QByteArray());
  }

  // The program itself, copied under a launcher's ".tmp" name and started
  // from another folder.
  void ProgramStartsInItsFolder_data() {
    QTest::addColumn<bool>("mapping");
    QTest::newRow("launcher waiting") << true;
    QTest::newRow("no launcher") << false;
  }
  void ProgramStartsInItsFolder() {
    QFETCH(bool, mapping);
    const QString app = qEnvironmentVariable("QUARNEL_APP");
    if (app.isEmpty()) QSKIP("QUARNEL_APP does not name the program");
    TempDir home;
    TempDir elsewhere;
    const std::string copy = home.File("Quarnel.TMP");
    std::filesystem::copy_file(app.toStdString(), copy);
    SharedBlock block;
    if (mapping && !block.Create(std::string(kLauncherMappingName), 4096, 0x5a)) {
      QSKIP("another launcher's block exists");
    }
    if (!mapping) {
      const int fd = ::shm_open(("/" + std::string(kLauncherMappingName)).c_str(), O_RDONLY, 0);
      if (fd >= 0) {
        ::close(fd);
        QSKIP("another launcher's block exists");
      }
    }

    QProcess program;
    program.setWorkingDirectory(Q(elsewhere.path()));
    program.setProgram(Q(copy));
    program.start();
    QVERIFY(program.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(Q(CwdOf(program.processId())), Q(home.path()), 10000);
    if (mapping) {
      QTRY_COMPARE_WITH_TIMEOUT(block.Head(4), QByteArray("\0\0\0\x5a", 4), 10000);
    }
    // Still running: the window is up and waits for its user.
    QTest::qWait(300);
    QCOMPARE(program.state(), QProcess::Running);
    program.kill();
    program.waitForFinished();
  }

  // Closing the window while a job runs ends the process at once with exit
  // code 0, leaving no temporary file and no partial output: a merge waiting
  // on its input or busy with many, and a de-duplication whose helper
  // threads are at work while the program's state and locks are let go.
  void CloseDuringAJob_data() {
    QTest::addColumn<QString>("scenario");
    QTest::newRow("input that never ends") << "fifo";
    QTest::newRow("job busy with many inputs") << "busy";
    QTest::newRow("de-duplication under way") << "dedup";
    QTest::newRow("split making pieces") << "split";
  }
  void CloseDuringAJob() {
    QFETCH(QString, scenario);
    TempDir dir;
    WriteBytes(dir.File("A.txt"), "0123456789\r\n");
    QVERIFY(::mkfifo(dir.File("never.fifo").c_str(), 0600) == 0);
    if (scenario == "dedup") {
      std::string big;
      for (int i = 0; i < 2000000; ++i) big += std::to_string(i % 700001) + "\r\n";
      WriteBytes(dir.File("B.txt"), big);
    }

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kChildVariable, scenario);
    env.insert(kChildFolder, Q(dir.path()));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted());
    QVERIFY2(child.waitForFinished(60000), "the child did not end");
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    if (scenario == "split") {
      // An input split before the close has all its pieces, any other none,
      // and no temporary file is left.
      std::map<std::string, int> pieces;
      for (const std::string& name : ListDir(dir.path())) {
        QVERIFY2(!name.starts_with("."), name.c_str());
        const size_t cut = name.find("(分割");
        if (cut != std::string::npos) ++pieces[name.substr(0, cut)];
      }
      for (const auto& [input, count] : pieces) {
        QVERIFY2(count == 2000, (input + ": " + std::to_string(count)).c_str());
      }
      return;
    }
    if (scenario != "dedup") {
      QCOMPARE(ListDir(dir.path()), (std::vector<std::string>{"A.txt", "never.fifo"}));
      return;
    }
    // Files done before the close are whole; nothing else is left.
    std::vector<std::string> left = ListDir(dir.path());
    if (std::erase(left, "B(去重复).txt") == 1) {
      std::string once;
      for (int i = 0; i < 700001; ++i) once += std::to_string(i) + "\r\n";
      QVERIFY(testing::ReadBytes(dir.File("B(去重复).txt")) == once);
    }
    QCOMPARE(left, (std::vector<std::string>{"A.txt", "B.txt", "never.fifo"}));
  }
};

// The child: a window with the program's own end, a merge started from it,
// and the window closed as soon as the merge is under way.
int RunChild(const std::string& scenario, int argc, char** argv) {
  QApplication app(argc, argv);
  // Named temporary files, so that the end of the program has something to
  // remove and a race with a job making one would show.
  UseNamedTemporaryFilesForTesting(true);
  const std::string dir = qEnvironmentVariable(kChildFolder).toStdString();
  if (::chdir(dir.c_str()) != 0) return 5;
  WindowOptions options;
  options.on_close = [] { EndProgram(0); };
  MainWindow window(std::move(options));
  window.show();
  std::string list;
  if (scenario == "fifo") {
    list = dir + "/never.fifo\r\n";
  } else if (scenario == "busy") {
    for (int i = 0; i < 20000; ++i) list += dir + "/A.txt\r\n";
  } else if (scenario == "split") {
    // Many inputs of many one-line pieces: the job creates temporary files
    // all the time.
    std::string lines;
    for (int i = 0; i < 2000; ++i) lines += "0123456789\r\n";
    for (int i = 0; i < 40; ++i) {
      testing::WriteBytes(dir + "/S" + std::to_string(i) + ".txt", lines);
      list += dir + "/S" + std::to_string(i) + ".txt\r\n";
    }
  } else {
    for (int i = 0; i < 50; ++i) list += dir + "/B.txt\r\n";
  }
  const bool dedup = scenario == "dedup";
  const bool split = scenario == "split";
  if (split) {
    window.form().SetBoxText(Box::编辑框分割长度, "1");
    window.form().SetBoxText(Box::编辑框分割, list);
    window.tabs()->setCurrentIndex(2);
    static_cast<QPushButton*>(window.control("按钮分割"))->click();
  } else {
    window.form().SetBoxText(dedup ? Box::编辑框去重复 : Box::编辑框合并, list);
    window.tabs()->setCurrentIndex(dedup ? 4 : 2);
    static_cast<QPushButton*>(window.control(dedup ? "按钮去重复" : "按钮合并"))->click();
  }
  const QString working = dedup   ? QStringLiteral(" 正在去重复 ")
                          : split ? QStringLiteral("正在分割文件 ")
                                  : QStringLiteral("正在添加文件 ");

  QTimer poll;
  int waited = 0;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    // Under way: the output's temporary file exists and a status shows.
    bool temp = false;
    for (const std::string& name : ListDir(dir)) temp |= name.starts_with(".quarnel-");
    if (temp && window.status_pane(1)->text().startsWith(working)) {
      window.close();
      std::_Exit(3);  // the close did not end the process
    }
    if (++waited > 2000) std::_Exit(4);
  });
  poll.start(5);
  app.exec();
  return 6;
}

}  // namespace quarnel

int main(int argc, char** argv) {
  if (const char* scenario = std::getenv(quarnel::kChildVariable)) {
    return quarnel::RunChild(scenario, argc, argv);
  }
  QCoreApplication app(argc, argv);
  quarnel::StartupTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "startup_test.moc"
