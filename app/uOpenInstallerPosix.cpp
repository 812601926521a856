// The POSIX side of OpenWatched (uOpenInstallerWin.cpp holds the Windows side).
#include "uOpenInstaller.h"

#include <QPointer>
#include <QProcess>

namespace vorn {

namespace {

// xdg-open's exit codes, in the player's words.
QString OpenerFailure(int code) {
    switch (code) {
    case 2:
        return QStringLiteral("文件不存在");
    case 3:
        return QStringLiteral("系统中没有可以打开它的程序");
    default:
        return QStringLiteral("打开它的程序报告失败（代码 %1）").arg(code);
    }
}

} // namespace

void OpenWatched(const QString& file, const QString& opener, QObject* context, OpenEnded ended) {
    // No parent: the window going away must not kill an opener that is still starting the
    // installer; the process object goes once the opener has.
    auto* process = new QProcess;
    process->setProgram(opener.isEmpty() ? QStringLiteral("xdg-open") : opener);
    process->setArguments({file});
    process->setStandardInputFile(QProcess::nullDevice());
    auto report = [process, context = QPointer<QObject>(context), ended](const QString& failure) {
        process->deleteLater();
        if (context)
            ended(failure);
    };
    // A program that never started sends no finished signal; every other end does.
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [report](QProcess::ProcessError error) {
                         if (error == QProcess::FailedToStart)
                             report(QStringLiteral("系统中没有可以打开它的程序"));
                     });
    QObject::connect(process, &QProcess::finished, process,
                     [report](int code, QProcess::ExitStatus status) {
                         if (status == QProcess::CrashExit)
                             report(QStringLiteral("打开它的程序意外退出"));
                         else
                             report(code == 0 ? QString() : OpenerFailure(code));
                     });
    process->start(QIODevice::NotOpen);
}

} // namespace vorn
