/*
 * Turns a subcommand's arguments into settings for its HTTP requests, and turns names, faults and
 * outcomes into text fit for a terminal. A command adds its own options and, through
 * NetworkParser::AddTo, the network ones before it calls ParseCommand, which either hands back an
 * exit code or lets the command go on. Only after that parse can ReadNetworkOptions read the
 * values; it resolves the server through PublisherServer and answers with settings or with a
 * sentence that suits UsageError. The width functions count terminal columns rather than QChars,
 * and the help text is wrapped with them. Nothing here keeps state between calls.
 */
#include "uCliCommon.h"

#include "uDFile.h"
#include "uDownloadList.h"
#include "uServerConfig.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>

namespace vorn::cli {
namespace {

// East Asian wide and full-width characters (the blocks a terminal draws two columns
// wide); everything else counts as one column. Qt Core does not expose the East Asian
// Width property (QChar's Wide decomposition tag marks only the full-width forms, not the
// ideographs), so the blocks are listed here.
bool IsWide(char32_t c) {
    // The gaps between ranges matter: U+303F, the half fill space, and the half-width forms from
    // U+FF61 up to U+FFDF stay at one column. The last range takes in the supplementary
    // ideographic planes, so callers must pass whole code points, never single surrogates.
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
           (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

// The help of a command: the parser's text with the description's paragraphs wrapped,
// and the usage line naming the command ("vorn get") instead of the program's path.
QString HelpText(QCommandLineParser& parser, const QString& command) {
    // Each line feed in the description ends a paragraph, and each paragraph is wrapped by itself.
    // An empty paragraph still yields one empty line, so blank lines in the description survive.
    QStringList paragraphs;
    for (const QString& paragraph : parser.applicationDescription().split(QLatin1Char('\n'))) {
        QStringList lines{QString()};
        // Skipping empty parts folds a run of spaces into one, so indentation inside a description
        // is lost.
        for (QString word : paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            // The 1 is the space that would join the word to the line. A word that does not fit
            // starts a new line first, so the breaking loop below only ever begins on an empty
            // line.
            if (!lines.back().isEmpty() && DisplayWidth(lines.back()) + 1 + DisplayWidth(word) > 79)
                lines.append(QString());
            lines.back() += lines.back().isEmpty() ? QString() : QStringLiteral(" ");
            // Chinese has no spaces to break at: a run wider than the line breaks anywhere.
            while (DisplayWidth(lines.back() + word) > 79) {
                // A run of 50 ideographs is 100 columns wide: the first pass takes 39 of them (78
                // columns, as a 40th would need 80) and the remaining 11 go on the next line. Each
                // pass takes at least one character, since the line is empty and a character needs
                // two columns at most; that is what ends the loop.
                const QString head = CutToWidth(word, 79 - DisplayWidth(lines.back()));
                lines.back() += head;
                lines.append(QString());
                word = word.mid(head.size());
            }
            lines.back() += word;
        }
        paragraphs.append(lines.join(QLatin1Char('\n')));
    }
    // The wrapped text replaces the caller's description because helpText reads it from the
    // parser. The parser is changed for good, which does no harm as ParseCommand returns right
    // after printing.
    parser.setApplicationDescription(paragraphs.join(QLatin1Char('\n')));
    QString text = parser.helpText();
    const QString program = QCoreApplication::arguments().value(0);
    const qsizetype at = text.indexOf(program);
    // An empty program name would match at position 0 and put the command in front of the text.
    // The match must also lie before the first line break, so a path that appears in the
    // description is not replaced.
    if (!program.isEmpty() && at >= 0 && at < text.indexOf(QLatin1Char('\n')))
        text.replace(at, program.size(), command);
    return text;
}

} // namespace

void Out(const QString& text) {
    WriteText(StdStream::Out, text);
}

void Err(const QString& text) {
    WriteText(StdStream::Err, text);
}

// Works on UCS-4 so that a surrogate pair counts as one character: two ASCII letters and one
// ideograph give 4, and an ideograph beyond U+FFFF gives 2, not one for each half.
int DisplayWidth(const QString& text) {
    int width = 0;
    for (const char32_t c : text.toUcs4())
        width += IsWide(c) ? 2 : 1;
    return width;
}

// Stops at the first character that does not fit instead of trying later, narrower ones, so the
// result is always a prefix. Two ideographs cut to 3 columns leave one, 2 columns wide; zero or
// fewer columns give an empty string.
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

// Text already wider than the column comes back whole, not cut; the max keeps the count of spaces
// from going negative. One ideograph padded to 4 gets two spaces.
QString PadToWidth(const QString& text, int columns) {
    return text + QString(std::max(0, columns - DisplayWidth(text)), QLatin1Char(' '));
}

std::optional<int> ParseCommand(QCommandLineParser& parser, const QStringList& arguments) {
    const QString name = arguments.value(0);
    const QCommandLineOption help = parser.addHelpOption();
    // Declared by hand with the long name alone: Qt's own addVersionOption would also claim -v,
    // which NetworkParser uses for --verbose.
    const QCommandLineOption version(QStringLiteral("version"),
                                     Cli::tr("Print the program's version and exit."));
    parser.addOption(version);
    // parse only reports a failure, where process would end the program itself; the exit code thus
    // stays with the caller. An unknown option wins over --help on the same line, because errors
    // are looked at first.
    if (!parser.parse(arguments)) {
        // Both values go into one arg call, which replaces the markers in a single pass. Chained
        // calls would also replace a "%1" that the user typed and the error text repeats.
        Err(Cli::tr("%1: %2\nTry '%1 --help'.\n").arg(name, parser.errorText()));
        return ExitUsage;
    }
    // Any spelling of help only prints: nothing is asked of a server, nothing written.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        Out(HelpText(parser, name));
        return ExitOk;
    }
    if (parser.isSet(version)) {
        Out(QStringLiteral("vorn %1\n").arg(QCoreApplication::applicationVersion()));
        return ExitOk;
    }
    return std::nullopt;
}

// The help texts are translated and the default server is read while this object is built, so the
// translations must be installed before it is constructed.
NetworkParser::NetworkParser()
    : Server(QStringLiteral("server"),
             Cli::tr("Publisher's server (scheme and host), or its list page; default: %1.")
                 .arg(ServerBaseUrl()),
             QStringLiteral("URL")),
      Proxy(QStringLiteral("proxy"),
            Cli::tr("Send every request through this proxy (http://host:port, socks5://...); "
                    "default: the environment's http_proxy, https_proxy or all_proxy, as curl "
                    "reads them."),
            QStringLiteral("URL")),
      NoProxy(QStringLiteral("noproxy"),
              Cli::tr("Hosts to reach without the proxy, separated by commas (\"*\" for all); "
                      "default: the environment's no_proxy."),
              QStringLiteral("LIST")),
      CaFile(QStringList{QStringLiteral("ca-file"), QStringLiteral("cacert")},
             Cli::tr("Trust the certificate authorities in FILE instead of the system's (a "
                     "staging server with a certificate of its own)."),
             QStringLiteral("FILE")),
      ConnectTimeout(QStringLiteral("connect-timeout"),
                     Cli::tr("Seconds to wait for a connection (default: 30 for the files, 10 "
                             "for the list)."),
                     QStringLiteral("SECONDS")),
      UserAgent(QStringLiteral("user-agent"),
                Cli::tr("Send TEXT as the User-Agent of every request (default: "
                        "DownloadVorn/VERSION)."),
                QStringLiteral("TEXT")),
      Verbose(QStringList{QStringLiteral("v"), QStringLiteral("verbose")},
              Cli::tr("Show the HTTP exchange (requests and answers' headers) on standard "
                      "error.")) {}

void NetworkParser::AddTo(QCommandLineParser& parser) const {
    parser.addOptions({Server, Proxy, NoProxy, CaFile, ConnectTimeout, UserAgent, Verbose});
}

// Stops at the first bad value and returns its description, so settings never come back half
// filled. An option that was not given leaves the two sets of settings with their own, possibly
// different, defaults.
std::variant<NetworkOptions, QString> ReadNetworkOptions(const QCommandLineParser& parser,
                                                         const NetworkParser& p,
                                                         const QString& server) {
    NetworkOptions options;
    const auto publisher = PublisherServer(server.isEmpty() ? parser.value(p.Server) : server);
    if (!publisher)
        return Cli::tr("the server must be an http or https address");
    options.Base = publisher->Base;
    options.ListUrl = publisher->ListUrl;
    options.PageSettings = DownloadListHttpSettings();
    // These pointers lead into the local options and serve only to apply one value to both sets;
    // they must not outlive this call.
    std::vector<HttpSettings*> both{&options.FileSettings, &options.PageSettings};
    if (parser.isSet(p.CaFile)) {
        const QFileInfo ca(parser.value(p.CaFile));
        if (!ca.isFile())
            return Cli::tr("%1 is not a file")
                .arg(QDir::toNativeSeparators(parser.value(p.CaFile)));
        // The absolute path keeps its meaning if the working directory changes later, and
        // encodeName gives the bytes the file system expects.
        for (HttpSettings* s : both)
            s->CaBundle = QFile::encodeName(ca.absoluteFilePath());
    }
    if (parser.isSet(p.Proxy)) {
        const QString proxy = parser.value(p.Proxy).trimmed();
        // The parsed address serves only as a check; the text is passed on as typed. fromUserInput
        // supplies a missing scheme, so a plain host and port is accepted too.
        const QUrl url = QUrl::fromUserInput(proxy);
        if (proxy.isEmpty() || !url.isValid() || url.host().isEmpty())
            return Cli::tr("--proxy wants an address such as http://proxy.example.com:3128");
        for (HttpSettings* s : both)
            s->Proxy = proxy.toUtf8();
    }
    if (parser.isSet(p.NoProxy)) {
        // An empty list is meaningful to curl ("no host"): it is kept as a single comma.
        const QByteArray hosts = parser.value(p.NoProxy).trimmed().toUtf8();
        for (HttpSettings* s : both)
            s->NoProxy = hosts.isEmpty() ? QByteArray(",") : hosts;
    }
    if (parser.isSet(p.ConnectTimeout)) {
        bool ok = false;
        const double seconds = parser.value(p.ConnectTimeout).toDouble(&ok);
        // Written as a negated comparison so that NaN, for which every comparison is false, is
        // refused along with zero and negatives. The upper bound also stops infinity before the
        // conversion to an integer.
        if (!ok || !(seconds > 0) || seconds > 3600)
            return Cli::tr("--connect-timeout wants a number of seconds above 0");
        // Fractions count: 1.5 becomes 1500 ms. A value such as 0.0004 would truncate to 0 ms, so
        // it is raised to 1.
        const std::chrono::milliseconds limit(std::max<qint64>(1, qint64(seconds * 1000)));
        for (HttpSettings* s : both) {
            // With a limit of 30 s, a total of 20 s grows to 60 s; with a limit of 5 s it stays at
            // 20. A total of zero is left alone.
            s->ConnectTimeout = limit;
            // The list's limit on its whole request must leave room for the connection.
            if (s->TotalTimeout.count() > 0 && s->TotalTimeout < 2 * limit)
                s->TotalTimeout = 2 * limit;
        }
    }
    if (parser.isSet(p.UserAgent)) {
        // A line break would end the header and start another one.
        const QString agent = parser.value(p.UserAgent);
        if (std::any_of(agent.begin(), agent.end(), [](QChar c) { return c.unicode() < 0x20; }))
            return Cli::tr("--user-agent wants text without control characters");
        for (HttpSettings* s : both)
            s->UserAgent = agent.toUtf8();
    }
    for (HttpSettings* s : both)
        s->Verbose = parser.isSet(p.Verbose);
    return options;
}

std::optional<Publisher> PublisherServer(const QString& option) {
    // Only a truly empty option selects the built-in server. One made of blanks is trimmed to
    // nothing and then refused for its missing scheme.
    QString server = option.isEmpty() ? ServerBaseUrl() : option.trimmed();
    const QUrl url(server, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty())
        return std::nullopt;
    const QString listPath = QLatin1String(DownloadListPath);
    if (url.path().endsWith(listPath) && !url.hasQuery() && !url.hasFragment()) {
        // The list page itself: taken as it is, its server is what comes before.
        Publisher publisher;
        publisher.ListUrl = server;
        publisher.Base = server.left(server.size() - listPath.size());
        return publisher;
    }
    // All final slashes go, so a server typed with or without them gives the same Base and the
    // same ListUrl.
    while (server.endsWith(QLatin1Char('/')))
        server.chop(1);
    return Publisher{server, server + listPath};
}

QString EscapeControls(const QString& name) {
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        // Covers the C0 controls, DEL and the C1 range. C1 counts because some terminals take
        // U+009B alone as the start of an escape sequence; it is printed as \x9b.
        if (u < 0x20 || (u >= 0x7f && u < 0xa0))
            out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString SavedName(const DFile& task) {
    return ShownFileName(task.Url());
}

// Counts UTF-16 units, not columns, so a name of wide characters can still take about twice as
// many columns as the limit.
QString LineName(const QString& name) {
    if (name.size() <= LineNameMost)
        return name;
    // With the limit of 100, half is 49, so a cut name has at most 49 + 1 + 49 = 99 units. A name
    // of 150 keeps units 0 to 48 and 101 to 149.
    const qsizetype half = (LineNameMost - 1) / 2;
    // Never half a surrogate pair at either side of the cut.
    qsizetype head = half, tail = name.size() - half;
    // A high surrogate at the end of the head has lost its partner, so it is dropped; the tail
    // likewise drops a leading low surrogate. Both moves shorten the result, so the limit holds.
    if (name.at(head - 1).isHighSurrogate())
        --head;
    if (name.at(tail).isLowSurrogate())
        ++tail;
    return name.left(head) + QChar(0x2026) + name.mid(tail);
}

QString DescribeNameFault(NameFault fault) {
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a NameFault added without words. The return after the switch serves values outside the
    // enumeration.
    switch (fault) {
    case NameFault::None:
        return QString();
    case NameFault::Empty:
        return Cli::tr("an empty name, \".\" or \"..\"");
    case NameFault::Separator:
        return Cli::tr("the name holds a path separator");
    case NameFault::ControlCharacter:
        return Cli::tr("the name holds a control character");
    case NameFault::Reserved:
        return Cli::tr("the name of their settings file or of the program");
    case NameFault::NotUtf8:
        return Cli::tr("the name does not decode to UTF-8");
    case NameFault::DeviceName:
        return Cli::tr("the name of a device on Windows");
    case NameFault::TrailingDotOrSpace:
        return Cli::tr("the name ends in a dot or a space, which Windows drops");
    case NameFault::StreamName:
        return Cli::tr("the name holds \":\", a stream or a drive on Windows");
    case NameFault::WindowsCharacter:
        return Cli::tr("the name holds a character Windows does not allow in a name");
    case NameFault::ShortNameAlias:
        return Cli::tr("the name looks like a Windows short name of another file");
    }
    return QString();
}

QString DescribeOutcome(const HttpOutcome& outcome) {
    // The client's own refusals, in the run's language: libcurl's English stays out.
    switch (outcome.Cause) {
    case HttpCause::InsecureRedirect:
        return Cli::tr("refused: a redirect from https to http");
    case HttpCause::UnsupportedScheme:
        return Cli::tr("refused: the address is not http or https");
    case HttpCause::Malformed:
        return Cli::tr("bad answer: headers that do not parse (a Content-Length that is not "
                       "one plain byte count, say)");
    default:
        break;
    }
    // Reached only when the cause has no wording of its own: the cause is the more exact of the
    // two and must be tried first. The statuses not named here fall back to the client's message,
    // or to a plain word when that is empty.
    switch (outcome.Status) {
    case HttpStatus::Ok:
        return Cli::tr("ok");
    case HttpStatus::HttpError:
        return Cli::tr("HTTP %1").arg(outcome.ResponseCode);
    case HttpStatus::ConnectFailed:
        return Cli::tr("cannot connect (%1)").arg(outcome.Message);
    case HttpStatus::TimedOut:
        return Cli::tr("timed out (%1)").arg(outcome.Message);
    case HttpStatus::TooManyRedirects:
        return Cli::tr("too many redirects (%1)").arg(outcome.Message);
    case HttpStatus::TooLarge:
        return Cli::tr("the answer is larger than the downloaders take");
    default:
        return outcome.Message.isEmpty() ? Cli::tr("failed") : outcome.Message;
    }
}

// For faults found after parsing, such as a text from ReadNetworkOptions; the layout matches what
// ParseCommand prints, so both kinds of mistake read alike.
int UsageError(const QString& command, const QString& what) {
    Err(Cli::tr("%1: %2\nTry '%1 --help'.\n").arg(command, what));
    return int(ExitUsage);
}

} // namespace vorn::cli
