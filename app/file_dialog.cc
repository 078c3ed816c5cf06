#include "app/file_dialog.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringDecoder>
#include <QStringList>

#include <utility>
#include <vector>

#include "app/file_names.h"
#include "app/layout.h"
#include "core/platform/system.h"

namespace quarnel {

namespace {

// The texts of the row below.
constexpr std::string_view kUnlistedLabel = "名称无法显示的文件：";
constexpr std::string_view kTakeUnlisted = "选用";

QString Text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A file name that is not UTF-8 as the row shows it: as Qt reads it, as the
// list box will show it, and as GBK where its bytes read as that, since
// most such names come from Windows disks: that tells apart names that Qt
// reads alike.
QString ShownName(const QByteArray& name) {
  QString shown = QFile::decodeName(name);
  QStringDecoder gbk("GBK");
  if (gbk.isValid()) {
    const QString read = gbk.decode(name);
    if (!gbk.hasError()) shown += QStringLiteral("（GBK：") + read + QStringLiteral("）");
  }
  return shown;
}

// Qt 6 leaves a file whose name is not UTF-8 (GBK from a disk written on
// Windows, say) out of every folder listing, so the dialog's own list never
// shows one. A row under the dialog's own offers those of the folder shown
// that the dialog's filter takes; taken from there, a file keeps its name's
// bytes. Without such files the row is hidden and the dialog is as it
// always was.
class UnlistedFilesRow : public QObject {
 public:
  // patterns: the file-name patterns of the dialog's filter.
  UnlistedFilesRow(QFileDialog& dialog, QStringList patterns)
      : dialog_(dialog),
        patterns_(std::move(patterns)),
        label_(new QLabel(Text(kUnlistedLabel), &dialog)),
        files_(new QComboBox(&dialog)),
        take_(new QPushButton(Text(kTakeUnlisted), &dialog)) {
    files_->setObjectName(QStringLiteral("unlistedFiles"));
    take_->setObjectName(QStringLiteral("takeUnlisted"));
    take_->setAutoDefault(false);
    label_->setBuddy(files_);
    // Qt's own dialog lays itself out in a grid; the row goes under it.
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    placed_ = grid != nullptr;
    if (placed_) {
      const int row = grid->rowCount();
      grid->addWidget(label_, row, 0);
      grid->addWidget(files_, row, 1);
      grid->addWidget(take_, row, 2);
    }
    connect(take_, &QPushButton::clicked, this, [this] {
      const int at = files_->currentIndex();
      if (at < 0 || static_cast<size_t>(at) >= paths_.size()) return;
      taken_ = paths_[static_cast<size_t>(at)];
      // Past the dialog's own check, which looks for the file under the
      // name Qt reads.
      static_cast<QDialog&>(dialog_).done(QDialog::Accepted);
    });
    // The dialog's model says when the folder shown changes.
    if (auto* model = dialog.findChild<QFileSystemModel*>()) {
      connect(model, &QFileSystemModel::rootPathChanged, this, &UnlistedFilesRow::Show);
    }
    connect(&dialog, &QFileDialog::directoryEntered, this, &UnlistedFilesRow::Show);
    Show(dialog.directory().absolutePath());
  }

  // The file taken from the row, when the dialog closed that way.
  const std::optional<std::string>& taken() const { return taken_; }

 private:
  void Show(const QString& folder) {
    files_->clear();
    paths_.clear();
    for (std::string& path : UnlistedFiles(folder)) {
      const std::string_view name = std::string_view(path).substr(FileNameStart(path));
      const QByteArray bytes(name.data(), static_cast<qsizetype>(name.size()));
      if (!QDir::match(patterns_, QFile::decodeName(bytes))) continue;
      files_->addItem(ShownName(bytes));
      paths_.push_back(std::move(path));
    }
    const bool any = placed_ && !paths_.empty();
    label_->setVisible(any);
    files_->setVisible(any);
    take_->setVisible(any);
  }

  QFileDialog& dialog_;
  QStringList patterns_;
  QLabel* label_;
  QComboBox* files_;
  QPushButton* take_;
  bool placed_ = false;
  std::vector<std::string> paths_;  // of the items in files_, in order
  std::optional<std::string> taken_;
};

}  // namespace

QString DialogNameFilter(std::string_view pairs) {
  const QStringList parts =
      QString::fromUtf8(pairs.data(), static_cast<qsizetype>(pairs.size()))
          .split(QLatin1Char('|'));
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].isEmpty()) break;  // "||" ends the list
    QString patterns = parts[i + 1];
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    filters << parts[i] + QStringLiteral(" (") + patterns + QLatin1Char(')');
  }
  return filters.join(QStringLiteral(";;"));
}

QStringList DialogPatterns(std::string_view pairs) {
  const QStringList parts = Text(pairs).split(QLatin1Char('|'));
  if (parts.size() < 2) return {};
  return parts[1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

std::optional<std::string> SharedFileDialog::Choose() {
  // Qt's own dialog everywhere: a platform dialog may ignore these settings.
  QFileDialog dialog(parent_);
  dialog.setObjectName(QString::fromUtf8(kFileDialog.name.data(),
                                         kFileDialog.name.size()));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  // The entry reads as its description alone, as the filter text gives it.
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  dialog.setNameFilter(DialogNameFilter(kFileDialog.filter));
  dialog.setDefaultSuffix(QString::fromUtf8(kFileDialog.default_suffix.data(),
                                            kFileDialog.default_suffix.size()));
  if (!last_path_.isEmpty()) dialog.selectFile(last_path_);
  const UnlistedFilesRow unlisted(dialog, DialogPatterns(kFileDialog.filter));
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  if (const std::optional<std::string>& path = unlisted.taken()) {
    last_path_ = QFile::decodeName(QByteArray(path->data(), static_cast<qsizetype>(path->size())));
    (void)EnterFolder(FolderOf(*path));
    return path;
  }
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return std::nullopt;
  last_path_ = chosen.first();
  // The merge writes its output into the current directory: beside the
  // files just chosen.
  // Paths are UTF-8 inside the program on every system.
  (void)EnterFolder(QFileInfo(last_path_).absolutePath().toStdString());
  // With the system's separators, as a dropped file's path: one file is
  // then listed once, however it came.
  const QByteArray path = QDir::toNativeSeparators(last_path_).toUtf8();
  return std::string(path.constData(), static_cast<size_t>(path.size()));
}

}  // namespace quarnel
