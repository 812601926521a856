// Program entry of the command line.
#include "uCliEntry.h"
#include "uConsole.h"
#include "uTranslations.h"
#include "uVersion.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    // The arguments are read from QCoreApplication, which takes them from the system in
    // UTF-16 on Windows, never from argv's local 8-bit text.
    QCoreApplication app(argc, argv);
    const vorn::cli::ConsoleSession console;
    QCoreApplication::setApplicationName(QStringLiteral("vorn"));
    QCoreApplication::setApplicationVersion(QLatin1String(vorn::Version));
    // One language per run: the locale's (Chinese for zh*, else English).
    const QString language = vorn::LocaleLanguage();
    vorn::InstallTranslations(language, {QStringLiteral("core"), QStringLiteral("cli")});
    vorn::InstallQtTranslation(language);
    return vorn::cli::RunVorn(QCoreApplication::arguments());
}
