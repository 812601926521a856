// What the subcommands of the command line share: exit codes, output, the parsing of
// a subcommand's arguments, the publisher's address and words for HTTP outcomes.
//
// Threads: Out and Err may be called from any thread; the rest from the main thread.
#pragma once

#include "uConsole.h"
#include "uFileNames.h"
#include "uHttpClient.h"

#include <QCommandLineOption>
#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

class DFile;
class QCommandLineParser;

namespace vorn::cli {

// The command line's words: English in the source, the locale's language through Qt's
// translations (installed by RunVorn).
struct Cli {
    Q_DECLARE_TR_FUNCTIONS(vorn::cli::Cli)
};

enum ExitCode : int {
    ExitOk = 0,
    ExitFailure = 1,
    ExitUsage = 2,
    ExitNoList = 3,
    ExitTimeLimit = 124, // --max-time passed (as timeout(1) says it)
    // A stop asked for from outside: 128 + the signal's number, as shells count them.
    ExitHangUp = 129,      // SIGHUP: the terminal closed
    ExitInterrupted = 130, // SIGINT: Ctrl-C
    ExitTerminated = 143,  // SIGTERM
};

// Write UTF-8 text to standard output or standard error and flush it at once, so the
// lines of a pipe arrive as they happen. Any thread.
void Out(const QString& text);
void Err(const QString& text);

// Columns `text` takes on a terminal: CJK characters take two.
int DisplayWidth(const QString& text);
// `text` cut to at most `columns` columns.
QString CutToWidth(const QString& text, int columns);
// `text` followed by spaces up to `columns` columns.
QString PadToWidth(const QString& text, int columns);

// Parses `arguments` (the first is the command's name, "vorn get") with `parser`, which
// already holds the command's options; --help, --help-all and --version are added here.
// Empty when the command should run; otherwise the exit code: ExitOk after printing the
// help or the version (nothing else happens), ExitUsage after printing what was wrong.
std::optional<int> ParseCommand(QCommandLineParser& parser, const QStringList& arguments);
// Says what was wrong with the command line of `command`, and how to get help; returns
// ExitUsage.
int UsageError(const QString& command, const QString& what);
// What get and doctor share: where the publisher is, and how to reach it.
struct NetworkParser {
    QCommandLineOption Server;
    QCommandLineOption Proxy;
    QCommandLineOption NoProxy;
    QCommandLineOption CaFile;
    QCommandLineOption ConnectTimeout;
    QCommandLineOption UserAgent;
    QCommandLineOption Verbose;

    NetworkParser();
    void AddTo(QCommandLineParser& parser) const;
};

struct NetworkOptions {
    QString Base;    // the publisher's server: scheme, host and any path before the list's
    QString ListUrl; // the list page
    HttpSettings FileSettings;
    HttpSettings PageSettings; // the list's and the notice page's
};

// The options of `p` read from `parser`, or what is wrong with them. A non-empty `server`
// stands for --server's value (get's URL argument).
std::variant<NetworkOptions, QString> ReadNetworkOptions(const QCommandLineParser& parser,
                                                         const NetworkParser& p,
                                                         const QString& server = {});

// The publisher's server and its list page from --server, or the build's server (the
// environment may override it). An address that already names the list page is taken as
// it is. Empty when it is not an http or https address.
struct Publisher {
    QString Base;
    QString ListUrl;
};
std::optional<Publisher> PublisherServer(const QString& option);

// `name` safe to print on a terminal: each control character as \xNN ("a\x0ab" for a
// line break), so a name cannot move the cursor, clear the screen or forge a line.
QString EscapeControls(const QString& name);

// The name `task` saves under, without its folder; a name the downloaders refuse as it
// is written in the list.
QString SavedName(const DFile& task);
// A name to read on a line: one of more than LineNameMost characters is cut in its middle
// ("abc…xyz"), its start and its end (the extension) kept.
inline constexpr int LineNameMost = 100;
QString LineName(const QString& name);
// SavedName(task), as LineName gives it.
inline QString SavedLineName(const DFile& task) {
    return LineName(SavedName(task));
}
// Why the downloaders refuse a name, in a few words: "it holds a path separator" ...
QString DescribeNameFault(NameFault fault);

// An HTTP outcome in a few words for publishers: "HTTP 404", "cannot connect (...)", the
// client's own refusals in the run's language, or the layer's own message.
QString DescribeOutcome(const HttpOutcome& outcome);

} // namespace vorn::cli
