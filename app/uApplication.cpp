#include "uApplication.h"

#include "uTranslations.h"

#include <QIcon>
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
    // Every window's title bar and the taskbar take the program's icon; each size is drawn
    // for itself (resources/draw_pictures.cpp), so none is a blurred scaling of another.
    QIcon icon;
    for (const int size : IconSizes)
        icon.addFile(QStringLiteral(":/img/icon%1.png").arg(size), QSize(size, size));
    setWindowIcon(icon);
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        appEventsException();
        return false;
    }
}
