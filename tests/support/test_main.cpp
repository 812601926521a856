// GoogleTest entry with a Qt event loop: tasks own Qt timers.
#include "uTranslations.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace vorn::test {

bool UnderWine() {
#ifdef Q_OS_WIN
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

} // namespace vorn::test

int main(int argc, char** argv) {
    // Everything the tests fetch is on loopback: a proxy from the environment must not
    // be asked for it.
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    QCoreApplication app(argc, argv);
    // The serials of the lists taken live in the user's configuration folder: the tests,
    // and every program they start, keep theirs in a folder of their own instead.
    QTemporaryDir config;
    if (!config.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    qputenv("APPDATA", QDir::toNativeSeparators(config.path()).toLocal8Bit());
    // The player's words are checked as the window speaks them: in Chinese.
    vorn::InstallTranslations(QStringLiteral("zh_CN"), {QStringLiteral("core")});
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
