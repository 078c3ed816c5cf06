// The one open-file dialog behind every fill button: one *.txt filter,
// existing files only, and the last chosen file offered again next time,
// whichever button opens it. After a choice the chosen file's folder is the
// current directory, where the merge writes its output. Files whose names
// are not UTF-8, which Qt leaves out of its list, are offered in a row of
// their own and chosen with their names' bytes.
//
// UI thread only.
#ifndef QUARNEL_APP_FILE_DIALOG_H_
#define QUARNEL_APP_FILE_DIALOG_H_

#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <string_view>

#include "core/file_lists.h"

class QWidget;

namespace quarnel {

class SharedFileDialog : public ChooseInputFile {
 public:
  // parent: the window the dialog is modal over.
  explicit SharedFileDialog(QWidget* parent) : parent_(parent) {}

  std::optional<std::string> Choose() override;

  // The full path of the last chosen file; empty before the first choice.
  const QString& last_path() const { return last_path_; }

 private:
  QWidget* parent_;
  QString last_path_;
};

// A filter of "description|pattern" pairs in the form a QFileDialog takes:
// "(*.txt|*.txt" gives the one entry "(*.txt (*.txt)".
QString DialogNameFilter(std::string_view pairs);
// The patterns of the first entry of such a filter: "*.txt".
QStringList DialogPatterns(std::string_view pairs);

}  // namespace quarnel

#endif  // QUARNEL_APP_FILE_DIALOG_H_
