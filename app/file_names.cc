#include "app/file_names.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#ifndef _WIN32
#include <filesystem>
#include <system_error>
#endif

namespace quarnel {

#ifndef _WIN32

// Here a narrow path is the name's bytes as they are, not text in some code
// page: std::filesystem takes and gives them unchanged.

namespace {

// Where Qt met bytes that are not UTF-8 it put this mark instead.
bool LostBytes(const QString& text) { return text.contains(QChar::ReplacementCharacter); }

}  // namespace

std::optional<std::string> UndecodedLocalFile(const QUrl& url) {
  // As Qt takes a file's address: on another host it names no local file.
  if (!url.isLocalFile() || !url.host().isEmpty() || !LostBytes(url.toLocalFile())) {
    return std::nullopt;
  }
  const QByteArray bytes =
      QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
  std::string path(bytes.constData(), static_cast<size_t>(bytes.size()));
  std::error_code error;
  if (!std::filesystem::is_regular_file(std::filesystem::path(path), error)) return std::nullopt;
  return path;
}

#else

std::optional<std::string> UndecodedLocalFile(const QUrl&) { return std::nullopt; }

#endif

}  // namespace quarnel
