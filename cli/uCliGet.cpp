/*
 * Turns the command line of `vorn get` into a checked request and runs a download session with it.
 * GetParser declares the options and stays alive while the Read functions look values up through
 * its members. ReadRequest calls those functions in turn, each filling its part of one GetRequest,
 * and stops at the first usage error. The functions that return an optional string share one
 * convention: empty means success, text is the error to print. RunGet then makes the reporter for
 * the chosen mode and passes it with the options to RunGetSession, whose exit code becomes the
 * command's.
 */
#include "uCliGet.h"

#include "uCliCommon.h"
#include "uCliGetSession.h"
#include "uFileNames.h"
#include "uGetReporter.h"
#include "uIniFile.h"
#include "uServerConfig.h"
#include "uTransferSettings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <variant>

namespace vorn::cli {
namespace {

// The options of `vorn get`, declared on a parser.
struct GetParser {
    QCommandLineParser Parser;
    NetworkParser Network;
    // The option members are initialised before the constructor's body runs, so it can hand them
    // to the parser. They then serve as the keys for isSet and value, which keeps each option's
    // name spelled in one place.
    QCommandLineOption Dir{QStringLiteral("dir"),
                           Cli::tr("Save folder; default: the SavePath of %1 next to the "
                                   "program, else the current folder.")
                               .arg(QLatin1String(SettingsFileName)),
                           QStringLiteral("DIR")};
    QCommandLineOption NoCheck{QStringLiteral("no-check"),
                               Cli::tr("Skip the MD5 check (the installer is still "
                                       "checked before it is opened).")};
    QCommandLineOption Open{QStringLiteral("open"),
                            Cli::tr("Open the installer once its digest matched.")};
    // No default is given to the parser for this or the other options: when one is absent, isSet
    // is false and its field in GetOptions keeps its initial value. The defaults in these help
    // texts are words only and must be kept in step by hand.
    QCommandLineOption Retries{QStringLiteral("retries"),
                               Cli::tr("Give up after N automatic retries of one file "
                                       "(default: retry until complete)."),
                               QStringLiteral("N")};
    QCommandLineOption RetryInterval{QStringLiteral("retry-interval"),
                                     Cli::tr("Seconds between a failure and its retry "
                                             "(default 10; for testing mirrors)."),
                                     QStringLiteral("SECONDS")};
    QCommandLineOption Json{QStringLiteral("json"),
                            Cli::tr("One JSON object per event on standard output.")};
    QCommandLineOption Quiet{QStringList{QStringLiteral("q"), QStringLiteral("quiet")},
                             Cli::tr("Say only what went wrong (with --json: no progress "
                                     "events).")};
    QCommandLineOption LimitRate{QStringLiteral("limit-rate"),
                                 Cli::tr("The bandwidth of all transfers together, in "
                                         "bytes a second; K, M and G multiply by 1024 "
                                         "(500K, 2M)."),
                                 QStringLiteral("RATE")};
    QCommandLineOption Jobs{QStringLiteral("jobs"),
                            Cli::tr("At most N transfers at once (default 16, one more "
                                    "each second while the others run)."),
                            QStringLiteral("N")};
    QCommandLineOption Connections{QStringLiteral("connections"),
                                   Cli::tr("Up to N connections for each file of 8 MiB or "
                                           "more, each fetching its own pieces (default 1, "
                                           "at most 16)."),
                                   QStringLiteral("N")};
    QCommandLineOption StallTime{QStringLiteral("stall-time"),
                                 Cli::tr("A transfer that receives fewer than "
                                         "--stall-bytes in this many seconds is ended "
                                         "and retried (default 60)."),
                                 QStringLiteral("SECONDS")};
    QCommandLineOption StallBytes{QStringLiteral("stall-bytes"),
                                  Cli::tr("See --stall-time (default 1K)."),
                                  QStringLiteral("BYTES")};
    QCommandLineOption MaxTime{QStringLiteral("max-time"),
                               Cli::tr("Stop the whole run after this many seconds, as "
                                       "Ctrl-C does (the partial files stay; exit 124)."),
                               QStringLiteral("SECONDS")};

    GetParser() {
        Parser.setApplicationDescription(Cli::tr(
            "Downloads every file of the publisher's list into a folder, resuming partial "
            "files, retrying failures, then checks the MD5 digests.\n"
            "URL is the list page's address, as --server takes it.\n"
            "Exit codes: 0 every file complete (and verified), 1 failure (a digest failed, "
            "retries ran out, the folder cannot be written), 2 usage error, 3 the list could "
            "not be loaded, 124 --max-time passed, 130 interrupted (Ctrl-C), 129 the terminal "
            "closed (SIGHUP), 143 terminated (SIGTERM); the partial files stay and the next run "
            "resumes them."));
        Network.AddTo(Parser);
        // The parser takes copies, matched later by name. A new option must be added to this list
        // as well as declared above: Qt warns about an undeclared option and isSet answers false
        // for it.
        Parser.addOptions({Dir, NoCheck, Open, Retries, RetryInterval, Json, Quiet, LimitRate, Jobs,
                           Connections, StallTime, StallBytes, MaxTime});
        // This declares the argument for the help text; Qt does not limit how many are given.
        // ReadListArgument does the counting.
        Parser.addPositionalArgument(QStringLiteral("URL"),
                                     Cli::tr("The list page (instead of --server)."),
                                     QStringLiteral("[URL]"));
    }
};

// What the command line asks for: the session's options and the form of the report.
struct GetRequest {
    GetOptions Options;
    TOutputMode Mode = TOutputMode::Plain;
    bool Quiet = false;
};

// The save folder: --dir, else the SavePath of the settings file next to the program,
// else the current folder, into `folder`: absolute, with a trailing separator. A SavePath
// that is no text gives the error to say rather than a guess at a folder.
std::optional<QString> ReadSaveFolder(const QString& option, QString& folder) {
    // An absent --dir and an empty one both arrive as an empty string, so both go on to the
    // settings file.
    folder = option;
    if (folder.isEmpty()) {
        const QString ini = QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                            QLatin1String(SettingsFileName);
        // NotText is the one status that stops here. With any other, the value is taken as it is,
        // and an empty one falls through to the current folder.
        const IniValue read =
            ReadIniValue(ini, QStringLiteral("Setting"), QStringLiteral("SavePath"));
        if (read.Status == IniValue::State::NotText)
            return Cli::tr("the SavePath of %1 is neither UTF-8 nor text in the system's ANSI "
                           "encoding; save the file as UTF-8, or give --dir")
                .arg(QDir::toNativeSeparators(ini));
        folder = read.Value;
    }
    if (folder.isEmpty())
        folder = QDir::currentPath();
    // A relative path, from --dir or from SavePath, is resolved against the current folder, not
    // the program's: with /home/a/b current, "../x" becomes /home/a/x. cleanPath drops a trailing
    // separator, so SaveFolderPath has to come last.
    folder = vorn::SaveFolderPath(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()));
    return std::nullopt;
}

// --retries and --retry-interval into `options`; the usage error when one is not a
// number it can take.
std::optional<QString> ReadRetryOptions(const GetParser& p, GetOptions& options) {
    if (p.Parser.isSet(p.Retries)) {
        bool ok = false;
        const int n = p.Parser.value(p.Retries).toInt(&ok);
        // toInt also clears `ok` for empty text, "2.5", "5x" and numbers too large for an int. 0
        // is accepted.
        if (!ok || n < 0)
            return Cli::tr("--retries wants a whole number of 0 or more");
        options.Retries = n;
    }
    if (p.Parser.isSet(p.RetryInterval)) {
        bool ok = false;
        const double seconds = p.Parser.value(p.RetryInterval).toDouble(&ok);
        if (!ok || !(seconds > 0) || seconds > 24 * 3600)
            return Cli::tr("--retry-interval wants a number of seconds above 0");
        // Fractions of a millisecond are cut off, so 2.5 gives 2500 ms, while 0.0004 would give 0
        // and is raised to 1 ms: an accepted interval is never zero.
        options.RetryInterval =
            std::chrono::milliseconds(std::max<qint64>(1, qint64(seconds * 1000)));
    }
    return std::nullopt;
}

// --limit-rate, --jobs, --connections and --stall-* into `options`; the usage error when one is not
// a value it can take.
std::optional<QString> ReadPaceOptions(const GetParser& p, GetOptions& options) {
    TransferSettings& pace = options.Pace;
    if (p.Parser.isSet(p.LimitRate)) {
        // The result is stored before it is tested, here and for the other parsed counts and times
        // below. A refused value does stay in `options`, but ReadRequest then returns the error in
        // place of the request.
        pace.MaxBytesPerSecond = ParseByteCount(p.Parser.value(p.LimitRate));
        if (!pace.MaxBytesPerSecond)
            return Cli::tr("--limit-rate wants bytes a second, such as 500K or 2M");
    }
    if (p.Parser.isSet(p.Jobs)) {
        bool ok = false;
        const int n = p.Parser.value(p.Jobs).toInt(&ok);
        if (!ok || n < 1)
            return Cli::tr("--jobs wants a whole number of 1 or more");
        pace.MaxTransfers = n;
    }
    if (p.Parser.isSet(p.Connections)) {
        bool ok = false;
        const int n = p.Parser.value(p.Connections).toInt(&ok);
        // The message below and the help of --connections both spell the limit as 16, so a change
        // of MostConnections needs both texts changed.
        if (!ok || n < 1 || n > TransferSettings::MostConnections)
            return Cli::tr("--connections wants a whole number from 1 to 16");
        pace.MaxConnections = n;
    }
    // --stall-time and --stall-bytes are read independently: giving one leaves the other at its
    // initial value.
    if (p.Parser.isSet(p.StallTime)) {
        pace.StallTime = ParseSeconds(p.Parser.value(p.StallTime));
        if (!pace.StallTime)
            return Cli::tr("--stall-time wants a number of seconds above 0");
    }
    if (p.Parser.isSet(p.StallBytes)) {
        pace.StallBytes = ParseByteCount(p.Parser.value(p.StallBytes));
        if (!pace.StallBytes)
            return Cli::tr("--stall-bytes wants a byte count, such as 1K");
    }
    // This limit goes into `options` itself rather than `pace`: it drives the session's own timer
    // for the whole run, not the single transfers.
    if (p.Parser.isSet(p.MaxTime)) {
        options.MaxTime = ParseSeconds(p.Parser.value(p.MaxTime));
        if (!options.MaxTime)
            return Cli::tr("--max-time wants a number of seconds above 0");
    }
    return std::nullopt;
}

// The list page named as curl and wget name what they fetch: the first argument. It is
// --server's value by another name, so the two together are one address too many.
std::optional<QString> ReadListArgument(const GetParser& p, QString& server) {
    const QStringList positional = p.Parser.positionalArguments();
    // The second argument is the one named, as the first could be the URL: "a b c" reports 'b'.
    if (positional.size() > 1)
        return Cli::tr("unexpected argument '%1'").arg(positional.at(1));
    // `server` is left untouched, which for ReadRequest means empty.
    if (positional.isEmpty())
        return std::nullopt;
    if (p.Parser.isSet(p.Network.Server))
        return Cli::tr("give the list's address once: as URL or with --server, not both");
    server = positional.constFirst();
    return std::nullopt;
}

// The parsed and checked command line, or the usage error to report.
std::variant<GetRequest, QString> ReadRequest(const GetParser& p) {
    GetRequest request;
    QString server;
    // This must come before ReadNetworkOptions, which takes the address found here.
    if (const auto wrong = ReadListArgument(p, server))
        return *wrong;
    auto network = ReadNetworkOptions(p.Parser, p.Network, server);
    if (const QString* wrong = std::get_if<QString>(&network))
        return *wrong;
    const NetworkOptions& n = std::get<NetworkOptions>(network);
    request.Options.ListUrl = n.ListUrl;
    request.Options.ListSettings = n.PageSettings;
    request.Options.FileSettings = n.FileSettings;
    if (const auto wrong = ReadSaveFolder(p.Parser.value(p.Dir), request.Options.Folder))
        return *wrong;
    // The option is negative and the field positive: without --no-check, Check is true, and the
    // session then has digests computed while writing and each file checked.
    request.Options.Check = !p.Parser.isSet(p.NoCheck);
    request.Options.Open = p.Parser.isSet(p.Open);
    if (const auto wrong = ReadRetryOptions(p, request.Options))
        return *wrong;
    if (const auto wrong = ReadPaceOptions(p, request.Options))
        return *wrong;
    // --json wins even on a terminal. Without it, standard output decides: the live line on a
    // terminal, plain lines when it is redirected.
    request.Mode = p.Parser.isSet(p.Json)       ? TOutputMode::Json
                   : IsTerminal(StdStream::Out) ? TOutputMode::Terminal
                                                : TOutputMode::Plain;
    request.Quiet = p.Parser.isSet(p.Quiet);
    return request;
}

} // namespace

int RunGet(const QStringList& arguments) {
    GetParser parser;
    // A code returned here ends the command before any option is read.
    if (const auto code = ParseCommand(parser.Parser, arguments))
        return *code;
    const auto request = ReadRequest(parser);
    // value(0) gives an empty string for an empty list, where at(0) would assert.
    if (const QString* wrong = std::get_if<QString>(&request))
        return UsageError(arguments.value(0), *wrong);
    // `get` refers into `request`, which therefore has to live until the session returns.
    const GetRequest& get = std::get<GetRequest>(request);
    // The reporter is owned here and lent to the session, which keeps a reference to it and calls
    // it until its final Done. It must outlive RunGetSession.
    const std::unique_ptr<TGetReporter> out = MakeGetReporter(get.Mode, get.Quiet);
    return RunGetSession(get.Options, *out);
}

} // namespace vorn::cli
