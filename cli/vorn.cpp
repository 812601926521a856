// Program entry of the command line.
#include "uCliEntry.h"
#include "uTranslations.h"
#include "uVersion.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vorn"));
    QCoreApplication::setApplicationVersion(QLatin1String(vorn::Version));
    // One language per run: the locale's (Chinese for zh*, else English).
    const QString language = vorn::LocaleLanguage();
    vorn::InstallTranslations(language, {QStringLiteral("core"), QStringLiteral("cli")});
    vorn::InstallQtTranslation(language);
    return vorn::cli::RunVorn(QCoreApplication::arguments());
}
