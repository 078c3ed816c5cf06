#include "app/file_names.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QUrl>

#include <algorithm>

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

std::vector<std::string> UnlistedFiles(const QString& folder) {
  std::vector<std::string> files;
  const QByteArray bytes = QFile::encodeName(folder);
  std::error_code error;
  std::filesystem::directory_iterator entries(
      std::filesystem::path(std::string(bytes.constData(), static_cast<size_t>(bytes.size()))),
      error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    const std::string name = entries->path().filename().native();
    if (QUtf8StringView(name.data(), static_cast<qsizetype>(name.size())).isValidUtf8()) continue;
    std::error_code kind_error;
    if (entries->is_regular_file(kind_error)) files.push_back(entries->path().native());
  }
  std::sort(files.begin(), files.end());
  return files;
}

#else

std::optional<std::string> UndecodedLocalFile(const QUrl&) { return std::nullopt; }

std::vector<std::string> UnlistedFiles(const QString&) { return {}; }

#endif

}  // namespace quarnel
