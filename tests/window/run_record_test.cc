// The status bar's record of the runs: the progress bar while jobs run and
// hidden after, the tooltip that keeps each run's failures and where the
// merge wrote, the taskbar's call for attention. Saves pictures of the bar
// and the tooltip under $QUARNEL_SCREENS.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QProgressBar>
#include <QTabBar>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

// moc cannot read the UTF-8 names in these headers, and needs none of them.
#ifndef Q_MOC_RUN
#include "app/layout.h"
#include "app/main_window.h"
#include "app/run_record.h"
#include "core/progress.h"
#include "tests/test_util.h"
#endif

namespace quarnel {
namespace {

using testing::MakeDir;
using testing::ReadBytes;
using testing::ScopedCwd;
using testing::SystemFilesBut;
using testing::TempDir;
using testing::WriteBytes;

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Reads that wait for the test's leave, a slice at a time, and no mapping,
// so that a job's reading takes as long as the test wants.
class GatedFiles : public SystemFilesBut {
 public:
  static constexpr uint64_t kSlice = 256 * 1024;

  std::unique_ptr<ReadableFile> OpenForReading(const std::string& path) override {
    std::unique_ptr<ReadableFile> file = SystemFiles().OpenForReading(path);
    if (file == nullptr) return nullptr;
    return std::make_unique<Gated>(std::move(file), *this);
  }

  // Lets n more slices be read; a negative n lets everything through.
  void Allow(int n) {
    std::lock_guard<std::mutex> lock(mu_);
    allowed_ = n < 0 ? -1 : allowed_ + n;
    cv_.notify_all();
  }
  // Holds every read again.
  void Close() {
    std::lock_guard<std::mutex> lock(mu_);
    allowed_ = 0;
  }

 private:
  class Gated : public ReadableFile {
   public:
    Gated(std::unique_ptr<ReadableFile> file, GatedFiles& gate)
        : file_(std::move(file)), gate_(gate) {}
    bool regular() const override { return file_->regular(); }
    uint64_t reported_size() const override { return file_->reported_size(); }
    int64_t Read(char* dst, uint64_t n) override {
      gate_.Wait();
      return file_->Read(dst, std::min(n, kSlice));
    }
    std::unique_ptr<FileMapping> Map(uint64_t) override { return nullptr; }

   private:
    std::unique_ptr<ReadableFile> file_;
    GatedFiles& gate_;
  };

  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return allowed_ != 0; });
    if (allowed_ > 0) --allowed_;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  int allowed_ = 0;
};

// A file of n numbered CR LF lines.
std::string Lines(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += std::to_string(13800000000LL + i) + "\r\n";
  return text;
}

// The tooltip as it shows: its text without the markup.
QString TipText(const QLabel* pane) {
  QTextDocument doc;
  doc.setHtml(pane->toolTip());
  return doc.toPlainText();
}

void SaveScreen(const QImage& image, const QString& name) {
  const QByteArray dir = qgetenv("QUARNEL_SCREENS");
  if (dir.isEmpty()) return;
  QDir().mkpath(QString::fromLocal8Bit(dir));
  image.save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + name);
}

}  // namespace

class RunRecordTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    gate_.Close();
    window_ = std::make_unique<MainWindow>();
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }
  void cleanup() {
    // No job of the test may outlive its window, even after a failed check.
    gate_.Allow(-1);
    QTRY_COMPARE_WITH_TIMEOUT(CurrentProgress().running, 0, 20000);
    window_.reset();
  }

  // A shuffle whose reading the test lets through a slice at a time: the bar
  // shows and moves while it runs, and goes when it ended.
  void ProgressBarMovesAndHides() {
    TempDir dir;
    const std::string bytes = Lines(200000);  // 2.6 MB: ten slices
    WriteBytes(dir.File("A.txt"), bytes);
    GatedFiles& gate = gate_;
    ScopedFileSystem files(gate);
    ScopedProgressStep step(GatedFiles::kSlice);
    QProgressBar* bar = window_->run_record().progress_bar();
    QVERIFY(!bar->isVisible());

    window_->tabs()->setCurrentIndex(5);
    window_->form().SetBoxText(Box::编辑框打乱, dir.File("A.txt") + "\r\n");
    QTest::mouseClick(window_->control("按钮打乱"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(bar->isVisible(), 10000);
    const int first = bar->value();
    gate.Allow(4);
    QTRY_VERIFY_WITH_TIMEOUT(bar->value() > first, 10000);
    const int second = bar->value();
    QVERIFY(second < bar->maximum());
    SaveScreen(window_->grab().toImage(), QStringLiteral("progress-bar.png"));
    gate.Allow(-1);
    QTRY_COMPARE_WITH_TIMEOUT(window_->status_pane(1)->text(),
                              QStringLiteral("所有文件打乱完成"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!bar->isVisible(), 10000);
    QCOMPARE(ReadBytes(dir.File("A(打乱).txt")).size(), bytes.size());
  }

  // A filter run with a missing file, then a merge: the status line shows
  // only the merge's text, while the tooltip still names the file that
  // failed, and says where the merge wrote.
  void TooltipKeepsFailuresAndTheMergeFolder() {
    TempDir dir;
    WriteBytes(dir.File("list.txt"), "1\r\n");
    WriteBytes(dir.File("A.txt"), "1\r\n2\r\n");
    const std::string missing = dir.File("没有这个.txt");
    FormState& form = window_->form();
    form.SetBoxText(Box::编辑框选择筛选文件, dir.File("list.txt"));
    form.SetBoxText(Box::编辑框添加被筛选文件,
                    missing + "\r\n" + dir.File("A.txt") + "\r\n");
    QTest::mouseClick(window_->control("按钮筛选"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(window_->status_pane(1)->text(),
                              QStringLiteral("所有文件筛选完成 （有1个文件出错）"), 20000);

    ScopedCwd cwd(dir.path());
    window_->tabs()->setCurrentIndex(2);
    form.SetBoxText(Box::编辑框合并, dir.File("A.txt") + "\r\n");
    QTest::mouseClick(window_->control("按钮合并"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(window_->status_pane(1)->text(),
                              QStringLiteral("合并完成，合并内容已写到\"合并.txt\""), 20000);
    window_->run_record().Refresh();

    QLabel* pane = window_->status_pane(1);
    const QString tip = TipText(pane);
    const QStringList lines = tip.split(QLatin1Char('\n'));
    // The newest run first, each with its start time and its job.
    const qsizetype merge_at = lines.indexOf(QRegularExpression(
        QStringLiteral("^\\d\\d:\\d\\d:\\d\\d  合并（输出到 ") +
        QRegularExpression::escape(Q(dir.path())) + QStringLiteral("）$")));
    const qsizetype filter_at = lines.indexOf(
        QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d  筛选$")));
    QVERIFY2(merge_at >= 0 && filter_at > merge_at, qPrintable(tip));
    QVERIFY2(tip.contains(QStringLiteral("无法读取 ") + Q(missing)), qPrintable(tip));
    QVERIFY2(tip.contains(QStringLiteral("所有文件筛选完成 （有1个文件出错）")), qPrintable(tip));

    // A picture of the tooltip over the window, as a user sees it.
    QToolTip::showText(pane->mapToGlobal(QPoint(10, 0)), pane->toolTip(), pane);
    QWidget* tip_widget = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->inherits("QTipLabel") && w->isVisible()) tip_widget = w;
    }
    QVERIFY(tip_widget != nullptr);
    QImage shot = window_->grab().toImage();
    const QPoint at = tip_widget->pos() - window_->mapToGlobal(QPoint(0, 0));
    const QImage tip_image = tip_widget->grab().toImage();
    const QPoint place(std::max(0, at.x()), std::max(0, at.y()));
    QImage canvas(std::max(shot.width(), place.x() + tip_image.width()),
                  std::max(shot.height(), place.y() + tip_image.height()),
                  QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    painter.drawImage(0, 0, shot);
    painter.drawImage(place, tip_image);
    painter.end();
    SaveScreen(canvas, QStringLiteral("run-tooltip.png"));
    QToolTip::hideText();
  }

  // Each failed file's line in the tooltip carries that file's own reason,
  // also where one listed path begins another: x.txt missing beside a
  // folder x.txt.txt, a folder beside a missing file inside it. The last
  // text of a de-duplication names its last file with the failure count.
  void TooltipGivesEachFileItsOwnReason_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("listed");   // names in the test's folder
    QTest::addColumn<QStringList>("folders");  // of those, the folders
    QTest::addColumn<QStringList>("failed");   // of those, the ones that fail ...
    QTest::addColumn<QStringList>("errors");   // ... and why: ENOENT or EISDIR
    QTest::newRow("missing file, then a folder it begins")
        << "按钮打乱" << QStringList{"x.txt", "x.txt.txt", "A.txt"} << QStringList{"x.txt.txt"}
        << QStringList{"x.txt", "x.txt.txt"} << QStringList{"ENOENT", "EISDIR"};
    QTest::newRow("folder, then the missing file it ends with")
        << "按钮打乱" << QStringList{"x.txt.txt", "A.txt", "x.txt"} << QStringList{"x.txt.txt"}
        << QStringList{"x.txt.txt", "x.txt"} << QStringList{"EISDIR", "ENOENT"};
    QTest::newRow("folder, then a missing file in it")
        << "按钮打乱" << QStringList{"sub", "sub/none.txt"} << QStringList{"sub"}
        << QStringList{"sub", "sub/none.txt"} << QStringList{"EISDIR", "ENOENT"};
    QTest::newRow("dedup's last text")
        << "按钮去重复" << QStringList{"x.txt", "A.txt", "x.txt.txt"} << QStringList{"x.txt.txt"}
        << QStringList{"x.txt", "x.txt.txt"} << QStringList{"ENOENT", "EISDIR"};
  }
  void TooltipGivesEachFileItsOwnReason() {
    QFETCH(QString, button);
    QFETCH(QStringList, listed);
    QFETCH(QStringList, folders);
    QFETCH(QStringList, failed);
    QFETCH(QStringList, errors);
    TempDir dir;
    WriteBytes(dir.File("A.txt"), "1\r\n2\r\n");
    for (const QString& name : folders) QVERIFY(MakeDir(dir.File(name.toStdString())));
    const ControlSpec* row = FindControl(button.toStdString());
    const Box box = row->binding.job == JobKind::kDedup ? Box::编辑框去重复 : Box::编辑框打乱;
    std::string list;
    for (const QString& name : listed) list += dir.File(name.toStdString()) + "\r\n";
    window_->form().SetBoxText(box, list);
    window_->tabs()->setCurrentIndex(row->page);
    QTest::mouseClick(window_->control(row->name), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(Ended(), 20000);

    const QString tip = TipText(window_->status_pane(1));
    for (qsizetype i = 0; i < failed.size(); ++i) {
      const QString reason =
          QString::fromLocal8Bit(std::strerror(errors[i] == QStringLiteral("EISDIR") ? EISDIR : ENOENT));
      // The file's line, the count after it where it is the run's last text,
      // then the reason, nothing else.
      const QRegularExpression line(
          QStringLiteral("^    \\d\\d:\\d\\d:\\d\\d  无法读取 ") +
          QRegularExpression::escape(Q(dir.File(failed[i].toStdString()))) +
          QStringLiteral("(（有2个文件出错）)?（") + QRegularExpression::escape(reason) +
          QStringLiteral("）$"));
      QVERIFY2(tip.split(QLatin1Char('\n')).indexOf(line) >= 0,
               qPrintable(failed[i] + QStringLiteral(": ") + reason + QStringLiteral("\n") + tip));
    }
  }

  // A failure with a long path: the tooltip breaks the line where it would
  // not fit the screen, so that it stays on the screen with the path and
  // the reason whole, each piece after the first on a line of its own.
  void TooltipFitsTheScreen_data() {
    QTest::addColumn<QString>("name");  // repeated to make a 250-byte path
    QTest::addColumn<bool>("folders");  // of missing folders, else in the file's name
    QTest::newRow("letters") << "n" << false;
    QTest::newRow("Chinese") << "名单" << false;
    QTest::newRow("folder in folder") << "folder" << true;
  }
  void TooltipFitsTheScreen() {
    QFETCH(QString, name);
    QFETCH(bool, folders);
    TempDir dir;
    const std::string piece = name.toStdString() + (folders ? "/" : "");
    std::string path = dir.path() + "/";
    while (path.size() + piece.size() + 4 < 250) path += piece;
    path += std::string(250 - 4 - path.size(), 'x') + ".txt";
    QCOMPARE(path.size(), size_t{250});
    window_->tabs()->setCurrentIndex(5);
    window_->form().SetBoxText(Box::编辑框打乱, path + "\r\n");
    QTest::mouseClick(window_->control("按钮打乱"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(Ended(), 20000);

    QLabel* pane = window_->status_pane(1);
    QToolTip::showText(pane->mapToGlobal(QPoint(10, 0)), pane->toolTip(), pane);
    QWidget* tip = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->inherits("QTipLabel") && w->isVisible()) tip = w;
    }
    QVERIFY(tip != nullptr);
    const QRect screen = pane->screen()->availableGeometry();
    const QRect shown = tip->frameGeometry();
    QToolTip::hideText();
    QVERIFY2(screen.contains(shown), qPrintable(QStringLiteral("tip at %1,%2 %3x%4")
                                                    .arg(shown.x()).arg(shown.y())
                                                    .arg(shown.width()).arg(shown.height())));
    QString joined = TipText(pane);
    joined.remove(QRegularExpression(QStringLiteral("\n *")));
    QVERIFY2(joined.contains(QStringLiteral("无法读取 ") + Q(path) + QStringLiteral("（") +
                             QString::fromLocal8Bit(std::strerror(ENOENT)) +
                             QStringLiteral("）")),
             qPrintable(TipText(pane)));
  }

  // A run that ends while another window is active asks for attention; one
  // that ends in the active window does not.
  void EndWhileInactiveAsksForAttention() {
    TempDir dir;
    WriteBytes(dir.File("A.txt"), "1\r\n2\r\n");
    QWidget other;
    other.show();
    other.activateWindow();
    QTRY_VERIFY(!window_->isActiveWindow());
    window_->form().SetBoxText(Box::编辑框打乱, dir.File("A.txt") + "\r\n");
    const int before = window_->run_record().attention_requests();
    QTest::mouseClick(window_->control("按钮打乱"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(window_->run_record().attention_requests(), before + 1,
                              10000);

    window_->activateWindow();
    QTRY_VERIFY(window_->isActiveWindow());
    QTest::mouseClick(window_->control("按钮打乱"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(window_->status_pane(1)->text(),
                              QStringLiteral("所有文件打乱完成"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(Ended(), 20000);
    QCOMPARE(window_->run_record().attention_requests(), before + 1);
  }

 private:
  // Whether every run shown in the tooltip has ended.
  bool Ended() {
    window_->run_record().Refresh();
    return !TipText(window_->status_pane(1)).contains(QStringLiteral("进行中"));
  }

  GatedFiles gate_;  // outlives every job that reads through it
  std::unique_ptr<MainWindow> window_;
};

}  // namespace quarnel

QTEST_MAIN(quarnel::RunRecordTest)
#include "run_record_test.moc"
