// Files dragged from a file manager onto a file-list box: the box takes
// local files, in the order dropped, and refuses the whole drag when it
// holds anything else (a folder, a web address, text), so that no dropped
// text ever types into the box. What the box does with the files is its fill
// button's rule, which the window supplies.
//
// UI thread only.
#ifndef QUARNEL_APP_FILE_DROP_H_
#define QUARNEL_APP_FILE_DROP_H_

#include <QObject>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QMimeData;
class QPlainTextEdit;

namespace quarnel {

// The files of a drag as full paths with the system's separators, in UTF-8
// but for a name that is not (then its own bytes); none when the drag holds
// no file, or anything that is not an existing local file.
std::optional<std::vector<std::string>> DroppedFiles(const QMimeData& data);

class FileDrop : public QObject {
 public:
  using Take = std::function<void(const std::vector<std::string>& paths)>;

  using QObject::QObject;

  // From now on box takes dropped files and hands them to take.
  void Accept(QPlainTextEdit* box, Take take);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Where the drags arrive: a box's viewport, and what the box does.
  std::vector<std::pair<QObject*, Take>> targets_;
  // Whether the drag over a box now holds files only.
  bool drag_ok_ = false;
};

}  // namespace quarnel

#endif  // QUARNEL_APP_FILE_DROP_H_
