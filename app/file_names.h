// Local file names that are not UTF-8 (GBK from a disk written on Windows,
// say). Qt reads such a name with replacement characters and then finds no
// file under it, and leaves such files out of every folder listing; these
// find the names' own bytes, for a drop and for the dialog. On Windows
// names reach Qt whole, as UTF-16, and both give nothing.
//
// Any thread.
#ifndef QUARNEL_APP_FILE_NAMES_H_
#define QUARNEL_APP_FILE_NAMES_H_

#include <optional>
#include <string>
#include <vector>

class QString;
class QUrl;

namespace quarnel {

// The path of a local file's address as the bytes its percent-encoding
// gives, when Qt's reading of it lost bytes and those bytes name a file;
// nothing otherwise.
std::optional<std::string> UndecodedLocalFile(const QUrl& url);

// The files of folder, as full paths of bytes, whose names are not UTF-8 and
// so never in Qt's listings of it; in the order of their names' bytes.
std::vector<std::string> UnlistedFiles(const QString& folder);

}  // namespace quarnel

#endif  // QUARNEL_APP_FILE_NAMES_H_
