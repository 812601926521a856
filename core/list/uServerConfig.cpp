/*
 * Picks the server's address anew at each call; an empty value falls through to the next source,
 * and trailing slashes go because the request paths begin with one.
 */
#include "uServerConfig.h"

#include "uBrand.h"

#include <QByteArray>

#ifndef VORN_DEFAULT_SERVER_BASE_URL
#error "VORN_DEFAULT_SERVER_BASE_URL must be defined by the build"
#endif

QString ServerBaseUrl() {
    QString url = qEnvironmentVariable("VORN_SERVER_BASE_URL");
    if (url.isEmpty())
        url = vorn::ThisProgramsBrand().Server;
    if (url.isEmpty())
        url = QStringLiteral(VORN_DEFAULT_SERVER_BASE_URL);
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}
