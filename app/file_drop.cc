#include "app/file_drop.h"

#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QUrl>

#include "app/file_names.h"

namespace quarnel {

std::optional<std::vector<std::string>> DroppedFiles(const QMimeData& data) {
  if (!data.hasUrls()) return std::nullopt;
  const QList<QUrl> urls = data.urls();
  if (urls.isEmpty()) return std::nullopt;
  std::vector<std::string> paths;
  for (const QUrl& url : urls) {
    if (!url.isLocalFile()) return std::nullopt;
    const QFileInfo info(url.toLocalFile());
    if (info.isFile()) {
      const QByteArray path = QDir::toNativeSeparators(info.absoluteFilePath()).toUtf8();
      paths.emplace_back(path.constData(), static_cast<size_t>(path.size()));
      continue;
    }
    // A name that is not UTF-8 reads here as another, missing file; its own
    // bytes are still in the address.
    std::optional<std::string> bytes = UndecodedLocalFile(url);
    // The open-file dialog takes existing files only; so does a drop.
    if (!bytes) return std::nullopt;
    paths.push_back(std::move(*bytes));
  }
  return paths;
}

void FileDrop::Accept(QPlainTextEdit* box, Take take) {
  // The box's own drop handling would insert text; drags reach its viewport,
  // where this filter takes them first and passes none on.
  box->setAcceptDrops(true);
  box->viewport()->installEventFilter(this);
  targets_.emplace_back(box->viewport(), std::move(take));
}

namespace {

// A copy, never a move: the file manager keeps its files.
void AcceptCopy(QDropEvent& event, bool ok) {
  if (ok && (event.possibleActions() & Qt::CopyAction)) {
    event.setDropAction(Qt::CopyAction);
    event.accept();
  } else {
    event.ignore();
  }
}

}  // namespace

bool FileDrop::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter:
      // Looked at once per drag: a move over the box asks again many times.
      drag_ok_ = DroppedFiles(*static_cast<QDropEvent*>(event)->mimeData()).has_value();
      AcceptCopy(*static_cast<QDropEvent*>(event), drag_ok_);
      return true;
    case QEvent::DragMove:
      AcceptCopy(*static_cast<QDropEvent*>(event), drag_ok_);
      return true;
    case QEvent::DragLeave:
      drag_ok_ = false;
      return true;
    case QEvent::Drop: {
      drag_ok_ = false;
      auto& drop = *static_cast<QDropEvent*>(event);
      // The files may have gone since the drag entered.
      const auto paths = DroppedFiles(*drop.mimeData());
      AcceptCopy(drop, paths.has_value());
      if (!drop.isAccepted()) return true;
      for (const auto& [target, take] : targets_) {
        if (target == watched) take(*paths);
      }
      return true;
    }
    default:
      return QObject::eventFilter(watched, event);
  }
}

}  // namespace quarnel
