// The main window as a user sees it: title, size and place, the tab control
// and its pages, every initial text, the control settings, the status bar,
// Qt's own texts in Chinese and Han characters in their Simplified forms.
// Saves a picture of every page under $QUARNEL_SCREENS.
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabBar>
#include <QTest>

#include <map>
#include <set>

// moc cannot read the UTF-8 names in these headers, and needs none of them.
#ifndef Q_MOC_RUN
#include "app/language.h"
#include "app/layout.h"
#include "app/main_window.h"
#include "app/qt_form.h"
#endif

namespace quarnel {
namespace {

// Builds the QString from the view's pointer and length, so the view need not end in a null byte.
// Names from the layout table arrive as string_views.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Sorts the list so that comparisons with VisibleControls do not depend on the order in which
// names are written here.
QStringList Names(std::initializer_list<const char*> names) {
  QStringList out;
  for (const char* n : names) out << QString::fromUtf8(n);
  out.sort();
  return out;
}

// The page controls a user can see now.
QStringList VisibleControls(const MainWindow& w) {
  QStringList out;
  for (const ControlSpec& item : Controls()) {
    // Every control of the layout table is looked up by its table name. The window itself shows
    // and hides these widgets by page, so only the current page's controls count as visible.
    if (w.control(item.name)->isVisible()) out << Q(item.name);
  }
  out.sort();
  return out;
}

// These are the expected visible sets for pages 0, 2 and 4. Their sizes, 6, 12 and 5, match the
// per-page counts that LayoutTable checks.
const QStringList kPage0 = Names({"按钮选择筛选文件", "编辑框选择筛选文件", "按钮被筛选文件筛选",
                                  "编辑框添加被筛选文件", "按钮清空被筛选文件", "按钮筛选"});
const QStringList kPage2 = Names({"标签1", "按钮添加文件合并", "按钮清空合并", "按钮合并",
                                  "编辑框合并", "标签3", "编辑框分割长度", "标签4",
                                  "按钮分割文件", "按钮清空分割", "按钮分割", "编辑框分割"});
const QStringList kPage4 = Names({"标签处理去重复", "按钮添加文件去重复", "按钮清空去重复",
                                  "按钮去重复", "编辑框去重复"});

// text drawn black on white in font, as pixels.
QImage Drawn(const QString& text, const QFont& font) {
  // The image is the text's advance and line height plus a 4-pixel margin on every side, with the
  // baseline at 4 + ascent. Two such images are equal only when they have the same size and the
  // same pixels. Equal images therefore mean the same glyph shapes were drawn.
  QImage image(QFontMetrics(font).horizontalAdvance(text) + 8, QFontMetrics(font).height() + 8,
               QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setFont(font);
  painter.setPen(Qt::black);
  painter.drawText(4, 4 + QFontMetrics(font).ascent(), text);
  return image;
}

// font with family alone, at the same size.
QFont Only(const QFont& font, const QString& family) {
  // The copy keeps the size, weight and style of font. Only its family list is replaced by the
  // single family given.
  QFont out = font;
  out.setFamilies({family});
  return out;
}

}  // namespace

// QtTest runs the private slots in declaration order. Around each test, init and cleanup give it a
// freshly shown window, so a tab switch or text set in one test does not carry over to the next.
class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  // As the program starts: Qt's texts in Chinese, the application's fonts.
  void initTestCase() { SpeakChinese(*qApp); }

  void init() {
    window_ = std::make_unique<MainWindow>();
    window_->show();
    // The test waits for exposure so that geometry, frame and visibility reflect where the window
    // system has actually placed the window.
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }
  // Resetting the pointer destroys the window after each test function.
  void cleanup() { window_.reset(); }

  void TitleSizeAndPlace() {
    MainWindow& w = *window_;
    QCOMPARE(w.windowTitle(), QStringLiteral("QuarnelV1.0"));
    // geometry() is the client area and frameGeometry() adds the decorations. The two are equal
    // when the platform draws no frame.
    const QRect client = w.geometry();
    const QRect frame = w.frameGeometry();
    // The outer frame is 580 x 405 where the platform draws one; without a
    // frame the client area is what such a frame leaves.
    if (frame == client) {
      // 574 x 375 is 580 x 405 less 6 pixels of width and 30 of height, the amount a frame takes.
      QCOMPARE(client.size(), QSize(574, 375));
    } else {
      QCOMPARE(frame.size(), QSize(580, 405));
    }
    const QRect screen = w.screen()->geometry();
    // The frame is centred on its screen. For example, a 1920-pixel-wide screen at x 0 and a
    // 580-pixel frame give left = (1920 - 580) / 2 = 670.
    QCOMPARE(frame.left(), screen.left() + (screen.width() - frame.width()) / 2);
    QCOMPARE(frame.top(), screen.top() + (screen.height() - frame.height()) / 2);

    const Qt::WindowFlags flags = w.windowFlags();
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    QVERIFY(!(flags & Qt::WindowStaysOnTopHint));
    // Fixed size: a resize request changes nothing.
    const QSize before = w.size();
    w.resize(before + QSize(100, 80));
    QCOMPARE(w.size(), before);
    // Maximizing must not grow the window either. The short wait lets the window system handle the
    // state change before the size is read again.
    w.showMaximized();
    QTest::qWait(20);
    QCOMPARE(w.size(), before);
  }

  void TabControl() {
    MainWindow& w = *window_;
    QCOMPARE(w.tab_control()->objectName(), QStringLiteral("选择夹"));
    // This geometry is in the window's coordinates. The 560 x 350 here is also the area that every
    // control rectangle below must fit inside.
    QCOMPARE(w.tab_control()->geometry(), QRect(7, 5, 560, 350));
    QTabBar* tabs = w.tabs();
    QStringList texts;
    for (int i = 0; i < tabs->count(); ++i) texts << tabs->tabText(i);
    QCOMPARE(texts, QStringList({"筛选文本", "去掉已发名单", "分割与合并", "指定格式导出",
                                 "去重复数据", "打乱文本顺序", "说明"}));
    QCOMPARE(tabs->currentIndex(), 0);
    // One row that fits the control, above every page control.
    QVERIFY(tabs->geometry().right() < 560);
    for (int i = 0; i < tabs->count(); ++i) {
      // Each tab sharing the first tab's top means there is a single row with no wrapping.
      QCOMPARE(tabs->tabRect(i).top(), tabs->tabRect(0).top());
      QVERIFY(tabs->tabRect(i).right() <= tabs->width());
    }
    // This finds the smallest y of any control. It starts at 350, the tab control's height, so the
    // bound never exceeds the page area.
    int top = 350;
    for (const ControlSpec& item : Controls()) top = std::min(top, item.place.y);
    QVERIFY2(tabs->geometry().bottom() < top, "the tab row covers page controls");
  }

  // The table is the contract's layout: a few rows checked against it, and
  // the rules every row keeps.
  void LayoutTable() {
    // per_page counts the controls on each page. numbers is seeded with the numbers of the window,
    // tab control, status bar and file dialog, so a control reusing any of them fails its insert
    // just like a duplicate would.
    std::map<int, int> per_page;
    std::set<uint32_t> numbers = {kWindow.number, kTabControl.number, kStatusBar.number,
                                  kFileDialog.number};
    std::set<Box> boxes;
    for (const ControlSpec& item : Controls()) {
      ++per_page[item.page];
      // insert().second is false for a number already present, and the control's name becomes the
      // failure message.
      QVERIFY2(numbers.insert(item.number).second, item.name.data());
      const Rect& r = item.place;
      QVERIFY2(r.x >= 0 && r.y >= 0 && r.x + r.width <= 560 && r.y + r.height <= 350,
               item.name.data());
      // Every pair of controls on the same page is compared. QRect::intersects is false for
      // rectangles that only touch, e.g. (0,0,10,10) and (10,0,10,10), so neighbours may share an
      // edge.
      for (const ControlSpec& other : Controls()) {
        if (&other == &item || other.page != item.page) continue;
        const QRect a(r.x, r.y, r.width, r.height);
        const QRect b(other.place.x, other.place.y, other.place.width, other.place.height);
        QVERIFY2(!a.intersects(b), (std::string(item.name) + " overlaps " + std::string(other.name)).c_str());
      }
      const bool is_box = item.kind == ControlKind::kMultiLineBox ||
                          item.kind == ControlKind::kSingleLineBox;
      // A control has a box exactly when it is a single-line or multi-line box.
      QCOMPARE(item.box.has_value(), is_box);
      if (is_box) {
        // Each Box value may belong to only one control. With the size check after the loop, this
        // makes the controls and boxes one-to-one.
        QVERIFY(boxes.insert(*item.box).second);
        QCOMPARE(Q(item.name), Q(InfoOf(*item.box).name));
        // File lists are the multi-line boxes, and only they have the lock.
        const bool list = InfoOf(*item.box).kind != BoxKind::kParameter;
        QCOMPARE(item.kind == ControlKind::kMultiLineBox, list);
        QCOMPARE(item.binding.handler == Handler::kTypingLock, list);
      }
      // A button acts on a box of its own page; a start button is the one its
      // start rule names.
      if (item.binding.box) QCOMPARE(ControlOf(*item.binding.box).page, item.page);
      if (item.binding.handler == Handler::kStartJob) {
        QCOMPARE(Q(StartRuleFor(*item.binding.job).button), Q(item.name));
      }
      QWidget* widget = window_->control(item.name);
      QVERIFY(widget != nullptr);
      // The controls are direct children of the tab control, so the table's rectangles are
      // tab-control coordinates and compare directly with geometry().
      QCOMPARE(widget->parentWidget(), window_->tab_control());
      QCOMPARE(widget->geometry(), QRect(r.x, r.y, r.width, r.height));
    }
    // The per-page counts total 48 controls. InitialTexts_data requires the same number of rows.
    QCOMPARE(per_page, (std::map<int, int>{{0, 6}, {1, 6}, {2, 12}, {3, 13}, {4, 5}, {5, 5}, {6, 1}}));
    // Together with the unique insert above, every Box value is owned by exactly one control.
    QCOMPARE(static_cast<int>(boxes.size()), kBoxCount);

    struct Row { const char* name; uint32_t number; QRect place; };
    const Row rows[] = {
        {"按钮选择筛选文件", 369171547, {13, 40, 70, 50}},
        {"编辑框添加已发被筛选文件", 369171556, {95, 138, 450, 200}},
        {"编辑框分割长度", 369171569, {73, 252, 35, 24}},
        {"编辑框分割", 369171565, {10, 288, 532, 50}},
        {"标签12", 369171909, {386, 227, 160, 20}},
        {"标签11", 369171858, {13, 304, 529, 20}},
        {"编辑框参数导出顺序", 369171857, {113, 268, 433, 20}},
        {"按钮去重复", 369171602, {464, 40, 70, 30}},
        {"编辑框打乱", 369171579, {13, 78, 532, 260}},
        {"标签9", 369171724, {8, 29, 544, 312}},
    };
    for (const Row& row : rows) {
      // FindControl gives nullptr for an unknown name. QVERIFY2 returns from the function on
      // failure, so the lines below run only with a found item.
      const ControlSpec* item = FindControl(row.name);
      QVERIFY2(item != nullptr, row.name);
      QCOMPARE(item->number, row.number);
      QCOMPARE(window_->control(row.name)->geometry(), row.place);
    }
  }

  void PagesShowOnlyTheirControls() {
    MainWindow& w = *window_;
    QCOMPARE(VisibleControls(w), kPage0);
    // 标签9 belongs to page 6 and must stay hidden while page 0 is current.
    QVERIFY(!w.control("标签9")->isVisible());

    // Texts set on page-2 boxes must survive switching to page 4 and back. The CR LF form text
    // must be read back byte for byte.
    w.form().SetBoxText(Box::编辑框分割长度, "77");
    w.form().SetBoxText(Box::编辑框合并, "/x/A.txt\r\n");
    w.tabs()->setCurrentIndex(2);
    QCOMPARE(VisibleControls(w), kPage2);
    w.tabs()->setCurrentIndex(4);
    QCOMPARE(VisibleControls(w), kPage4);
    w.tabs()->setCurrentIndex(2);
    QCOMPARE(VisibleControls(w), kPage2);
    QCOMPARE(w.form().ReadBoxText(Box::编辑框分割长度), std::string("77"));
    QCOMPARE(w.form().ReadBoxText(Box::编辑框合并), std::string("/x/A.txt\r\n"));

    w.tabs()->setCurrentIndex(6);
    QCOMPARE(VisibleControls(w), Names({"标签9"}));
    QCOMPARE(static_cast<QLabel*>(w.control("标签9"))->text(), QStringLiteral("可适用于超大文本文件"));
    // After the fixed cases, each page is checked against the table itself: exactly its own
    // controls are visible.
    for (int page = 0; page < kPageCount; ++page) {
      w.tabs()->setCurrentIndex(page);
      QStringList expected;
      for (const ControlSpec& item : Controls()) {
        if (item.page == page) expected << Q(item.name);
      }
      expected.sort();
      QCOMPARE(VisibleControls(w), expected);
    }
  }

  void InitialTexts_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");  // as a form text, CR LF inside
    const char* rows[][2] = {
        {"按钮选择筛选文件", "选择筛选\r\n文件"},
        {"编辑框选择筛选文件", "筛选文件只能选一个\r\n比如文件A.txt，内容“123”\r\n注：此处仅显示文件名，不显示文件内容"},
        {"按钮被筛选文件筛选", "添加被筛选文件"},
        {"编辑框添加被筛选文件", "被筛选文件可以有多个\r\n比如文件B.txt，内容：“2345”，文件C.txt，内容：“1345”\r\n处理结果：B(筛选).txt：23，C(筛选).txt：13\r\n注：此处仅显示文件名，不显示文件内容"},
        {"按钮清空被筛选文件", "清空"},
        {"按钮筛选", "筛选"},
        {"按钮选择已发名单文件", "选择已发\r\n名单文件"},
        {"编辑框选择已发名单文件", "已发名单文件只能选一个\r\n比如文件A.txt，内容“123”\r\n注：此处仅显示文件名，不显示文件内容"},
        {"按钮添加被筛选已发", "添加待去\r\n已发文件"},
        {"编辑框添加已发被筛选文件", "被筛选文件可以有多个\r\n比如文件B.txt，内容：“2345”，文件C.txt，内容：“1367”\r\n处理结果：B(去掉已发).txt：45，C(去掉已发).txt：67\r\n注：此处仅显示文件名，不显示文件内容"},
        {"按钮清空已发名单被筛选文件", "清空"},
        {"按钮去掉已发", "去掉已发"},
        {"标签1", "多个文件合并为一个"},
        {"按钮添加文件合并", "添加文件"},
        {"按钮清空合并", "清空"},
        {"按钮合并", "合并"},
        {"编辑框合并", "多个文件合并成一个，合并后的文件名为“合并.txt”\r\n注：此处仅显示文件名，不显示文件内容"},
        {"标签3", "分割长度："},
        {"编辑框分割长度", "5000"},
        {"标签4", "(5000表示每个文件5000行)"},
        {"按钮分割文件", "选择文件"},
        {"按钮清空分割", "清空"},
        {"按钮分割", "分割"},
        {"编辑框分割", "每次导入一个文件\r\n比如文件A.txt，分割后自动保存为A(分割1).txt,A(分割2).txt......\r\n分割后文件长度为分割长度，比如5000表示分割后每个文件5000行"},
        {"标签6", "指定格式文本导出"},
        {"按钮添加文件被替换", "添加文件"},
        {"按钮清空被替换", "清空"},
        {"按钮替换并导出", "替换导出"},
        {"编辑框被替换文件", "指定格式文本导出，可以同时添加多个文件\r\n注：此处仅显示文件名，不显示文件内容"},
        {"标签重定义去除重复后文本", "导入文本分隔符："},
        {"编辑框导入分隔符", "|"},
        {"标签清除集哈希表", "导出文本分隔符："},
        {"编辑框导出分隔符", ""},
        {"标签12", "(留空默认为导入文本分隔符)"},
        {"标签重定义数组", "参数导出顺序："},
        {"编辑框参数导出顺序", ""},
        {"标签11", "填写导出顺序请在各顺序序号之间用半角,分隔开。如1,2,3  如不填写即按照原顺序导出。"},
        {"标签处理去重复", "去除重复数据"},
        {"按钮添加文件去重复", "添加文件"},
        {"按钮清空去重复", "清空"},
        {"按钮去重复", "去重复"},
        {"编辑框去重复", "可以添加多个文件，去除每个文件重复内容\r\n注：此处仅显示文件名，不显示文件内容"},
        {"标签5", "打乱文本顺序"},
        {"按钮添加文件打乱", "添加文件"},
        {"按钮清空打乱", "清空"},
        {"按钮打乱", "打乱"},
        {"编辑框打乱", "打乱文本顺序，可以同时添加多个文件。\r\n注：打乱顺序是随机的。\r\n注：此处仅显示文件名，不显示文件内容"},
        {"标签9", "可适用于超大文本文件"},
    };
    // One row per table control. A control added to the layout without an initial text here fails
    // this count.
    QCOMPARE(std::size(rows), Controls().size());
    for (const auto& row : rows) {
      // The control name serves as the data tag, so a failing row is reported by name.
      QTest::newRow(row[0]) << QString::fromUtf8(row[0]) << QString::fromUtf8(row[1]);
    }
  }

  void InitialTexts() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    // FindControl takes a const char*. The QByteArray keeps the UTF-8 bytes alive during the call.
    const QByteArray utf8 = name.toUtf8();
    const ControlSpec* item = FindControl(utf8.constData());
    QVERIFY(item != nullptr);
    QWidget* widget = window_->control(item->name);
    QString shown;
    // At most one of these casts succeeds for a widget. A widget of any other kind leaves shown
    // empty and fails the comparison unless its expected text is empty.
    if (auto* b = qobject_cast<QPushButton*>(widget)) shown = b->text();
    if (auto* l = qobject_cast<QLabel*>(widget)) shown = l->text();
    if (auto* e = qobject_cast<QLineEdit*>(widget)) shown = e->text();
    if (auto* e = qobject_cast<QPlainTextEdit*>(widget)) shown = e->toPlainText();
    // The widgets break lines with LF; a two-line caption shows on two lines.
    QCOMPARE(shown, QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    if (item->box) {
      // The form reads a box back in its own form, with CR LF inside, unlike the widget text
      // compared above.
      QCOMPARE(Q(window_->form().ReadBoxText(*item->box)), text);
    }
  }

  void ControlSettings() {
    MainWindow& w = *window_;
    const QColor dark_red(128, 0, 0);
    for (const ControlSpec& item : Controls()) {
      QWidget* widget = w.control(item.name);
      // Only 标签11 and 标签12 are drawn in dark red (128, 0, 0). Every other label must not use that
      // colour.
      const bool red = item.name == "标签11" || item.name == "标签12";
      if (auto* label = qobject_cast<QLabel*>(widget)) {
        QCOMPARE(label->palette().color(QPalette::WindowText) == dark_red, red);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->focusPolicy(), Qt::NoFocus);
        QCOMPARE(label->wordWrap(), item.name == "标签9");
      } else {
        // The check is bitwise because StrongFocus and WheelFocus include TabFocus as well.
        QVERIFY2(widget->focusPolicy() & Qt::TabFocus, item.name.data());
      }
      if (auto* button = qobject_cast<QPushButton*>(widget)) {
        QVERIFY(!button->autoDefault() && !button->isDefault());
      }
      if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) {
        QCOMPARE(edit->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(edit->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(edit->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QVERIFY(!edit->isReadOnly());
        // Each box's cursor starts at position 0, the beginning of its initial text.
        QCOMPARE(edit->textCursor().position(), 0);
      }
      if (auto* line = qobject_cast<QLineEdit*>(widget)) {
        QVERIFY(!line->isReadOnly());
        QCOMPARE(line->echoMode(), QLineEdit::Normal);
        QCOMPARE(line->cursorPosition(), 0);
      }
      QVERIFY(widget->isEnabled());
    }
    // The static_cast relies on the loop above having handled 标签9 as a QLabel.
    auto* framed = static_cast<QLabel*>(w.control("标签9"));
    QCOMPARE(framed->frameShadow(), QFrame::Sunken);
    QVERIFY(framed->autoFillBackground());
    QCOMPARE(framed->palette().color(QPalette::Window), QColor(Qt::white));
    QCOMPARE(framed->alignment(), Qt::AlignLeft | Qt::AlignTop);
    // A two-line caption needs two lines of height.
    auto* two_lines = static_cast<QPushButton*>(w.control("按钮选择筛选文件"));
    auto* one_line = static_cast<QPushButton*>(w.control("按钮清空被筛选文件"));
    // The two-line caption "选择筛选\r\n文件" must ask for more height than the one-line "清空".
    QVERIFY(two_lines->sizeHint().height() > one_line->sizeHint().height());
  }

  void StatusBar() {
    MainWindow& w = *window_;
    // The bar is found by its object name, which pane 0 also shows as its text.
    auto* bar = w.findChild<QStatusBar*>(QStringLiteral("状态条"));
    QVERIFY(bar != nullptr);
    QCOMPARE(w.status_pane(0)->text(), QStringLiteral("状态条"));
    QCOMPARE(w.status_pane(1)->text(), QString());
    // Docked along the bottom, across the whole width, below the tab control.
    QCOMPARE(bar->geometry().bottom(), w.height() - 1);
    QCOMPARE(bar->width(), w.width());
    // 355 is where the tab control ends: 5 + 350.
    QVERIFY(bar->geometry().top() >= 355);
    QCOMPARE(w.status_pane(0)->width(), 50);
    // Pane 1 stretches to within 8 pixels of the bar's right edge.
    QVERIFY(w.status_pane(1)->geometry().right() >= bar->width() - 8);
    QVERIFY(!bar->isSizeGripEnabled());
  }

  // A line of text fits inside each pane's frame, and the panes stay inside
  // the bar, whose height is the layout's; also after the bar lays its panes
  // out afresh for a widget that joins them.
  void StatusPanesFitTheirText() {
    MainWindow& w = *window_;
    auto* bar = w.findChild<QStatusBar*>(QStringLiteral("状态条"));
    QVERIFY(bar != nullptr);
    const auto check = [&] {
      // The bar's height must equal the layout's value each time, including after the other widget
      // has joined or left.
      QCOMPARE(bar->height(), kStatusBar.height);
      for (int i = 0; i < 2; ++i) {
        QLabel* pane = w.status_pane(i);
        // contentsRect excludes the pane's frame, so this compares the room inside the frame with
        // one line of the pane's font.
        QVERIFY2(pane->contentsRect().height() >= pane->fontMetrics().height(),
                 qPrintable(QStringLiteral("pane %1: %2 px for a %3 px line")
                                .arg(i)
                                .arg(pane->contentsRect().height())
                                .arg(pane->fontMetrics().height())));
        QVERIFY(bar->rect().contains(pane->geometry()));
      }
    };
    check();
    // A 12-pixel-high permanent widget makes the bar lay out its panes again. QTRY_VERIFY waits
    // until it is shown, and processEvents lets the pending layout run before the check.
    auto* joining = new QProgressBar;
    joining->setMaximumHeight(12);
    bar->addPermanentWidget(joining);
    QTRY_VERIFY(joining->isVisible());
    QCoreApplication::processEvents();
    check();
    // Removing the widget triggers yet another layout, which must also keep the panes and height
    // intact.
    bar->removeWidget(joining);
    QCoreApplication::processEvents();
    check();
  }

  // Beyond QLineEdit's own limit of 32767 characters, typed or set.
  void ParameterBoxesHoldLongTexts() {
    MainWindow& w = *window_;
    for (const ControlSpec& item : Controls()) {
      if (item.kind != ControlKind::kSingleLineBox) continue;
      // 40000 characters exceeds QLineEdit's 32767. Marking the first and last characters makes a
      // cut at either end show up in the comparison.
      std::string text(40000, 'x');
      text[0] = '1';
      text.back() = '9';
      w.form().SetBoxText(*item.box, text);
      QCOMPARE(w.form().ReadBoxText(*item.box), text);
      // The box's page is made current so the line edit is visible and can take focus and keys.
      w.tabs()->setCurrentIndex(item.page);
      auto* line = static_cast<QLineEdit*>(w.control(item.name));
      line->setFocus();
      // end(false) moves the cursor after the last character without selecting. The typed 5 then
      // appends, giving 40001 characters.
      line->end(false);
      QTest::keyClick(line, Qt::Key_5);
      QCOMPARE(w.form().ReadBoxText(*item.box), text + "5");
    }
  }

  // Qt's own texts: the message box's button and the file dialog's labels.
  void QtTextsInChinese() {
    // InstallQtChinese reports success. Without Qt's translations the texts below would stay in
    // English.
    QVERIFY(InstallQtChinese(*qApp));
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("信息："), QStringLiteral("x"),
                    QMessageBox::Ok);
    QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
    QFileDialog dialog;
    // fileNameLabel exists only in Qt's own widget-based dialog, not in a native one.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    auto* name = dialog.findChild<QLabel*>(QStringLiteral("fileNameLabel"));
    QVERIFY(name != nullptr);
    QVERIFY2(name->text().contains(QStringLiteral("文件名")), qPrintable(name->text()));
  }

  // Han characters that differ between the Chinese and Japanese faces draw
  // in their Simplified forms on every kind of control, and in dialogs, also
  // where the system's own font draws Japanese forms.
  void HanCharactersInSimplifiedForms() {
    const QString sc = QStringLiteral("Noto Sans CJK SC");
    const QString jp = QStringLiteral("Noto Sans CJK JP");
    const QString text = QStringLiteral("骨直");
    const QFont saved = QApplication::font();
    // exactMatch is false when another face was substituted. The test is skipped unless both faces
    // really exist.
    if (!QFontInfo(Only(saved, sc)).exactMatch() || !QFontInfo(Only(saved, jp)).exactMatch()) {
      QSKIP("the Noto CJK faces are not installed");
    }
    // The two faces must draw the sample differently; otherwise the equalities below would prove
    // nothing.
    QVERIFY(Drawn(text, Only(saved, sc)) != Drawn(text, Only(saved, jp)));
    // With the Japanese face as the application font, any control that simply inherited it would
    // draw Japanese forms.
    QApplication::setFont(Only(saved, jp));
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    for (const char* name : {"标签1", "按钮清空合并", "编辑框合并", "编辑框分割长度"}) {
      const QFont font = w.control(name)->font();
      QVERIFY2(Drawn(text, font) == Drawn(text, Only(font, sc)), name);
    }
    const QFont pane = w.status_pane(1)->font();
    QVERIFY(Drawn(text, pane) == Drawn(text, Only(pane, sc)));
    // Dialogs and message boxes take the application's font.
    SpeakChinese(*qApp);
    const QFont app = QApplication::font();
    const bool simplified = Drawn(text, app) == Drawn(text, Only(app, sc));
    // The font is restored before the verdict so that a failure does not leave the Japanese face
    // set for later tests.
    QApplication::setFont(saved);
    QVERIFY(simplified);
  }

  // Pictures of every page, for a person to compare with the layout.
  void SavePictures() {
    // Without the variable, pictures go to "screens" relative to the working directory. mkpath
    // succeeds if it already exists.
    const QString dir = qEnvironmentVariable("QUARNEL_SCREENS", QStringLiteral("screens"));
    QVERIFY(QDir().mkpath(dir));
    MainWindow& w = *window_;
    // The status pane is filled so that each picture shows how a long status text looks.
    w.form().SetStatus("正在添加文件 /home/user/名单/A.txt");
    for (int page = 0; page < kPageCount; ++page) {
      w.tabs()->setCurrentIndex(page);
      // For example, dir "screens" and page 0 give screens/page0-筛选文本.png.
      const QString file = QStringLiteral("%1/page%2-%3.png").arg(dir).arg(page).arg(w.tabs()->tabText(page));
      QVERIFY2(w.grab().save(file), qPrintable(file));
    }
  }

 private:
  std::unique_ptr<MainWindow> window_;
};

}  // namespace quarnel

// The moc include is needed because the Q_OBJECT class is declared in this .cc file.
QTEST_MAIN(quarnel::WindowTest)
#include "window_test.moc"
