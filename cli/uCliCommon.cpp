#include "uCliCommon.h"

#include "uDFile.h"
#include "uServerConfig.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <cstdio>

#include <sys/ioctl.h>
#include <unistd.h>

namespace vorn::cli {
namespace {

void Write(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

// East Asian wide and full-width characters (the blocks a terminal draws two columns
// wide); everything else counts as one column. Qt Core does not expose the East Asian
// Width property (QChar's Wide decomposition tag marks only the full-width forms, not the
// ideographs), so the blocks are listed here.
bool IsWide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
           (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

} // namespace

void Out(const QString& text) {
    Write(stdout, text);
}

void Err(const QString& text) {
    Write(stderr, text);
}

bool IsTerminal(int fd) {
    return ::isatty(fd) == 1;
}

int TerminalColumns(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

int DisplayWidth(const QString& text) {
    int width = 0;
    for (const char32_t c : text.toUcs4())
        width += IsWide(c) ? 2 : 1;
    return width;
}

QString CutToWidth(const QString& text, int columns) {
    QString out;
    int width = 0;
    for (const char32_t c : text.toUcs4()) {
        const int w = IsWide(c) ? 2 : 1;
        if (width + w > columns)
            break;
        width += w;
        out.append(QString::fromUcs4(&c, 1));
    }
    return out;
}

QString PadToWidth(const QString& text, int columns) {
    return text + QString(std::max(0, columns - DisplayWidth(text)), QLatin1Char(' '));
}

std::optional<int> ParseCommand(QCommandLineParser& parser, const QStringList& arguments) {
    const QString name = arguments.value(0);
    const QCommandLineOption help = parser.addHelpOption();
    if (!parser.parse(arguments)) {
        Err(QStringLiteral("%1: %2\nTry '%1 --help'.\n").arg(name, parser.errorText()));
        return ExitUsage;
    }
    if (parser.isSet(help)) {
        // The parser prints the description as it is: its paragraphs are wrapped here.
        QStringList paragraphs;
        for (const QString& paragraph : parser.applicationDescription().split(QLatin1Char('\n'))) {
            QStringList lines{QString()};
            for (const QString& word : paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                if (!lines.back().isEmpty() && lines.back().size() + 1 + word.size() > 79)
                    lines.append(QString());
                lines.back() += (lines.back().isEmpty() ? QString() : QStringLiteral(" ")) + word;
            }
            paragraphs.append(lines.join(QLatin1Char('\n')));
        }
        parser.setApplicationDescription(paragraphs.join(QLatin1Char('\n')));
        // The parser names the program only; the usage line names the command too.
        QString text = parser.helpText();
        const qsizetype end = text.indexOf(QLatin1Char('\n'));
        const QString first = text.left(end);
        const qsizetype options = first.indexOf(QLatin1String(" [options]"));
        if (first.startsWith(QLatin1String("Usage: ")) && options > 0)
            text.replace(0, options, QStringLiteral("Usage: ") + name);
        Out(text);
        return ExitOk;
    }
    return std::nullopt;
}

QString PublisherServer(const QString& option) {
    QString server = option.isEmpty() ? ServerBaseUrl() : option.trimmed();
    while (server.endsWith(QLatin1Char('/')))
        server.chop(1);
    const QUrl url(server, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty())
        return QString();
    return server;
}

QString SavedName(const DFile& task) {
    return ShownFileName(task.Url());
}

QString DescribeNameFault(NameFault fault) {
    switch (fault) {
    case NameFault::None:
        return QString();
    case NameFault::Empty:
        return QStringLiteral("an empty name, \".\" or \"..\"");
    case NameFault::Separator:
        return QStringLiteral("the name holds a path separator");
    case NameFault::ControlCharacter:
        return QStringLiteral("the name holds a control character");
    case NameFault::Reserved:
        return QStringLiteral("the name of their settings file or of the program");
    case NameFault::NotUtf8:
        return QStringLiteral("the name does not decode to UTF-8");
    }
    return QString();
}

QString DescribeOutcome(const HttpOutcome& outcome) {
    switch (outcome.Status) {
    case HttpStatus::Ok:
        return QStringLiteral("ok");
    case HttpStatus::HttpError:
        return QStringLiteral("HTTP %1").arg(outcome.ResponseCode);
    case HttpStatus::ConnectFailed:
        return QStringLiteral("cannot connect (%1)").arg(outcome.Message);
    case HttpStatus::TimedOut:
        return QStringLiteral("timed out (%1)").arg(outcome.Message);
    case HttpStatus::TooManyRedirects:
        return QStringLiteral("too many redirects (%1)").arg(outcome.Message);
    default:
        return outcome.Message.isEmpty() ? QStringLiteral("failed") : outcome.Message;
    }
}

int UsageError(const QString& command, const QString& what) {
    Err(QStringLiteral("%1: %2\nTry '%1 --help'.\n").arg(command, what));
    return int(ExitUsage);
}

QCommandLineOption ServerOption() {
    return QCommandLineOption(
        QStringLiteral("server"),
        QStringLiteral("Publisher's server (scheme and host); default: %1.").arg(ServerBaseUrl()),
        QStringLiteral("URL"));
}

} // namespace vorn::cli
