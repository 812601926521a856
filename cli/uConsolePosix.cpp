// The POSIX side of uConsole.h: a terminal takes UTF-8 and the control sequences as they
// are, so there is nothing to set up.
#include "uConsole.h"

#include <QtGlobal>

#ifndef Q_OS_WIN

#include <cstdio>

#include <sys/ioctl.h>
#include <unistd.h>

namespace vorn::cli {
namespace {

int FdOf(StdStream stream) {
    return stream == StdStream::Out ? STDOUT_FILENO : STDERR_FILENO;
}

} // namespace

bool IsTerminal(StdStream stream) {
    return ::isatty(FdOf(stream)) == 1;
}

int TerminalColumns(StdStream stream) {
    winsize size{};
    if (::ioctl(FdOf(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

void WriteText(StdStream stream, const QString& text) {
    std::FILE* file = stream == StdStream::Out ? stdout : stderr;
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), file);
    std::fflush(file);
}

ConsoleSession::ConsoleSession() = default;
ConsoleSession::~ConsoleSession() = default;

} // namespace vorn::cli

#endif
