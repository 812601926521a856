// Program entry of the command line.
#include "uCliEntry.h"
#include "uVersion.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vorn"));
    QCoreApplication::setApplicationVersion(QLatin1String(vorn::Version));
    return vorn::cli::RunVorn(QCoreApplication::arguments());
}
