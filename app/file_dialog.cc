#include "app/file_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

#include "app/layout.h"
#include "core/platform/system.h"

namespace quarnel {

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
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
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
