// GoogleTest entry with a Qt event loop: tasks own Qt timers.
#include "uTranslations.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    // Everything the tests fetch is on loopback: a proxy from the environment must not
    // be asked for it.
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    QCoreApplication app(argc, argv);
    // The player's words are checked as the window speaks them: in Chinese.
    vorn::InstallTranslations(QStringLiteral("zh_CN"), {QStringLiteral("core")});
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
