#include "uTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace vorn {

QString LocaleLanguage() {
    // The first one set decides, as for the C library's messages: LC_ALL=C with LANG=zh_CN
    // is not Chinese.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QByteArray value = qgetenv(name);
        if (!value.isEmpty())
            return value.startsWith("zh") ? QStringLiteral("zh_CN") : QStringLiteral("en");
    }
#ifdef Q_OS_WIN
    // Windows players set no such variable: their display language is the user's
    // interface language, which Qt reads from the system ("zh-CN", "zh-Hans-CN", ...).
    const QStringList languages = QLocale::system().uiLanguages();
    if (!languages.isEmpty() && languages.front().startsWith(QLatin1String("zh")))
        return QStringLiteral("zh_CN");
#endif
    return QStringLiteral("en");
}

bool InstallTranslations(const QString& language, const QStringList& parts) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    bool all = true;
    for (const QString& part : parts) {
        auto* translator = new QTranslator(app);
        if (translator->load(QStringLiteral(":/i18n/%1_%2.qm").arg(part, language)) &&
            QCoreApplication::installTranslator(translator)) {
            continue;
        }
        delete translator;
        all = false;
    }
    return all;
}

bool InstallQtTranslation(const QString& language) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || language == QLatin1String("en"))
        return false;
    auto* qt = new QTranslator(app);
#ifdef VORN_QT_TRANSLATIONS
    const QString folder = QStringLiteral(VORN_QT_TRANSLATIONS); // built in (Windows)
#else
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
#endif
    if (qt->load(QStringLiteral("qtbase_") + language, folder) &&
        QCoreApplication::installTranslator(qt))
        return true;
    delete qt;
    return false;
}

} // namespace vorn
