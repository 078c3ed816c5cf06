/*
 * Puts Qt's own texts into Simplified Chinese by loading its qtbase translation, and rebuilds a
 * font so Simplified Chinese families come ahead of its own. SpeakChinese applies both to the
 * whole application.
 */
#include "app/language.h"

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QStringList>
#include <QTranslator>

namespace quarnel {

namespace {

// Simplified Chinese faces: Debian's, then Windows' own.
const QStringList& ChineseFamilies() {
  static const QStringList families = {
      QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Source Han Sans SC"),
      QStringLiteral("Microsoft YaHei"), QStringLiteral("SimSun")};
  return families;
}

}  // namespace

bool InstallQtChinese(QCoreApplication& app) {
  const QStringList folders = {
      QLibraryInfo::path(QLibraryInfo::TranslationsPath),
      QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations"))};
  for (const QString& folder : folders) {
    // Each folder gets its own translator parented to app, so one that loads and installs lives as
    // long as the application; one that fails is deleted before the next folder is tried.
    auto* translator = new QTranslator(&app);
    if (translator->load(QStringLiteral("qtbase_zh_CN"), folder) &&
        QCoreApplication::installTranslator(translator)) {
      return true;
    }
    delete translator;
  }
  return false;
}

QFont WithChineseFamilies(const QFont& font) {
  QStringList families = ChineseFamilies();
  QStringList own = font.families();
  // A font with an empty families list still names one family; without this it would be dropped.
  if (own.isEmpty()) own << font.family();
  for (const QString& family : own) {
    // Own families follow the Chinese list without repeats: "Microsoft YaHei, Arial" gives the
    // four Chinese faces, then "Arial".
    if (!families.contains(family)) families << family;
  }
  QFont out = font;
  out.setFamilies(families);
  return out;
}

void SpeakChinese(QApplication& app) {
  InstallQtChinese(app);
  QApplication::setFont(WithChineseFamilies(QApplication::font()));
}

}  // namespace quarnel
