// What the window does with its boxes: texts to and from the widgets across
// threads, the typing lock, filling the lists through the open-file dialog,
// the start buttons, the merge and de-duplicate runs from a click, the
// feedback labels over the UI thread, and waits that keep its events flowing.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringDecoder>
#include <QTabBar>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <unordered_set>

// moc cannot read the UTF-8 names in these headers, and needs none of them.
#ifndef Q_MOC_RUN
#include "app/layout.h"
#include "app/main_window.h"
#include "app/qt_dispatcher.h"
#include "app/qt_form.h"
#include "core/thread_services.h"
#include "jobs/dedup.h"
#include "tests/test_util.h"
#include "tests/window/scripted_dialog.h"
#include "tests/window/when_modal.h"
#endif

namespace quarnel {
namespace {

using testing::Exists;
using testing::ReadBytes;
using testing::ScopedCwd;
using testing::TempDir;
using testing::WriteBytes;

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string S(const QString& s) { return s.toUtf8().toStdString(); }

std::string Cwd() {
  char* cwd = ::getcwd(nullptr, 0);
  std::string out = cwd != nullptr ? cwd : "";
  std::free(cwd);
  return out;
}

// A thread of a test that the UI thread may have to serve. Finish serves the
// UI thread until the thread ends; a thread still blocked after a few seconds
// is left to itself, so that a failed test ends instead of hanging.
class JobThread {
 public:
  explicit JobThread(std::function<void()> body)
      : ended_(std::make_shared<std::atomic<bool>>(false)),
        thread_([body = std::move(body), ended = ended_] {
          body();
          *ended = true;
        }) {}
  ~JobThread() {
    if (thread_.joinable()) Finish();
  }
  JobThread(const JobThread&) = delete;
  JobThread& operator=(const JobThread&) = delete;

  bool Finish() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!*ended_ && std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    if (!*ended_) {
      thread_.detach();
      return false;
    }
    thread_.join();
    return true;
  }

 private:
  std::shared_ptr<std::atomic<bool>> ended_;
  std::thread thread_;
};

// Waits, without serving the UI thread, until flag is set; false after a few
// seconds.
bool AwaitWithoutEvents(const std::atomic<bool>& flag) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!flag && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return flag;
}

// Every distinct line of text once, in the order of first occurrence, each
// followed by CR LF; lines end at CR LF only. (Text not empty.)
std::string DistinctLines(std::string_view text) {
  std::unordered_set<std::string_view> seen;
  std::string out;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    const size_t next = end == std::string_view::npos ? text.size() : end + 2;
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    if (seen.insert(line).second) out.append(line).append("\r\n");
    at = next;
  }
  return out;
}

// About 3 MB of lines, most of them repeated: numbers, empty lines and long
// lines, and a last line without CR LF that repeats an earlier one. Large
// enough that the work crosses its pieces and chunks.
std::string ManyLines() {
  std::string text;
  uint64_t state = 20240601;
  for (int i = 0; i < 160000; ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    const uint64_t r = state >> 33;
    if (r % 97 == 0) {
      // an empty line
    } else if (r % 89 == 0) {
      text.append(300 + r % 700, static_cast<char>('a' + r % 26));
    } else {
      text += std::to_string(13000000000u + r % 100000);
    }
    text += "\r\n";
  }
  return text + text.substr(0, text.find("\r\n"));
}

// Where two byte strings first differ, for a failure message.
QByteArray Difference(const std::string& got, const std::string& want) {
  const auto at = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  return QStringLiteral("%1 bytes, expected %2; first difference at byte %3")
      .arg(got.size())
      .arg(want.size())
      .arg(at.first - got.begin())
      .toUtf8();
}

// What a feedback handler of a test saw.
struct HandlerCalls {
  int runs = 0;
  int32_t first = 0;
  int32_t second = 0;
  QThread* thread = nullptr;
};

// The value the test handler of label gives back: differs between labels
// and between arguments.
int32_t Mark(int label, int32_t first, int32_t second) {
  return static_cast<int32_t>(static_cast<uint32_t>(first) * 31u +
                              static_cast<uint32_t>(second) +
                              1000u * static_cast<uint32_t>(label + 1));
}

// The box a file-list button fills, and the marker its hint carries.
struct Fill {
  const char* button;
  Box box;
};

}  // namespace

class FormTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    outcomes_.clear();
    dialog_.answers.clear();
    dialog_.asked = 0;
    WindowOptions options;
    options.dialog = &dialog_;
    options.start = [this](FormState& form, JobKind job, std::string* refusal) {
      const ClickOutcome outcome = ClickStartButton(form, job, refusal);
      outcomes_.push_back(outcome);
      return outcome;
    };
    window_ = std::make_unique<MainWindow>(std::move(options));
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }
  void cleanup() { window_.reset(); }

  void BoxTextsCrossWithCrLf_data() {
    QTest::addColumn<int>("box");
    QTest::addColumn<QString>("text");
    const auto row = [](const char* name, Box box, const char* text) {
      QTest::newRow(name) << static_cast<int>(box) << QString::fromUtf8(text);
    };
    row("two paths", Box::编辑框合并, "/a/A.txt\r\n/b/B.txt\r\n");
    row("empty", Box::编辑框打乱, "");
    row("no final break", Box::编辑框去重复, "x\r\ny");
    row("blank lines", Box::编辑框被替换文件, "\r\n\r\nz\r\n");
    row("non-breaking space kept", Box::编辑框添加被筛选文件, "/名单/a\u00a0b.txt\r\n");
    row("single-file box", Box::编辑框选择筛选文件, "/数据/甲.txt");
    row("parameter box", Box::编辑框导入分隔符, "@#|");
    row("order box", Box::编辑框参数导出顺序, "1,3,2");
  }
  void BoxTextsCrossWithCrLf() {
    QFETCH(int, box);
    QFETCH(QString, text);
    const Box b = static_cast<Box>(box);
    const std::string bytes = S(text);
    FormState& form = window_->form();
    form.SetBoxText(b, bytes);
    QCOMPARE(form.ReadBoxText(b), bytes);
    // The widget itself holds LF line breaks.
    QWidget* widget = window_->control(InfoOf(b).name);
    QString shown;
    if (auto* e = qobject_cast<QPlainTextEdit*>(widget)) shown = e->toPlainText();
    if (auto* e = qobject_cast<QLineEdit*>(widget)) shown = e->text();
    QCOMPARE(shown.replace(QChar(0xa0), QLatin1Char(' ')),
             QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                 .replace(QChar(0xa0), QLatin1Char(' ')));

    // A job thread reads and writes the same, while the UI thread runs.
    std::string read_back;
    std::atomic<bool> done{false};
    std::thread job([&] {
      read_back = form.ReadBoxText(b);
      form.SetBoxText(b, bytes + "k");
      done = true;
    });
    QTRY_VERIFY(done.load());
    job.join();
    QCOMPARE(read_back, bytes);
    QCOMPARE(form.ReadBoxText(b), bytes + "k");
  }

  // Names from disks written elsewhere need not be UTF-8 (GBK, Latin-1): a
  // box gives back the very bytes put in, however it shows them, whether
  // they were set or appended; each byte that is not UTF-8 shows as one
  // character, so two such names never look the same to the job.
  void BoxesKeepBytesThatAreNotUtf8_data() {
    QTest::addColumn<int>("box");
    QTest::addColumn<QByteArray>("bytes");
    const auto row = [](const char* name, Box box, std::string_view bytes) {
      QTest::newRow(name) << static_cast<int>(box)
                          << QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
    };
    using namespace std::literals;
    row("GBK name", Box::编辑框合并, "/数据/\xb0\xa1.txt\r\n");
    row("GBK, single-file box", Box::编辑框选择筛选文件, "/d/\xc4\xe3\xba\xc3.txt");
    row("GBK, parameter box", Box::编辑框导入分隔符, "\xa3\xfc");
    row("Latin-1", Box::编辑框打乱, "/d/caf\xe9.txt\r\n");
    row("UTF-8 cut short", Box::编辑框去重复, "/d/\xe5\x90.txt\r\n/d/x\xe5");
    row("overlong slash", Box::编辑框分割, "/d/\xc0\xaf.txt\r\n");
    row("surrogate in UTF-8 form", Box::编辑框被替换文件, "/d/\xed\xb2\x80\xed\xa0\x80.txt\r\n");
    row("beyond U+10FFFF", Box::编辑框添加被筛选文件, "/d/\xf4\x90\x80\x80.txt\r\n");
    row("stray bytes round a 4-byte character", Box::编辑框合并,
        "\x80\xbf\xf0\x9f\x98\x80\xff\xfe\r\n");
    row("NUL and GBK", Box::编辑框合并, "/d/a\0\xb0.txt\r\n"sv);
    row("byte-order mark after GBK", Box::编辑框打乱, "/d/\xef\xbf\xbe\xb0\xef\xbb\xbf.txt\r\n");
    row("GBK, then UTF-8", Box::编辑框添加已发被筛选文件,
        "/d/\xb0\xa1.txt\r\n/d/名单.txt\r\n/d/\xc3\xa9\xe9.txt\r\n");
  }
  void BoxesKeepBytesThatAreNotUtf8() {
    QFETCH(int, box);
    QFETCH(QByteArray, bytes);
    const Box b = static_cast<Box>(box);
    const std::string text = bytes.toStdString();
    FormState& form = window_->form();
    form.SetBoxText(b, text);
    QCOMPARE(QByteArray::fromStdString(form.ReadBoxText(b)), bytes);
    if (InfoOf(b).kind != BoxKind::kSingleFile) {
      form.SetBoxText(b, "");
      form.AppendBoxText(b, "/a/A.txt\r\n");
      form.AppendBoxText(b, text);
      QCOMPARE(QByteArray::fromStdString(form.ReadBoxText(b)), "/a/A.txt\r\n" + bytes);
    }
    // The same bytes but the last differ: the box shows them otherwise.
    std::string other = text;
    const size_t last = other.find_last_not_of("\r\n");
    other[last] = static_cast<char>(other[last] ^ 0x01);
    form.SetBoxText(b, text);
    QWidget* widget = window_->control(InfoOf(b).name);
    const auto shown = [widget] {
      if (auto* e = qobject_cast<QPlainTextEdit*>(widget)) return e->toPlainText();
      return static_cast<QLineEdit*>(widget)->text();
    };
    const QString first = shown();
    form.SetBoxText(b, other);
    QVERIFY(shown() != first);
    QCOMPARE(QByteArray::fromStdString(form.ReadBoxText(b)), QByteArray::fromStdString(other));
  }

  void AppendGoesToTheEndAndCannotBeUndone() {
    FormState& form = window_->form();
    auto* edit = static_cast<QPlainTextEdit*>(window_->control("编辑框合并"));
    form.SetBoxText(Box::编辑框合并, "");
    form.AppendBoxText(Box::编辑框合并, "/a/A.txt\r\n");
    form.AppendBoxText(Box::编辑框合并, "/b/B.txt\r\n");
    QCOMPARE(form.ReadBoxText(Box::编辑框合并), std::string("/a/A.txt\r\n/b/B.txt\r\n"));
    QCOMPARE(edit->textCursor().position(), edit->document()->characterCount() - 1);
    edit->undo();
    QCOMPARE(form.ReadBoxText(Box::编辑框合并), std::string("/a/A.txt\r\n/b/B.txt\r\n"));
  }

  void StatusLine() {
    FormState& form = window_->form();
    QLabel* pane = window_->status_pane(1);
    form.SetStatus("正在添加文件 /a/A.txt");
    QCOMPARE(pane->text(), QStringLiteral("正在添加文件 /a/A.txt"));
    // Each write replaces the text whole; a job thread's write is shown when
    // SetStatus returns.
    std::atomic<bool> done{false};
    std::thread job([&] {
      form.SetStatus("合并完成");
      done = true;
    });
    QTRY_VERIFY(done.load());
    job.join();
    QCOMPARE(pane->text(), QStringLiteral("合并完成"));
    QCOMPARE(window_->status_pane(0)->text(), QStringLiteral("状态条"));
  }

  // A job thread waiting on the UI thread is let go when the window goes,
  // and nothing reaches the widgets after that.
  void ClosedDispatcherReleasesWaitingThreads() {
    auto ui = std::make_unique<QtUiDispatcher>();
    std::atomic<bool> calling{false};
    std::atomic<bool> returned{false};
    std::atomic<bool> work_ran{false};
    bool result = true;
    std::thread job([&] {
      calling = true;
      result = ui->RunOnUiThread([&] { work_ran = true; });
      returned = true;
    });
    while (!calling) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    QVERIFY(!returned);  // waits for the UI thread, which is busy here
    ui->Close();
    job.join();
    QVERIFY(!result);
    QVERIFY(!work_ran);
    QCoreApplication::processEvents();
    QVERIFY(!work_ran);

    // Later calls neither run nor wait, from any thread.
    bool later = true;
    std::thread late([&] { later = ui->RunOnUiThread([&] { work_ran = true; }); });
    late.join();
    QVERIFY(!later);
    QVERIFY(!ui->RunOnUiThread([&] { work_ran = true; }));
    QVERIFY(!work_ran);
  }

  void DispatcherRunsWorkOnTheUiThread() {
    QtUiDispatcher ui;
    Qt::HANDLE ran_on = nullptr;
    std::atomic<bool> done{false};
    std::thread job([&] {
      ui.RunOnUiThread([&] { ran_on = QThread::currentThreadId(); });
      done = true;
    });
    QTRY_VERIFY(done.load());
    job.join();
    QCOMPARE(ran_on, QThread::currentThreadId());
  }

  void TypingLockKeepsListsAsTheyAre_data() {
    QTest::addColumn<int>("input");
    for (size_t i = 0; i < Inputs().size(); ++i) {
      QTest::newRow(Inputs()[i].first) << static_cast<int>(i);
    }
  }
  void TypingLockKeepsListsAsTheyAre() {
    QFETCH(int, input);
    window_->tabs()->setCurrentIndex(2);
    const std::string before = "/a/A.txt\r\n/b/B.txt\r\n";
    window_->form().SetBoxText(Box::编辑框合并, before);
    auto* edit = static_cast<QPlainTextEdit*>(window_->control("编辑框合并"));
    edit->setFocus();
    edit->moveCursor(QTextCursor::End);
    QApplication::clipboard()->setText(QStringLiteral("X"));
    Inputs()[static_cast<size_t>(input)].second(edit);
    QCOMPARE(window_->form().ReadBoxText(Box::编辑框合并), before);
  }

  void DeleteAndContextMenuStillEditLists() {
    window_->tabs()->setCurrentIndex(2);
    window_->form().SetBoxText(Box::编辑框合并, "/a/A.txt\r\n");
    auto* edit = static_cast<QPlainTextEdit*>(window_->control("编辑框合并"));
    edit->setFocus();
    edit->moveCursor(QTextCursor::Start);
    QTest::keyClick(edit, Qt::Key_Delete);
    QCOMPARE(window_->form().ReadBoxText(Box::编辑框合并), std::string("a/A.txt\r\n"));
    // Undo arrives as a typed control character and is dropped as well.
    QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(window_->form().ReadBoxText(Box::编辑框合并), std::string("a/A.txt\r\n"));

    QApplication::clipboard()->setText(QStringLiteral("/c/C.txt"));
    std::unique_ptr<QMenu> menu(edit->createStandardContextMenu());
    QAction* paste = menu->findChild<QAction*>(QStringLiteral("edit-paste"));
    QVERIFY(paste != nullptr);
    paste->trigger();
    QCOMPARE(window_->form().ReadBoxText(Box::编辑框合并), std::string("/c/C.txta/A.txt\r\n"));
    // Shift+Insert pastes without typing a character.
    QTest::keyClick(edit, Qt::Key_Insert, Qt::ShiftModifier);
    QCOMPARE(window_->form().ReadBoxText(Box::编辑框合并),
             std::string("/c/C.txt/c/C.txta/A.txt\r\n"));
  }

  void ParameterBoxesTakeTyping_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("text");
    QTest::newRow("split length") << "编辑框分割长度" << "12" << "500012";
    QTest::newRow("import separator") << "编辑框导入分隔符" << "@" << "|@";
    QTest::newRow("export separator") << "编辑框导出分隔符" << "," << ",";
    QTest::newRow("order") << "编辑框参数导出顺序" << "3,1" << "3,1";
  }
  void ParameterBoxesTakeTyping() {
    QFETCH(QString, name);
    QFETCH(QString, keys);
    QFETCH(QString, text);
    const ControlSpec* row = FindControl(S(name));
    QVERIFY(row != nullptr);
    window_->tabs()->setCurrentIndex(row->page);
    auto* line = static_cast<QLineEdit*>(window_->control(row->name));
    line->setFocus();
    line->end(false);
    QTest::keyClicks(line, keys);
    QCOMPARE(Q(window_->form().ReadBoxText(*row->box)), text);
  }

  void FillMultiFileList_data() {
    QTest::addColumn<QString>("fill");
    QTest::addColumn<QString>("clear");
    QTest::addColumn<int>("box");
    const auto row = [](const char* fill, const char* clear, Box box) {
      QTest::newRow(fill) << QString::fromUtf8(fill) << QString::fromUtf8(clear) << static_cast<int>(box);
    };
    row("按钮被筛选文件筛选", "按钮清空被筛选文件", Box::编辑框添加被筛选文件);
    row("按钮添加被筛选已发", "按钮清空已发名单被筛选文件", Box::编辑框添加已发被筛选文件);
    row("按钮添加文件合并", "按钮清空合并", Box::编辑框合并);
    row("按钮添加文件被替换", "按钮清空被替换", Box::编辑框被替换文件);
    row("按钮添加文件去重复", "按钮清空去重复", Box::编辑框去重复);
    row("按钮添加文件打乱", "按钮清空打乱", Box::编辑框打乱);
  }
  void FillMultiFileList() {
    QFETCH(QString, fill);
    QFETCH(QString, clear);
    QFETCH(int, box);
    const Box b = static_cast<Box>(box);
    FormState& form = window_->form();
    const std::string hint(InfoOf(b).initial_text);
    const auto click = [&](const QString& name, std::optional<std::string> answer) {
      dialog_.answers.push_back(std::move(answer));
      QWidget* button = window_->control(S(name));
      window_->tabs()->setCurrentIndex(FindControl(S(name))->page);
      QTest::mouseClick(button, Qt::LeftButton);
    };

    click(fill, std::nullopt);
    QCOMPARE(form.ReadBoxText(b), hint);  // a cancel keeps the hint
    click(fill, "/数据/A.txt");
    QCOMPARE(form.ReadBoxText(b), std::string("/数据/A.txt\r\n"));
    click(fill, "/数据/A.txt");
    QCOMPARE(form.ReadBoxText(b), std::string("/数据/A.txt\r\n"));
    click(fill, "/数据/a.txt");
    QCOMPARE(form.ReadBoxText(b), std::string("/数据/A.txt\r\n/数据/a.txt\r\n"));
    click(fill, std::nullopt);
    QCOMPARE(form.ReadBoxText(b), std::string("/数据/A.txt\r\n/数据/a.txt\r\n"));
    auto* edit = static_cast<QPlainTextEdit*>(window_->control(InfoOf(b).name));
    QCOMPARE(edit->toPlainText(), QStringLiteral("/数据/A.txt\n/数据/a.txt\n"));

    QTest::mouseClick(window_->control(S(clear)), Qt::LeftButton);
    QCOMPARE(form.ReadBoxText(b), std::string());
    click(fill, "/B.txt");
    QCOMPARE(form.ReadBoxText(b), std::string("/B.txt\r\n"));
    QCOMPARE(dialog_.asked, 6);
  }

  void SelectSingleFile_data() {
    QTest::addColumn<QString>("fill");
    QTest::addColumn<int>("box");
    QTest::newRow("filter list") << "按钮选择筛选文件" << static_cast<int>(Box::编辑框选择筛选文件);
    QTest::newRow("sent list") << "按钮选择已发名单文件" << static_cast<int>(Box::编辑框选择已发名单文件);
    QTest::newRow("split file") << "按钮分割文件" << static_cast<int>(Box::编辑框分割);
  }
  void SelectSingleFile() {
    QFETCH(QString, fill);
    QFETCH(int, box);
    const Box b = static_cast<Box>(box);
    FormState& form = window_->form();
    window_->tabs()->setCurrentIndex(FindControl(S(fill))->page);
    QWidget* button = window_->control(S(fill));
    dialog_.answers = {std::nullopt, "/d/A.txt", "/d/B.txt"};
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(form.ReadBoxText(b), std::string(InfoOf(b).initial_text));
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(form.ReadBoxText(b), std::string("/d/A.txt"));
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(form.ReadBoxText(b), std::string("/d/B.txt"));
  }

  void StartWithHintDoesNothing_data() {
    QTest::addColumn<QString>("button");
    for (const StartRule& rule : kStartRules) {
      QTest::newRow(rule.button.data()) << Q(rule.button);
    }
  }
  void StartWithHintDoesNothing() {
    QFETCH(QString, button);
    TempDir dir;
    ScopedCwd cwd(dir.path());
    window_->tabs()->setCurrentIndex(FindControl(S(button))->page);
    QTest::mouseClick(window_->control(S(button)), Qt::LeftButton);
    QTest::qWait(50);
    QCOMPARE(outcomes_, std::vector<ClickOutcome>{ClickOutcome::kHintShown});
    QCOMPARE(window_->status_pane(1)->text(), QString());
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    QVERIFY(testing::ListDir(dir.path()).empty());
  }

  // The window's own dialog: its settings, the one remembered path for every
  // tab, and the current directory it leaves behind.
  void DialogRemembersTheLastFileOnEveryTab() {
    TempDir files;
    TempDir start;
    WriteBytes(files.File("A.txt"), "a");
    WriteBytes(files.File("B.txt"), "b");
    ScopedCwd cwd(start.path());
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    FormState& form = window.form();
    const QString a = Q(files.File("A.txt"));
    const QString b = Q(files.File("B.txt"));

    bool answered = false;
    WhenModal<QFileDialog>([&](QFileDialog* d) {
      answered = true;
      QCOMPARE(d->objectName(), QStringLiteral("通用对话框"));
      QCOMPARE(d->acceptMode(), QFileDialog::AcceptOpen);
      QCOMPARE(d->fileMode(), QFileDialog::ExistingFile);
      QCOMPARE(d->nameFilters(), QStringList{QStringLiteral("(*.txt (*.txt)")});
      QCOMPARE(d->selectedNameFilter(), QStringLiteral("(*.txt"));  // as the entry reads
      QVERIFY(d->testOption(QFileDialog::HideNameFilterDetails));
      QCOMPARE(d->defaultSuffix(), QStringLiteral("txt"));
      QCOMPARE(d->directory().absolutePath(), Q(start.path()));
      // A file that does not exist is not taken.
      WhenModal<QMessageBox>([](QMessageBox* warning) { warning->reject(); });
      d->selectFile(Q(files.File("missing.txt")));
      static_cast<QDialog*>(d)->accept();
      QVERIFY(d->isVisible());
      d->selectFile(a);
      static_cast<QDialog*>(d)->accept();
    });
    QTest::mouseClick(window.control("按钮选择筛选文件"), Qt::LeftButton);
    QVERIFY(answered);
    QCOMPARE(Q(form.ReadBoxText(Box::编辑框选择筛选文件)), a);
    QCOMPARE(Cwd(), files.path());

    window.tabs()->setCurrentIndex(2);
    answered = false;
    WhenModal<QFileDialog>([&](QFileDialog* d) {
      answered = true;
      QCOMPARE(d->selectedFiles(), QStringList{a});
      d->reject();
    });
    QTest::mouseClick(window.control("按钮添加文件合并"), Qt::LeftButton);
    QVERIFY(answered);
    QCOMPARE(form.ReadBoxText(Box::编辑框合并), std::string(InfoOf(Box::编辑框合并).initial_text));

    window.tabs()->setCurrentIndex(5);
    answered = false;
    WhenModal<QFileDialog>([&](QFileDialog* d) {
      answered = true;
      QCOMPARE(d->selectedFiles(), QStringList{a});
      d->selectFile(b);
      static_cast<QDialog*>(d)->accept();
    });
    QTest::mouseClick(window.control("按钮添加文件打乱"), Qt::LeftButton);
    QVERIFY(answered);
    QCOMPARE(Q(form.ReadBoxText(Box::编辑框打乱)), b + QStringLiteral("\r\n"));
  }

  // Qt leaves a file whose name is not UTF-8 (GBK from a Windows disk, say)
  // out of the dialog's list. The dialog offers such files of the folder it
  // shows in a row of their own, each named as Qt would read it; taken from
  // there, a file reaches the box with its very bytes and the job finds it,
  // also where two names read alike. A folder without such files shows no
  // such row.
  void DialogOffersNamesThatAreNotUtf8_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("chosen");      // a name in the test's folder
    QTest::addColumn<QByteArrayList>("beside");  // other files there
    QTest::addColumn<QByteArrayList>("offered");  // in the row, in order ...
    QTest::addColumn<QStringList>("read_as");     // ... and how each reads as GBK
    const QByteArrayList others = {"A.txt", "\xb0\xa1.csv", "\xcb\xb5\xc3\xf7.TXT"};
    QTest::newRow("GBK") << "按钮添加文件打乱" << QByteArray("\xb0\xa1.txt") << others
                         << QByteArrayList{"\xb0\xa1.txt", "\xcb\xb5\xc3\xf7.TXT"}
                         << QStringList{"啊.txt", "说明.TXT"};
    QTest::newRow("Latin-1, single-file box")
        << "按钮选择筛选文件" << QByteArray("caf\xe9.txt") << QByteArrayList{"cafe.txt"}
        << QByteArrayList{"caf\xe9.txt"} << QStringList{""};
    QTest::newRow("UTF-8 and GBK in one name")
        << "按钮添加文件打乱" << QByteArray("a\xc4\xe3.txt") << QByteArrayList{"a.txt"}
        << QByteArrayList{"a\xc4\xe3.txt"} << QStringList{"a你.txt"};
    QTest::newRow("two that Qt reads alike")
        << "按钮添加文件打乱" << QByteArray("\xc4\xe3.txt") << QByteArrayList{"\xb0\xa1.txt"}
        << QByteArrayList{"\xb0\xa1.txt", "\xc4\xe3.txt"} << QStringList{"啊.txt", "你.txt"};
    QTest::newRow("UTF-8 only") << "按钮添加文件打乱" << QByteArray("名单.txt")
                                << QByteArrayList{"A.txt"} << QByteArrayList{} << QStringList{};
  }
  void DialogOffersNamesThatAreNotUtf8() {
    QFETCH(QString, button);
    QFETCH(QByteArray, chosen);
    QFETCH(QByteArrayList, beside);
    QFETCH(QByteArrayList, offered);
    QFETCH(QStringList, read_as);
    TempDir files;
    TempDir start;
    const auto path_of = [&files](const QByteArray& name) { return files.File(name.toStdString()); };
    // Each file holds its own name, so that an output tells its input.
    for (const QByteArray& name : beside + QByteArrayList{chosen}) {
      WriteBytes(path_of(name), name.toStdString() + "\r\n");
    }
    // Neither a folder nor a file of another type is offered.
    QVERIFY(testing::MakeDir(path_of("\xd6\xd0.txt")));
    ScopedCwd cwd(start.path());
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const ControlSpec* row = FindControl(S(button));
    const Box box = *row->binding.box;
    FormState& form = window.form();
    window.tabs()->setCurrentIndex(row->page);

    bool answered = false;
    WhenModal<QFileDialog>([&](QFileDialog* d) {
      answered = true;
      auto* unlisted = d->findChild<QComboBox*>(QStringLiteral("unlistedFiles"));
      auto* take = d->findChild<QPushButton*>(QStringLiteral("takeUnlisted"));
      QVERIFY(unlisted != nullptr && take != nullptr);
      // Where the dialog opens, nothing is unlisted.
      QVERIFY(!unlisted->isVisible());
      d->setDirectory(Q(files.path()));
      QCOMPARE(unlisted->isVisible(), !offered.isEmpty());
      QStringList names;
      for (int i = 0; i < unlisted->count(); ++i) names << unlisted->itemText(i);
      // As Qt reads the name, and as GBK where it reads as that (and Qt
      // has GBK).
      const bool gbk = QStringDecoder("GBK").isValid();
      QStringList expected;
      for (qsizetype i = 0; i < offered.size(); ++i) {
        expected << QFile::decodeName(offered[i]) +
                        (read_as[i].isEmpty() || !gbk ? QString()
                                                      : QStringLiteral("（GBK：%1）").arg(read_as[i]));
      }
      QCOMPARE(names, expected);
      if (offered.isEmpty()) {
        d->selectFile(Q(path_of(chosen)));
        static_cast<QDialog*>(d)->accept();
        return;
      }
      unlisted->setCurrentIndex(static_cast<int>(offered.indexOf(chosen)));
      QTest::mouseClick(take, Qt::LeftButton);
    });
    QTest::mouseClick(window.control(row->name), Qt::LeftButton);
    QVERIFY(answered);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    const bool single = InfoOf(box).kind == BoxKind::kSingleFile;
    QCOMPARE(QByteArray::fromStdString(form.ReadBoxText(box)),
             QByteArray::fromStdString(path_of(chosen) + (single ? "" : "\r\n")));
    QCOMPARE(Cwd(), files.path());
    if (single) return;

    // The job reads those bytes and writes beside them.
    QTest::mouseClick(window.control("按钮打乱"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(window.status_pane(1)->text(), QStringLiteral("所有文件打乱完成"),
                              20000);
    QCOMPARE(QByteArray::fromStdString(ReadBytes(path_of(chosen.chopped(4) + "(打乱).txt"))),
             chosen + "\r\n");
  }

  // A person's merge: files chosen in the dialog, the button pressed, the
  // output beside the chosen files.
  void MergeFromTheWindow() {
    TempDir files;
    TempDir start;
    WriteBytes(files.File("A.txt"), "a");
    WriteBytes(files.File("B.txt"), "b\r\n");
    ScopedCwd cwd(start.path());
    std::vector<ClickOutcome> outcomes;
    WindowOptions options;
    options.start = [&](FormState& form, JobKind job, std::string* refusal) {
      outcomes.push_back(ClickStartButton(form, job, refusal));
      return outcomes.back();
    };
    MainWindow window(std::move(options));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.tabs()->setCurrentIndex(2);
    for (const char* name : {"A.txt", "B.txt"}) {
      const QString path = Q(files.File(name));
      WhenModal<QFileDialog>([path](QFileDialog* d) {
        d->selectFile(path);
        static_cast<QDialog*>(d)->accept();
      });
      QTest::mouseClick(window.control("按钮添加文件合并"), Qt::LeftButton);
    }
    QCOMPARE(window.form().ReadBoxText(Box::编辑框合并),
             files.File("A.txt") + "\r\n" + files.File("B.txt") + "\r\n");
    QTest::mouseClick(window.control("按钮合并"), Qt::LeftButton);
    QCOMPARE(outcomes, std::vector<ClickOutcome>{ClickOutcome::kStarted});
    QTRY_COMPARE_WITH_TIMEOUT(window.status_pane(1)->text(),
                              QStringLiteral("合并完成，合并内容已写到\"合并.txt\""), 20000);
    QCOMPARE(ReadBytes(files.File("合并.txt")), std::string("a\r\nb\r\n"));
    QVERIFY(!Exists(start.File("合并.txt")));
  }

  // Every built job started from its own button, on the shipped samples'
  // contents: the final status text and the output beside the input.
  void JobsStartFromTheirButtons_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("final_text");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("filter") << "按钮筛选" << 0 << "所有文件筛选完成 " << "B(筛选).txt"
                            << QByteArray("2\r\n3\r\n");
    QTest::newRow("remove-sent") << "按钮去掉已发" << 1 << "所有文件去掉已发完成 "
                                 << "B(去掉已发).txt" << QByteArray("4\r\n5\r\n");
    QTest::newRow("split") << "按钮分割" << 2 << "所有文件分割完毕" << "B(分割2).txt"
                           << QByteArray("4\r\n5\r\n");
    QTest::newRow("export") << "按钮替换并导出" << 3 << "全部替换完成" << "B(替换后).txt"
                            << QByteArray("2\r\n3\r\n4\r\n5\r\n");
    QTest::newRow("shuffle") << "按钮打乱" << 5 << "所有文件打乱完成" << "B(打乱).txt"
                             << QByteArray();
  }
  void JobsStartFromTheirButtons() {
    QFETCH(QString, button);
    QFETCH(int, page);
    QFETCH(QString, final_text);
    QFETCH(QString, output);
    QFETCH(QByteArray, bytes);
    TempDir dir;
    WriteBytes(dir.File("A.txt"), "1\r\n2\r\n3\r\n");
    WriteBytes(dir.File("B.txt"), "2\r\n3\r\n4\r\n5\r\n");
    const std::string list = dir.File("B.txt") + "\r\n";
    FormState& form = window_->form();
    form.SetBoxText(Box::编辑框选择筛选文件, dir.File("A.txt"));
    form.SetBoxText(Box::编辑框添加被筛选文件, list);
    form.SetBoxText(Box::编辑框选择已发名单文件, dir.File("A.txt"));
    form.SetBoxText(Box::编辑框添加已发被筛选文件, list);
    form.SetBoxText(Box::编辑框分割, list);
    form.SetBoxText(Box::编辑框分割长度, "2");
    form.SetBoxText(Box::编辑框被替换文件, list);
    form.SetBoxText(Box::编辑框参数导出顺序, "1");
    form.SetBoxText(Box::编辑框打乱, list);
    window_->tabs()->setCurrentIndex(page);
    QTest::mouseClick(window_->control(button.toStdString()), Qt::LeftButton);
    QCOMPARE(outcomes_, std::vector<ClickOutcome>{ClickOutcome::kStarted});
    QTRY_COMPARE_WITH_TIMEOUT(window_->status_pane(1)->text(), final_text, 20000);
    const std::string written = ReadBytes(dir.File(output.toStdString()));
    if (!bytes.isEmpty()) {
      QCOMPARE(QByteArray::fromStdString(written), bytes);
    } else {
      QCOMPARE(written.size(), std::string("2\r\n3\r\n4\r\n5\r\n").size());
    }
  }

  // The checks of the split and export buttons refuse with their own texts.
  void JobChecksRefuseAtTheClick_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("box");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message");
    const int length = static_cast<int>(Box::编辑框分割长度);
    const int order = static_cast<int>(Box::编辑框参数导出顺序);
    QTest::newRow("split length 0") << "按钮分割" << 2 << length << "0"
                                    << "分割长度必须是大于0的整数";
    QTest::newRow("split length too large") << "按钮分割" << 2 << length << "2147483648"
                                            << "分割长度必须是大于0的整数";
    QTest::newRow("order with a space") << "按钮替换并导出" << 3 << order << "1, 2"
                                        << "参数导出顺序设置包含非法字符";
    QTest::newRow("blank order") << "按钮替换并导出" << 3 << order << ""
                                 << "参数导出顺序设置不能为空";
  }
  void JobChecksRefuseAtTheClick() {
    QFETCH(QString, button);
    QFETCH(int, page);
    QFETCH(int, box);
    QFETCH(QString, typed);
    QFETCH(QString, message);
    TempDir dir;
    WriteBytes(dir.File("B.txt"), "1\r\n");
    FormState& form = window_->form();
    form.SetBoxText(Box::编辑框分割, dir.File("B.txt") + "\r\n");
    form.SetBoxText(Box::编辑框被替换文件, dir.File("B.txt") + "\r\n");
    form.SetBoxText(static_cast<Box>(box), typed.toStdString());
    window_->tabs()->setCurrentIndex(page);
    QString shown;
    WhenModal<QMessageBox>([&](QMessageBox* m) {
      shown = m->text();
      QCOMPARE(m->windowTitle(), QStringLiteral("信息："));
      m->button(QMessageBox::Ok)->click();
    });
    QTest::mouseClick(window_->control(button.toStdString()), Qt::LeftButton);
    QCOMPARE(shown, message);
    QCOMPARE(outcomes_, std::vector<ClickOutcome>{ClickOutcome::kRefused});
    QCOMPARE(testing::ListDir(dir.path()), std::vector<std::string>{"B.txt"});
  }

  // A person's de-duplication: files listed, the button pressed, every
  // file's distinct lines beside it. A file that cannot be read is named and
  // counted in the last text.
  void DedupFromItsButton_data() {
    using namespace std::literals;
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<QByteArray>("b_distinct");
    QTest::addColumn<int>("missing_at");  // place of an unreadable file; -1: none
    const auto bytes = [](std::string_view s) {
      return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
    };
    QTest::newRow("two files") << bytes("2\r\n3\r\n2\r\n\r\n3\r\nx") << bytes("2\r\n3\r\n\r\nx\r\n")
                               << -1;
    QTest::newRow("lone CR, LF, NUL; unreadable file between")
        << bytes("a\rb\r\na\nb\r\na\rb\r\n\0\r\nb\r\r\n\0"sv)
        << bytes("a\rb\r\na\nb\r\n\0\r\nb\r\r\n"sv) << 1;
    QTest::newRow("last line unended; unreadable file last")
        << bytes("q\r\nw\r\nw\r\nq") << bytes("q\r\nw\r\n") << 2;
  }
  void DedupFromItsButton() {
    QFETCH(QByteArray, b);
    QFETCH(QByteArray, b_distinct);
    QFETCH(int, missing_at);
    TempDir dir;
    const std::string c = ManyLines();
    WriteBytes(dir.File("B.txt"), b.toStdString());
    WriteBytes(dir.File("C.txt"), c);
    const std::string missing = dir.File("missing.txt");
    std::vector<std::string> list = {dir.File("B.txt"), dir.File("C.txt")};
    if (missing_at >= 0) list.insert(list.begin() + missing_at, missing);
    std::string box;
    for (const std::string& path : list) box += path + "\r\n";
    FormState& form = window_->form();
    form.SetBoxText(Box::编辑框去重复, box);
    // The window's own handlers, watched: each readable file has the UI
    // thread start its helpers and, once written, its set's release.
    std::array<std::atomic<int>, kFeedbackLabelCount> raised{};
    std::atomic<int> off_ui_thread{0};
    for (int i = 0; i < kFeedbackLabelCount; ++i) {
      const auto label = static_cast<FeedbackLabel>(i);
      form.BindFeedback(label, [&raised, &off_ui_thread, i,
                                handler = DedupFeedbackHandler(label)](int32_t first, int32_t second) {
        ++raised[static_cast<size_t>(i)];
        if (QThread::currentThread() != qApp->thread()) ++off_ui_thread;
        return handler(first, second);
      });
    }
    window_->tabs()->setCurrentIndex(4);
    QTest::mouseClick(window_->control("按钮去重复"), Qt::LeftButton);
    QCOMPARE(outcomes_, std::vector<ClickOutcome>{ClickOutcome::kStarted});

    std::string final_text = missing_at + 1 == static_cast<int>(list.size())
                                 ? "无法读取 " + missing
                                 : " 去重复完 0秒 " + dir.File("C.txt");
    if (missing_at >= 0) final_text += "（有1个文件出错）";
    QTRY_COMPARE_WITH_TIMEOUT(window_->status_pane(1)->text(), Q(final_text), 20000);
    // The run lets go of the record after its last use of the window.
    QTRY_VERIFY_WITH_TIMEOUT(DedupStateFree(), 10000);

    QCOMPARE(QByteArray::fromStdString(ReadBytes(dir.File("B(去重复).txt"))), b_distinct);
    const std::string c_out = ReadBytes(dir.File("C(去重复).txt"));
    const std::string c_want = DistinctLines(c);
    QVERIFY2(c_out == c_want, Difference(c_out, c_want).constData());
    const auto runs = [&](FeedbackLabel label) { return raised[static_cast<size_t>(label)].load(); };
    QCOMPARE(runs(FeedbackLabel::标签处理去重复), 2);
    QCOMPARE(runs(FeedbackLabel::标签清除集哈希表), 2);
    QCOMPARE(off_ui_thread.load(), 0);
    // Nothing else: no output for the unreadable file, no temporary files.
    QCOMPARE(testing::ListDir(dir.path()),
             (std::vector<std::string>{"B(去重复).txt", "B.txt", "C(去重复).txt", "C.txt"}));
  }

  // A label raised from a job thread runs its handler on the UI thread while
  // the raiser waits, and the handler's value comes back; raised on the UI
  // thread it runs at once.
  void FeedbackRunsOnTheUiThread_data() {
    QTest::addColumn<int>("label");
    QTest::addColumn<bool>("bound");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    const auto row = [](FeedbackLabel label, bool bound, int32_t first, int32_t second) {
      QTest::addRow("%s%s %d,%d", NameOf(label).data(), bound ? "" : " unbound", first,
                    second)
          << static_cast<int>(label) << bound << first << second;
    };
    row(FeedbackLabel::标签处理去重复, true, 1, 2);
    row(FeedbackLabel::标签清除集哈希表, true, 1, 1);
    row(FeedbackLabel::标签重定义数组, true, std::numeric_limits<int32_t>::min(),
        std::numeric_limits<int32_t>::max());
    row(FeedbackLabel::标签重定义去除重复后文本, true, -1, 0);
    row(FeedbackLabel::标签清除集哈希表, false, 5, 6);
  }
  void FeedbackRunsOnTheUiThread() {
    QFETCH(int, label);
    QFETCH(bool, bound);
    QFETCH(int, first);
    QFETCH(int, second);
    FormState& form = window_->form();
    std::array<HandlerCalls, kFeedbackLabelCount> calls{};
    for (int i = 0; i < kFeedbackLabelCount; ++i) {
      FeedbackHandler handler;
      if (bound || i != label) {
        handler = [&calls, i](int32_t a, int32_t b) {
          HandlerCalls& c = calls[static_cast<size_t>(i)];
          ++c.runs;
          c.first = a;
          c.second = b;
          c.thread = QThread::currentThread();
          return Mark(i, a, b);
        };
      }
      form.BindFeedback(static_cast<FeedbackLabel>(i), handler);
    }
    const auto raised = static_cast<FeedbackLabel>(label);
    HandlerCalls& mine = calls[static_cast<size_t>(label)];

    std::atomic<bool> calling{false};
    std::atomic<bool> returned{false};
    int32_t value = -1;
    int runs_seen = -1;
    JobThread job([&] {
      calling = true;
      value = form.RaiseFeedback(raised, first, second);
      runs_seen = mine.runs;  // the handler has run by the time Raise returns
      returned = true;
    });
    while (!calling) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    QVERIFY(!returned);  // the UI thread is busy here
    QCOMPARE(mine.runs, 0);
    QVERIFY(job.Finish());
    QCOMPARE(value, bound ? Mark(label, first, second) : 0);
    QCOMPARE(runs_seen, bound ? 1 : 0);
    if (bound) {
      QCOMPARE(mine.thread, qApp->thread());
      QCOMPARE(mine.first, first);
      QCOMPARE(mine.second, second);
    }

    // On the UI thread: at once, ahead of a call the event loop already holds.
    QObject context;
    bool queued_ran = false;
    QMetaObject::invokeMethod(&context, [&] { queued_ran = true; }, Qt::QueuedConnection);
    QCOMPARE(form.RaiseFeedback(raised, second, first), bound ? Mark(label, second, first) : 0);
    QCOMPARE(mine.runs, bound ? 2 : 0);
    QVERIFY(!queued_ran);
    if (bound) {
      QCOMPARE(mine.first, second);
      QCOMPARE(mine.second, first);
    }
    QTRY_VERIFY(queued_ran);
    for (int i = 0; i < kFeedbackLabelCount; ++i) {
      if (i != label) QCOMPARE(calls[static_cast<size_t>(i)].runs, 0);
    }
  }

  // Once the UI thread takes no more work, a raise runs nothing and gives 0
  // at once, and a job thread blocked in a raise is let go.
  void ClosedUiThreadRunsNoHandler_data() {
    QTest::addColumn<bool>("whole_window");
    QTest::newRow("dispatcher closed") << false;
    QTest::newRow("window destroyed") << true;
  }
  void ClosedUiThreadRunsNoHandler() {
    QFETCH(bool, whole_window);
    std::unique_ptr<QtUiDispatcher> ui;
    std::unique_ptr<QtForm> own_form;
    FormState* form = &window_->form();
    if (!whole_window) {
      ui = std::make_unique<QtUiDispatcher>();
      own_form = std::make_unique<QtForm>(*ui, std::array<QWidget*, kBoxCount>{}, nullptr);
      form = own_form.get();
    }
    constexpr FeedbackLabel kLabel = FeedbackLabel::标签清除集哈希表;
    std::atomic<int> runs{0};
    form->BindFeedback(kLabel, [&](int32_t, int32_t) {
      ++runs;
      return 7;
    });

    std::atomic<bool> calling{false};
    std::atomic<bool> returned{false};
    int32_t value = -1;
    JobThread job([&] {
      calling = true;
      value = form->RaiseFeedback(kLabel, 1, 1);
      returned = true;
    });
    while (!calling) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    QVERIFY(!returned);
    if (whole_window) {
      window_.reset();
    } else {
      ui->Close();
    }
    // Let go by the close itself, with no event loop running.
    QVERIFY(AwaitWithoutEvents(returned));
    QVERIFY(job.Finish());
    QCOMPARE(value, 0);
    QCoreApplication::processEvents();
    QCOMPARE(runs.load(), 0);
    if (whole_window) return;  // its form went with it

    // Later raises neither run nor wait, from either thread.
    std::atomic<bool> late_returned{false};
    JobThread late([&] {
      value = form->RaiseFeedback(kLabel, 1, 1);
      late_returned = true;
    });
    QVERIFY(AwaitWithoutEvents(late_returned));
    QVERIFY(late.Finish());
    QCOMPARE(value, 0);
    QCOMPARE(form->RaiseFeedback(kLabel, 1, 1), 0);
    QCoreApplication::processEvents();
    QCOMPARE(runs.load(), 0);
  }

  // A delay on the UI thread runs what reaches its event loop before and
  // while it waits, and lasts its whole time; a delay of nothing returns
  // without running anything.
  void PumpingDelayKeepsEventsFlowing_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("wait_ms");  // 0: no wait
    QTest::newRow("10 ms") << 10 << 0 << 10;
    QTest::newRow("10000 us") << 10000 << 1 << 10;
    QTest::newRow("0 ms") << 0 << 0 << 0;
    QTest::newRow("negative") << -10 << 0 << 0;
    QTest::newRow("unknown unit") << 10 << 6 << 0;
  }
  void PumpingDelayKeepsEventsFlowing() {
    QFETCH(int, count);
    QFETCH(int, unit);
    QFETCH(int, wait_ms);
    QVERIFY(ThreadEventQueue() != nullptr);  // the window's event loop
    QObject context;  // drops what is still queued if the test ends early
    QStringList ran;
    const auto note = [&](const char* what) {
      return [&ran, what] { ran << QString::fromLatin1(what); };
    };
    QTimer::singleShot(0, &context, [&] {
      ran << QStringLiteral("timer");
      QMetaObject::invokeMethod(&context, note("posted meanwhile"), Qt::QueuedConnection);
    });
    QMetaObject::invokeMethod(&context, note("queued"), Qt::QueuedConnection);
    std::thread([&] {
      QMetaObject::invokeMethod(&context, note("from a job thread"), Qt::QueuedConnection);
    }).join();

    const auto start = std::chrono::steady_clock::now();
    PumpingDelay(count, unit);
    const auto took = std::chrono::steady_clock::now() - start;
    const QStringList all = {"from a job thread", "posted meanwhile", "queued", "timer"};
    if (wait_ms > 0) {
      ran.sort();
      QCOMPARE(ran, all);
      QVERIFY(took >= std::chrono::milliseconds(wait_ms));
    } else {
      QCOMPARE(ran, QStringList());
      // They were left waiting, not dropped.
      QTRY_COMPARE(ran.size(), all.size());
    }
  }

  void RefusalShowsAMessageBox() {
    int clicks = 0;
    WindowOptions options;
    options.dialog = &dialog_;
    options.start = [&](FormState&, JobKind job, std::string* refusal) {
      ++clicks;
      if (job != JobKind::kSplit) return ClickOutcome::kHintShown;
      *refusal = "分割长度必须是大于0的整数";
      return ClickOutcome::kRefused;
    };
    MainWindow window(std::move(options));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.tabs()->setCurrentIndex(2);
    bool shown = false;
    WhenModal<QMessageBox>([&](QMessageBox* box) {
      shown = true;
      QCOMPARE(box->windowTitle(), QStringLiteral("信息："));
      QCOMPARE(box->text(), QStringLiteral("分割长度必须是大于0的整数"));
      QCOMPARE(box->icon(), QMessageBox::NoIcon);
      QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
      QCOMPARE(box->buttons().size(), 1);
      QCOMPARE(box->windowModality(), Qt::ApplicationModal);
      box->button(QMessageBox::Ok)->click();
    });
    QTest::mouseClick(window.control("按钮分割"), Qt::LeftButton);
    QVERIFY(shown);
    QCOMPARE(clicks, 1);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    QCOMPARE(window.status_pane(1)->text(), QString());
  }

 private:
  using Input = std::pair<const char*, std::function<void(QPlainTextEdit*)>>;
  static const std::vector<Input>& Inputs() {
    static const std::vector<Input> inputs = {
        {"letters", [](QPlainTextEdit* e) { QTest::keyClicks(e, QStringLiteral("abcXYZ")); }},
        {"digits", [](QPlainTextEdit* e) { QTest::keyClicks(e, QStringLiteral("0123")); }},
        {"space", [](QPlainTextEdit* e) { QTest::keyClick(e, Qt::Key_Space); }},
        {"Chinese text",
         [](QPlainTextEdit* e) {
           QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("名单"));
           QCoreApplication::sendEvent(e, &press);
         }},
        {"Enter", [](QPlainTextEdit* e) { QTest::keyClick(e, Qt::Key_Return); }},
        {"keypad Enter", [](QPlainTextEdit* e) { QTest::keyClick(e, Qt::Key_Enter, Qt::KeypadModifier); }},
        {"Backspace", [](QPlainTextEdit* e) { QTest::keyClick(e, Qt::Key_Backspace); }},
        {"Tab", [](QPlainTextEdit* e) { QTest::keyClick(e, Qt::Key_Tab); }},
        {"Ctrl+V", [](QPlainTextEdit* e) { QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier); }},
        {"Ctrl+X of a selection",
         [](QPlainTextEdit* e) {
           e->selectAll();
           QTest::keyClick(e, Qt::Key_X, Qt::ControlModifier);
         }},
        {"Ctrl+Backspace", [](QPlainTextEdit* e) { QTest::keyClick(e, Qt::Key_Backspace, Qt::ControlModifier); }},
        {"input method",
         [](QPlainTextEdit* e) {
           QInputMethodEvent commit;
           commit.setCommitString(QStringLiteral("中文"));
           QCoreApplication::sendEvent(e, &commit);
         }},
    };
    return inputs;
  }

  std::unique_ptr<MainWindow> window_;
  ScriptedDialog dialog_;
  std::vector<ClickOutcome> outcomes_;
};

}  // namespace quarnel

QTEST_MAIN(quarnel::FormTest)
#include "form_test.moc"
