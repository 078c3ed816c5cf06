// Local file names that are not UTF-8 (GBK from a disk written on Windows,
// say). Qt reads such a name with replacement characters and then finds no
// file under it; this finds the name's own bytes again for a drop. On
// Windows names reach Qt whole, as UTF-16, and it gives nothing.
//
// Any thread.
#ifndef QUARNEL_APP_FILE_NAMES_H_
#define QUARNEL_APP_FILE_NAMES_H_

#include <optional>
#include <string>

class QUrl;

namespace quarnel {

// The path of a local file's address as the bytes its percent-encoding
// gives, when Qt's reading of it lost bytes and those bytes name a file;
// nothing otherwise.
std::optional<std::string> UndecodedLocalFile(const QUrl& url);

}  // namespace quarnel

#endif  // QUARNEL_APP_FILE_NAMES_H_
