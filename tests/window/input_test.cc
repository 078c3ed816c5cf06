// What reaches the window from the keyboard and from a file manager: Tab
// through every control of every page in reading order, the keys that go
// from page to page, Enter on a focused button, and files dropped onto the
// file-list boxes, which follow their fill buttons' rules.
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QUrl>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// moc cannot read the UTF-8 names in these headers, and needs none of them.
#ifndef Q_MOC_RUN
#include "app/layout.h"
#include "app/main_window.h"
#include "core/platform/system.h"
#include "tests/test_util.h"
#include "tests/window/scripted_dialog.h"
#include "tests/window/when_modal.h"
#endif

namespace quarnel {
namespace {

using testing::MakeDir;
using testing::ReadBytes;
using testing::ScopedCwd;
using testing::TempDir;
using testing::WriteBytes;

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string S(const QString& s) { return s.toUtf8().toStdString(); }

// What the focus chain calls the row of tabs.
const QString kTabs = QStringLiteral("tabs");

// A path as a drop gives it to a box.
std::string Native(const std::string& path) {
  return S(QDir::toNativeSeparators(Q(path)));
}

}  // namespace

class InputTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    dialog_.answers.clear();
    dialog_.asked = 0;
    started_.clear();
    WindowOptions options;
    options.dialog = &dialog_;
    options.start = [this](FormState&, JobKind job, std::string*) {
      started_.push_back(job);
      return ClickOutcome::kStarted;
    };
    window_ = std::make_unique<MainWindow>(std::move(options));
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
  }
  void cleanup() { window_.reset(); }

  // Tab from the row of tabs through the page and round to it again;
  // Shift+Tab the same way back.
  void TabGoesThroughEveryControl_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<QStringList>("order");
    const auto row = [](int page, std::initializer_list<const char*> names) {
      QStringList order;
      for (const char* name : names) order << QString::fromUtf8(name);
      QTest::newRow(qPrintable(QStringLiteral("page %1").arg(page))) << page << order;
    };
    row(0, {"按钮选择筛选文件", "编辑框选择筛选文件", "按钮被筛选文件筛选", "编辑框添加被筛选文件",
            "按钮清空被筛选文件", "按钮筛选"});
    row(1, {"按钮选择已发名单文件", "编辑框选择已发名单文件", "按钮添加被筛选已发",
            "编辑框添加已发被筛选文件", "按钮清空已发名单被筛选文件", "按钮去掉已发"});
    row(2, {"按钮添加文件合并", "按钮清空合并", "按钮合并", "编辑框合并", "编辑框分割长度",
            "按钮分割文件", "按钮清空分割", "按钮分割", "编辑框分割"});
    row(3, {"按钮添加文件被替换", "按钮清空被替换", "按钮替换并导出", "编辑框被替换文件",
            "编辑框导入分隔符", "编辑框导出分隔符", "编辑框参数导出顺序"});
    row(4, {"按钮添加文件去重复", "按钮清空去重复", "按钮去重复", "编辑框去重复"});
    row(5, {"按钮添加文件打乱", "按钮清空打乱", "按钮打乱", "编辑框打乱"});
    row(6, {});
  }
  void TabGoesThroughEveryControl() {
    QFETCH(int, page);
    QFETCH(QStringList, order);
    window_->tabs()->setCurrentIndex(page);
    window_->tabs()->setFocus();
    QCOMPARE(Focused(), kTabs);
    // Every control of the page that takes the focus is in the table.
    QStringList takes_focus;
    for (const ControlSpec& item : Controls()) {
      if (item.page == page && (window_->control(item.name)->focusPolicy() & Qt::TabFocus)) {
        takes_focus << Q(item.name);
      }
    }
    QCOMPARE(takes_focus, order);

    const QString before = Q(window_->form().ReadBoxText(Box::编辑框合并));
    QStringList forward;
    for (qsizetype i = 0; i <= order.size(); ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      forward << Focused();
    }
    QCOMPARE(forward, QStringList(order) << kTabs);
    QStringList back;
    for (qsizetype i = 0; i <= order.size(); ++i) {
      // What X11 sends for Shift+Tab.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
      back << Focused();
    }
    QStringList reversed(order.rbegin(), order.rend());
    QCOMPARE(back, reversed << kTabs);
    // Passing through typed nothing into the boxes.
    QCOMPARE(Q(window_->form().ReadBoxText(Box::编辑框合并)), before);
    QCOMPARE(window_->tabs()->currentIndex(), page);
  }

  // Tab leaves a locked list box, and the lock still keeps typed text out.
  void TabLeavesAListBoxThatTypingCannotReach() {
    window_->tabs()->setCurrentIndex(2);
    FormState& form = window_->form();
    const std::string text = "/a/A.txt\r\n";
    form.SetBoxText(Box::编辑框合并, text);
    auto* box = static_cast<QPlainTextEdit*>(window_->control("编辑框合并"));
    box->setFocus();
    QTest::keyClicks(box, QStringLiteral("abc"));
    QTest::keyClick(box, Qt::Key_Return);
    QTest::keyClick(box, Qt::Key_Tab, Qt::ControlModifier | Qt::AltModifier);
    QCOMPARE(form.ReadBoxText(Box::编辑框合并), text);
    QCOMPARE(Focused(), QStringLiteral("编辑框合并"));

    QTest::keyClick(box, Qt::Key_Tab);
    QCOMPARE(Focused(), QStringLiteral("编辑框分割长度"));
    QCOMPARE(form.ReadBoxText(Box::编辑框合并), text);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(Focused(), QStringLiteral("编辑框合并"));
    QTest::keyClick(box, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(Focused(), QStringLiteral("按钮合并"));
    QCOMPARE(form.ReadBoxText(Box::编辑框合并), text);
    // The parameter box the Tab reached takes typing as before.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(Focused(), QStringLiteral("编辑框分割长度"));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("7"));
    QVERIFY(Q(form.ReadBoxText(Box::编辑框分割长度)).contains(QLatin1Char('7')));
  }

  // The four keys of a tab control, wherever the focus is, round both ends.
  void KeysGoFromPageToPage_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("from");
    QTest::addColumn<QString>("focus");  // the control that has the focus
    QTest::addColumn<int>("to");
    const auto row = [](const char* name, Qt::Key key, Qt::KeyboardModifiers mods, int from,
                        const char* focus, int to) {
      QTest::newRow(name) << static_cast<int>(key) << static_cast<int>(mods.toInt()) << from
                          << QString::fromUtf8(focus) << to;
    };
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const Qt::KeyboardModifiers ctrl_shift = Qt::ControlModifier | Qt::ShiftModifier;
    row("Ctrl+Tab in a list box", Qt::Key_Tab, ctrl, 2, "编辑框合并", 3);
    row("Ctrl+Tab on the last page", Qt::Key_Tab, ctrl, 6, "tabs", 0);
    row("Ctrl+PgDn in a parameter box", Qt::Key_PageDown, ctrl, 2, "编辑框分割长度", 3);
    row("Ctrl+PgDn on the last page", Qt::Key_PageDown, ctrl, 6, "tabs", 0);
    row("Ctrl+Shift+Tab on a button", Qt::Key_Tab, ctrl_shift, 1, "按钮去掉已发", 0);
    row("Ctrl+Shift+Tab on the first page", Qt::Key_Tab, ctrl_shift, 0, "编辑框选择筛选文件", 6);
    row("Ctrl+Shift+Tab as X11 sends it", Qt::Key_Backtab, ctrl_shift, 0, "tabs", 6);
    row("Ctrl+PgUp in the order box", Qt::Key_PageUp, ctrl, 3, "编辑框参数导出顺序", 2);
    row("Ctrl+PgUp on the first page", Qt::Key_PageUp, ctrl, 0, "按钮筛选", 6);
  }
  void KeysGoFromPageToPage() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, from);
    QFETCH(QString, focus);
    QFETCH(int, to);
    window_->tabs()->setCurrentIndex(from);
    QWidget* start = focus == kTabs ? window_->tabs() : window_->control(S(focus));
    start->setFocus();
    QCOMPARE(Focused(), focus);
    std::vector<std::string> texts;
    for (const BoxInfo& info : kBoxes) texts.push_back(window_->form().ReadBoxText(info.box));

    QTest::keyClick(start, static_cast<Qt::Key>(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(window_->tabs()->currentIndex(), to);
    // No key typed into a box on the way.
    for (const BoxInfo& info : kBoxes) {
      QCOMPARE(window_->form().ReadBoxText(info.box), texts[static_cast<size_t>(info.box)]);
    }
    // The focus stays where a person can see it: on the row of tabs, or on
    // the first control of the page that came.
    QWidget* now = QApplication::focusWidget();
    QVERIFY(now != nullptr && now->isVisible());
    if (focus == kTabs) {
      QCOMPARE(Focused(), kTabs);
    } else {
      QString first = kTabs;
      for (const ControlSpec& item : Controls()) {
        if (item.page == to && (window_->control(item.name)->focusPolicy() & Qt::TabFocus)) {
          first = Q(item.name);
          break;
        }
      }
      QCOMPARE(Focused(), first);
    }
  }

  // Going back to a page gives the focus back to the control that had it.
  void PageGetsItsFocusBack() {
    window_->tabs()->setCurrentIndex(3);
    window_->control("编辑框导出分隔符")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(window_->tabs()->currentIndex(), 4);
    QCOMPARE(Focused(), QStringLiteral("按钮添加文件去重复"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageUp, Qt::ControlModifier);
    QCOMPARE(window_->tabs()->currentIndex(), 3);
    QCOMPARE(Focused(), QStringLiteral("编辑框导出分隔符"));
  }

  // Enter and keypad Enter on a focused button do what a click does; Enter
  // anywhere else presses no button.
  void EnterPressesTheFocusedButton_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Enter") << static_cast<int>(Qt::Key_Return) << static_cast<int>(Qt::NoModifier);
    QTest::newRow("keypad Enter") << static_cast<int>(Qt::Key_Enter)
                                  << static_cast<int>(Qt::KeypadModifier);
  }
  void EnterPressesTheFocusedButton() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    FormState& form = window_->form();
    const auto press = [&](const char* name) {
      window_->tabs()->setCurrentIndex(FindControl(name)->page);
      QWidget* widget = window_->control(name);
      widget->setFocus();
      QCOMPARE(Focused(), Q(name));
      QTest::keyClick(widget, static_cast<Qt::Key>(key), Qt::KeyboardModifiers(modifiers));
    };

    press("按钮清空合并");
    QCOMPARE(form.ReadBoxText(Box::编辑框合并), std::string());
    dialog_.answers = {"/d/A.txt", "/d/B.txt"};
    press("按钮添加文件合并");
    QCOMPARE(form.ReadBoxText(Box::编辑框合并), std::string("/d/A.txt\r\n"));
    press("按钮选择筛选文件");
    QCOMPARE(form.ReadBoxText(Box::编辑框选择筛选文件), std::string("/d/B.txt"));
    QCOMPARE(dialog_.asked, 2);
    press("按钮合并");
    press("按钮打乱");
    QCOMPARE(started_, (std::vector<JobKind>{JobKind::kMerge, JobKind::kShuffle}));

    // Not a default button: Enter in a box or on the row of tabs, and
    // Ctrl+Enter on a button, press nothing.
    press("编辑框参数导出顺序");
    press("编辑框去重复");
    press("编辑框分割长度");
    window_->tabs()->setFocus();
    QTest::keyClick(window_->tabs(), static_cast<Qt::Key>(key), Qt::KeyboardModifiers(modifiers));
    QWidget* button = window_->control("按钮打乱");
    window_->tabs()->setCurrentIndex(5);
    button->setFocus();
    QTest::keyClick(button, static_cast<Qt::Key>(key),
                    Qt::KeyboardModifiers(modifiers) | Qt::ControlModifier);
    QCOMPARE(started_.size(), size_t{2});
    QCOMPARE(dialog_.asked, 2);
    QCOMPARE(form.ReadBoxText(Box::编辑框合并), std::string("/d/A.txt\r\n"));
    for (const ControlSpec& item : Controls()) {
      if (auto* b = qobject_cast<QPushButton*>(window_->control(item.name))) {
        QVERIFY(!b->isDefault() && !b->autoDefault());
      }
    }
  }

  // Files dropped onto a list box go through its fill button's rule; a drag
  // that holds anything but existing local files is refused whole and the
  // box keeps its text.
  void DropFollowsTheFillRule_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("before");  // empty: the box's hint
    // What is dragged: names in the test's folder ("dir/" a folder, "http:"
    // a web address, "text:" plain text alone).
    QTest::addColumn<QStringList>("dragged");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QStringList>("listed");  // names; the box's text after
    const auto row = [](const char* name, const char* box, const char* before,
                        QStringList dragged, bool taken, QStringList listed) {
      QTest::newRow(name) << QString::fromUtf8(box) << QString::fromUtf8(before) << dragged
                          << taken << listed;
    };
    row("two files replace the hint", "编辑框合并", "", {"A.txt", "B.txt"}, true,
        {"A.txt", "B.txt"});
    row("own marker of the export list", "编辑框被替换文件", "", {"B.txt"}, true, {"B.txt"});
    row("a listed file is not listed again", "编辑框去重复", "A.txt", {"B.txt", "A.txt", "B.txt"},
        true, {"A.txt", "B.txt"});
    row("name in another case is another file", "编辑框打乱", "A.txt", {"a.txt"}, true,
        {"A.txt", "a.txt"});
    row("single-file box takes the first", "编辑框选择筛选文件", "", {"B.txt", "A.txt"}, true,
        {"B.txt"});
    row("single-file box replaces its path", "编辑框分割", "A.txt", {"名单.txt"}, true,
        {"名单.txt"});
    row("a folder is refused", "编辑框合并", "", {"dir/"}, false, {});
    row("a file with a folder is refused", "编辑框添加被筛选文件", "A.txt", {"B.txt", "dir/"},
        false, {"A.txt"});
    row("a web address is refused", "编辑框选择已发名单文件", "",
        {"http://example.com/A.txt"}, false, {});
    row("a missing file is refused", "编辑框添加已发被筛选文件", "", {"missing.txt"}, false, {});
    row("text is refused", "编辑框打乱", "A.txt", {"text:/x/B.txt"}, false, {"A.txt"});
  }
  void DropFollowsTheFillRule() {
    QFETCH(QString, box);
    QFETCH(QString, before);
    QFETCH(QStringList, dragged);
    QFETCH(bool, taken);
    QFETCH(QStringList, listed);
    TempDir files;
    TempDir start;
    for (const char* name : {"A.txt", "a.txt", "B.txt", "名单.txt"}) {
      WriteBytes(files.File(name), "x");
    }
    QVERIFY(MakeDir(files.File("dir")));
    ScopedCwd cwd(start.path());

    const ControlSpec* row = FindControl(S(box));
    QVERIFY(row != nullptr);
    const Box b = *row->box;
    const bool single = InfoOf(b).kind == BoxKind::kSingleFile;
    const auto text_of = [&](const QStringList& names) {
      std::string text;
      for (const QString& name : names) {
        text += Native(files.File(S(name)));
        if (!single) text += "\r\n";
      }
      return text;
    };
    FormState& form = window_->form();
    if (!before.isEmpty()) form.SetBoxText(b, text_of({before}));
    const std::string old_text = form.ReadBoxText(b);

    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& item : dragged) {
      if (item.startsWith(QStringLiteral("text:"))) {
        mime.setText(item.mid(5));
      } else if (item.startsWith(QStringLiteral("http:"))) {
        urls << QUrl(item);
      } else {
        urls << QUrl::fromLocalFile(Q(files.File(S(item))));
      }
    }
    if (!urls.isEmpty()) mime.setUrls(urls);

    window_->tabs()->setCurrentIndex(row->page);
    auto* edit = static_cast<QPlainTextEdit*>(window_->control(row->name));
    QWidget* viewport = edit->viewport();
    QVERIFY(viewport->acceptDrops());
    const QPoint at = viewport->rect().center();
    // A file manager offers a move as well; the box only ever copies.
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(at, offered, &mime, Qt::LeftButton, Qt::NoModifier);
    enter.setDropAction(Qt::MoveAction);
    QCoreApplication::sendEvent(viewport, &enter);
    QCOMPARE(enter.isAccepted(), taken);
    QDragMoveEvent move(at + QPoint(1, 1), offered, &mime, Qt::LeftButton, Qt::NoModifier);
    move.setDropAction(Qt::MoveAction);
    QCoreApplication::sendEvent(viewport, &move);
    QCOMPARE(move.isAccepted(), taken);
    QDropEvent drop(QPointF(at), offered, &mime, Qt::LeftButton, Qt::NoModifier);
    drop.setDropAction(Qt::MoveAction);
    QCoreApplication::sendEvent(viewport, &drop);
    QCOMPARE(drop.isAccepted(), taken);
    if (taken) {
      QCOMPARE(enter.dropAction(), Qt::CopyAction);
      QCOMPARE(drop.dropAction(), Qt::CopyAction);
      QCOMPARE(form.ReadBoxText(b), text_of(listed));
      // As after the dialog, the merge would write beside the files taken.
      QCOMPARE(CurrentFolder().value_or(""), files.path());
    } else {
      QCOMPARE(form.ReadBoxText(b), old_text);
      QCOMPARE(CurrentFolder().value_or(""), start.path());
    }
    QCOMPARE(dialog_.asked, 0);
  }

  // A drag that holds a file but not a copy of it (a move only) is refused.
  void DropThatOffersNoCopyIsRefused() {
    TempDir files;
    WriteBytes(files.File("A.txt"), "x");
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(Q(files.File("A.txt")))});
    window_->tabs()->setCurrentIndex(2);
    QWidget* viewport = static_cast<QPlainTextEdit*>(window_->control("编辑框合并"))->viewport();
    QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &enter);
    QVERIFY(!enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &drop);
    QVERIFY(!drop.isAccepted());
    QCOMPARE(window_->form().ReadBoxText(Box::编辑框合并),
             std::string(InfoOf(Box::编辑框合并).initial_text));
  }

  // The list boxes hold one path per line, so a name with a line break in it
  // would read back as two paths: such a file is refused with a message,
  // whether chosen in the dialog or dropped, and the other files chosen
  // with it are still taken. A file named as the piece after the break lies
  // beside it, ready to be taken by mistake.
  void NameWithALineBreakIsRefused_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<bool>("dropped");      // else chosen in the dialog, one a click
    QTest::addColumn<QStringList>("chosen");  // names in the test's folder
    QTest::addColumn<QStringList>("listed");  // the box's text after; none: unchanged
    QTest::addColumn<QStringList>("refused");
    const auto row = [](const char* name, const char* box, bool dropped, QStringList chosen,
                        QStringList listed, QStringList refused) {
      QTest::newRow(name) << QString::fromUtf8(box) << dropped << chosen << listed << refused;
    };
    const QString lf = QStringLiteral("a\nb.txt");
    const QString cr = QStringLiteral("a\rb.txt");
    const QString crlf = QStringLiteral("a\r\nb.txt");
    const QString folder = QStringLiteral("x\ny/A.txt");
    row("LF, dialog", "编辑框合并", false, {lf}, {}, {lf});
    row("CR, dialog, single-file box", "编辑框选择筛选文件", false, {cr}, {}, {cr});
    row("CR LF, dialog", "编辑框打乱", false, {crlf}, {}, {crlf});
    row("LF in the folder, dialog", "编辑框去重复", false, {folder}, {}, {folder});
    row("dialog, a good file after", "编辑框添加被筛选文件", false, {lf, "B.txt"}, {"B.txt"}, {lf});
    row("LF, dropped between good files", "编辑框合并", true, {"A.txt", lf, "B.txt"},
        {"A.txt", "B.txt"}, {lf});
    row("CR and LF dropped together", "编辑框被替换文件", true, {cr, "A.txt", crlf}, {"A.txt"},
        {cr, crlf});
    row("single-file box takes the first good one", "编辑框分割", true, {crlf, "B.txt", "A.txt"},
        {"B.txt"}, {crlf});
    row("nothing left to take", "编辑框添加已发被筛选文件", true, {lf, folder}, {}, {lf, folder});
  }
  void NameWithALineBreakIsRefused() {
    QFETCH(QString, box);
    QFETCH(bool, dropped);
    QFETCH(QStringList, chosen);
    QFETCH(QStringList, listed);
    QFETCH(QStringList, refused);
    TempDir files;
    TempDir start;
    QVERIFY(MakeDir(files.File("x\ny")));
    for (const char* name : {"A.txt", "B.txt", "a", "b.txt", "a\nb.txt", "a\rb.txt",
                             "a\r\nb.txt", "x\ny/A.txt"}) {
      WriteBytes(files.File(name), "x");
    }
    ScopedCwd cwd(start.path());
    const ControlSpec* row = FindControl(S(box));
    QVERIFY(row != nullptr);
    const Box b = *row->box;
    FormState& form = window_->form();
    const std::string old_text = form.ReadBoxText(b);
    window_->tabs()->setCurrentIndex(row->page);

    QStringList messages;
    const auto answer = [&messages] {
      WhenModal<QMessageBox>([&messages](QMessageBox* m) {
        QCOMPARE(m->windowTitle(), QStringLiteral("信息："));
        messages << m->text();
        m->button(QMessageBox::Ok)->click();
      });
    };
    if (dropped) {
      QMimeData mime;
      QList<QUrl> urls;
      for (const QString& name : chosen) urls << QUrl::fromLocalFile(Q(files.File(S(name))));
      mime.setUrls(urls);
      QWidget* viewport = static_cast<QPlainTextEdit*>(window_->control(row->name))->viewport();
      if (!refused.isEmpty()) answer();
      QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(viewport, &enter);
      QVERIFY(enter.isAccepted());
      QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(viewport, &drop);
      QVERIFY(drop.isAccepted());
      // The message comes once the drop is over: the file manager is not
      // kept waiting for the user.
      QTRY_COMPARE(messages.size(), 1);
    } else {
      QWidget* button = nullptr;
      for (const ControlSpec& item : Controls()) {
        const Handler h = item.binding.handler;
        if (item.binding.box == b &&
            (h == Handler::kSelectSingleFile || h == Handler::kAddFileToList)) {
          button = window_->control(item.name);
        }
      }
      QVERIFY(button != nullptr);
      for (const QString& name : chosen) {
        dialog_.answers.push_back(files.File(S(name)));
        // Only a refused name brings a message box; an answer waiting for
        // none would be left to answer a later test's.
        if (refused.contains(name)) answer();
        QTest::mouseClick(button, Qt::LeftButton);
      }
      QCOMPARE(dialog_.asked, chosen.size());
      QCOMPARE(messages.size(), refused.size());
    }
    // Each refused file is named whole, each CR and LF shown as a mark.
    const QString all = messages.join(QLatin1Char('\n'));
    for (const QString& name : refused) {
      QString shown = Q(files.File(S(name)));
      shown.replace(QLatin1Char('\r'), QStringLiteral("↵"));
      shown.replace(QLatin1Char('\n'), QStringLiteral("↵"));
      QVERIFY2(all.contains(shown), qPrintable(all));
    }

    if (listed.isEmpty()) {
      QCOMPARE(form.ReadBoxText(b), old_text);
      QCOMPARE(CurrentFolder().value_or(""), start.path());
    } else {
      const bool single = InfoOf(b).kind == BoxKind::kSingleFile;
      std::string text;
      for (const QString& name : listed) text += Native(files.File(S(name))) + (single ? "" : "\r\n");
      QCOMPARE(form.ReadBoxText(b), text);
      if (dropped) QCOMPARE(CurrentFolder().value_or(""), files.path());
    }
  }

  // A dropped file whose name is not UTF-8 (GBK from a Windows disk, say)
  // is taken with its very bytes, which a file manager sends
  // percent-encoded: the box lists it, and the job reads it and writes its
  // output beside it. Two such names that would read alike stay apart.
  void DropKeepsNamesThatAreNotUtf8_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QByteArrayList>("dragged");  // names in the test's folder
    QTest::addColumn<bool>("taken");
    const auto row = [](const char* name, const char* box, QByteArrayList dragged, bool taken) {
      QTest::newRow(name) << QString::fromUtf8(box) << dragged << taken;
    };
    row("GBK name", "编辑框打乱", {"\xb0\xa1.txt"}, true);
    row("GBK beside UTF-8", "编辑框合并", {"名单.txt", "\xc4\xe3\xba\xc3.txt", "A.txt"}, true);
    row("two that read alike", "编辑框打乱", {"\xc4\xe3.txt", "\xb0\xa1.txt"}, true);
    row("GBK folder", "编辑框合并", {"\xd6\xd0/A.txt", "\xb0\xa1.txt"}, true);
    row("Latin-1, single-file box", "编辑框分割", {"caf\xe9.txt"}, true);
    row("UTF-8 cut short, own marker", "编辑框被替换文件", {"\xe5\x90.txt"}, true);
    row("missing GBK name", "编辑框合并", {"A.txt", "\xb0\xa2.txt"}, false);
    row("GBK folder itself", "编辑框去重复", {"\xd6\xd0"}, false);
  }
  void DropKeepsNamesThatAreNotUtf8() {
    QFETCH(QString, box);
    QFETCH(QByteArrayList, dragged);
    QFETCH(bool, taken);
    TempDir files;
    TempDir start;
    QVERIFY(MakeDir(files.File("\xd6\xd0")));
    const auto path_of = [&files](const QByteArray& name) { return files.File(name.toStdString()); };
    // Each file holds its own name, so that an output tells its input.
    for (const char* name : {"A.txt", "名单.txt", "\xb0\xa1.txt", "\xc4\xe3\xba\xc3.txt",
                             "\xc4\xe3.txt", "\xd6\xd0/A.txt", "caf\xe9.txt", "\xe5\x90.txt"}) {
      WriteBytes(path_of(name), std::string(name) + "\r\n");
    }
    ScopedCwd cwd(start.path());
    const ControlSpec* row = FindControl(S(box));
    QVERIFY(row != nullptr);
    const Box b = *row->box;
    FormState& form = window_->form();
    const std::string old_text = form.ReadBoxText(b);

    QByteArray list;
    for (const QByteArray& name : dragged) {
      list += "file://" + QByteArray::fromStdString(path_of(name)).toPercentEncoding("/") + "\r\n";
    }
    QMimeData mime;
    mime.setData(QStringLiteral("text/uri-list"), list);
    window_->tabs()->setCurrentIndex(row->page);
    QWidget* viewport = static_cast<QPlainTextEdit*>(window_->control(row->name))->viewport();
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &enter);
    QCOMPARE(enter.isAccepted(), taken);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &drop);
    QCOMPARE(drop.isAccepted(), taken);
    if (!taken) {
      QCOMPARE(form.ReadBoxText(b), old_text);
      return;
    }
    const bool single = InfoOf(b).kind == BoxKind::kSingleFile;
    std::string text;
    for (const QByteArray& name : dragged) {
      text += path_of(name) + (single ? "" : "\r\n");
      if (single) break;
    }
    QCOMPARE(QByteArray::fromStdString(form.ReadBoxText(b)), QByteArray::fromStdString(text));
    QCOMPARE(QByteArray::fromStdString(CurrentFolder().value_or("")),
             QByteArray::fromStdString(FolderOf(path_of(dragged.back()))));

    // The job reads those bytes: shuffle writes beside each file, merge
    // joins them.
    if (b != Box::编辑框打乱 && b != Box::编辑框合并) return;
    const JobKind job = b == Box::编辑框打乱 ? JobKind::kShuffle : JobKind::kMerge;
    std::string refusal;
    QCOMPARE(ClickStartButton(form, job, &refusal), ClickOutcome::kStarted);
    QTRY_COMPARE_WITH_TIMEOUT(window_->status_pane(1)->text(),
                              job == JobKind::kShuffle
                                  ? QStringLiteral("所有文件打乱完成")
                                  : QStringLiteral("合并完成，合并内容已写到\"合并.txt\""),
                              20000);
    std::string merged;
    for (const QByteArray& name : dragged) {
      const std::string content = name.toStdString() + "\r\n";
      merged += content;
      if (job == JobKind::kShuffle) {
        const std::string output = path_of(name.left(name.size() - 4) + "(打乱).txt");
        QCOMPARE(QByteArray::fromStdString(ReadBytes(output)), QByteArray::fromStdString(content));
      }
    }
    if (job == JobKind::kMerge) {
      QCOMPARE(QByteArray::fromStdString(ReadBytes(FolderOf(path_of(dragged.back())) + "/合并.txt")),
               QByteArray::fromStdString(merged));
    }
  }

 private:
  // The name of the control with the focus; kTabs for the row of tabs.
  QString Focused() const {
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr) return QStringLiteral("(none)");
    if (focus == window_->tabs()) return kTabs;
    return focus->objectName();
  }

  std::unique_ptr<MainWindow> window_;
  ScriptedDialog dialog_;
  std::vector<JobKind> started_;
};

}  // namespace quarnel

QTEST_MAIN(quarnel::InputTest)
#include "input_test.moc"
