#include "uApplication.h"

#include "uTranslations.h"

#include <QLibraryInfo>
#include <QLocale>

namespace {

// Where Qt's own translations are: the system's Qt folder, or built into the program where
// the system has none (Windows).
QString QtTranslationsFolder() {
#ifdef VORN_QT_TRANSLATIONS
    return QStringLiteral(VORN_QT_TRANSLATIONS);
#else
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
#endif
}

} // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // The window is Chinese whatever the desktop's language; without the translations
    // installed the texts stay English and nothing else changes.
    if (qtTexts_.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                      QStringLiteral("_"), QtTranslationsFolder()))
        installTranslator(&qtTexts_);
    // The player's words are English in the source: the window speaks Chinese.
    vorn::InstallTranslations(QStringLiteral("zh_CN"), {QStringLiteral("core")});
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        appEventsException();
        return false;
    }
}
