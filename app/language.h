// Chinese throughout: Qt's own texts (the buttons of message boxes, the
// labels of the file dialog) in Simplified Chinese, and fonts that draw Han
// characters in their Simplified forms whatever the system's locale.
//
// UI thread only.
#ifndef QUARNEL_APP_LANGUAGE_H_
#define QUARNEL_APP_LANGUAGE_H_

#include <QFont>

class QApplication;
class QCoreApplication;

namespace quarnel {

// Installs Qt's Simplified Chinese translation on app, from Qt's translations
// folder or a "translations" folder beside the program. False when there is
// none: Qt's texts then stay English.
bool InstallQtChinese(QCoreApplication& app);

// font with Simplified Chinese families first and its own after them. A
// family that comes first draws every character it has, so one with
// Japanese or Traditional forms of Han characters never gets to them.
QFont WithChineseFamilies(const QFont& font);

// Both, for the whole program: the translation, and the application font
// that dialogs and message boxes take.
void SpeakChinese(QApplication& app);

}  // namespace quarnel

#endif  // QUARNEL_APP_LANGUAGE_H_
