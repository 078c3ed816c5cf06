// UTF-8 and UTF-16 for the Windows calls: texts are UTF-8 inside the program
// and UTF-16 at every system call. Windows only.
#ifndef QUARNEL_CORE_PLATFORM_WINDOWS_TEXT_H_
#define QUARNEL_CORE_PLATFORM_WINDOWS_TEXT_H_

#include <string>
#include <string_view>

namespace quarnel {

// Bytes that are not UTF-8 become U+FFFD, so a broken name fails to open
// rather than opening another file.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

}  // namespace quarnel

#endif  // QUARNEL_CORE_PLATFORM_WINDOWS_TEXT_H_
