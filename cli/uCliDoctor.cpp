#include "uCliDoctor.h"

#include "MD5.h"
#include "uCliCommon.h"
#include "uDFile.h"
#include "uDownloadList.h"
#include "uPlayerWords.h"
#include "uServerConfig.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <thread>

#include <unistd.h>

namespace vorn::cli {
namespace {

// How many bytes from the end of each file the range check asks for.
constexpr qint64 TailBytes = 1024;

// Receives the answer to the tail request: where the server put the body and how long
// it was. A body placed anywhere but the offset asked for is refused before it is read.
class TailTarget final : public RangeTarget {
public:
    explicit TailTarget(qint64 from) : from_(from) {}

    bool BodyBegins(qint64 offset, qint64) override {
        offset_ = offset;
        return offset == from_;
    }
    bool BodyData(const char*, std::size_t, qint64 countSoFar) override {
        received_ = countSoFar;
        return true;
    }

    std::optional<qint64> Offset() const { return offset_; }
    qint64 Received() const { return received_; }

private:
    qint64 from_;
    std::optional<qint64> offset_;
    qint64 received_ = 0;
};

struct Row {
    QString Entry;
    QString Size = QStringLiteral("-");
    QString Range = QStringLiteral("-");
    QString Digest = QStringLiteral("-");
    QStringList Problems;
};

QString DescribeAttempt(const TAttemptEnd& end) {
    switch (end.Error) {
    case TTaskError::Http:
        return DescribeOutcome(end.Http);
    case TTaskError::None:
        return QStringLiteral("did not complete");
    default:
        return DescribeFailure(end, QString()) +
               (end.Detail.isEmpty() ? QString()
                                     : QStringLiteral(" (") + end.Detail + QLatin1Char(')'));
    }
}

// HEAD, then the last bytes by range, then with `deep` the whole file and its digest.
Row Examine(DFile& task, const DownloadListEntry& entry, bool deep, const HttpSettings& settings) {
    Row row;
    row.Entry = QFileInfo(task.FileName).fileName();
    if (row.Entry.isEmpty())
        row.Entry = entry.Url;
    static const QRegularExpression Hex(QStringLiteral("^[0-9a-f]{32}$"));
    const bool digestWellFormed = Hex.match(entry.MD5).hasMatch();
    if (!digestWellFormed) {
        row.Digest = QStringLiteral("malformed");
        row.Problems.append(QStringLiteral("the listed digest \"%1\" is not 32 lower-case hex "
                                           "digits: no check can pass")
                                .arg(entry.MD5));
    }
    if (!task.HasSafeFileName() || IsProgramName(row.Entry)) {
        row.Problems.append(task.NameError() == TTaskError::NameTaken
                                ? QStringLiteral("an earlier entry saves to the same name")
                                : QStringLiteral("the downloaders refuse to save this name"));
        return row;
    }

    HttpClient http(settings);
    const HttpClient::HeadResult head = http.Head(entry.Url);
    if (!head.Outcome.Ok()) {
        row.Problems.append(QStringLiteral("HEAD: ") + DescribeOutcome(head.Outcome));
        return row;
    }
    if (head.ContentLength < 0) {
        row.Problems.append(QStringLiteral("HEAD: no Content-Length"));
        return row;
    }
    const qint64 size = head.ContentLength;
    row.Size = QString::number(size);

    if (size == 0) {
        row.Range = QStringLiteral("empty");
    } else {
        const qint64 from = std::max<qint64>(0, size - TailBytes);
        TailTarget tail(from);
        const HttpOutcome got = http.GetRange(entry.Url, from, tail);
        if (tail.Offset() && *tail.Offset() != from) {
            row.Range = QStringLiteral("ignored");
            row.Problems.append(QStringLiteral("range: the server ignored it (%1 with the whole "
                                               "file): partial files cannot resume")
                                    .arg(got.ResponseCode));
        } else if (!got.Ok()) {
            row.Range = QStringLiteral("bad");
            row.Problems.append(QStringLiteral("range: ") + DescribeOutcome(got));
        } else if (tail.Received() != size - from) {
            row.Range = QStringLiteral("short");
            row.Problems.append(QStringLiteral("range: %1 bytes for the last %2")
                                    .arg(tail.Received())
                                    .arg(size - from));
        } else {
            row.Range = QString::number(got.ResponseCode);
        }
    }

    if (deep) {
        task.SetHttpSettings(settings);
        std::thread attempt([&task] { task.StartDownloading({}, {}, {}, {}); });
        attempt.join();
        task.PauseDownloading(); // no retry: the doctor reports the first failure
        const TAttemptEnd end = task.LastAttempt();
        if (end.Result != TAttemptResult::Completed &&
            end.Result != TAttemptResult::NothingToFetch) {
            row.Digest = QStringLiteral("no file");
            row.Problems.append(QStringLiteral("download: ") + DescribeAttempt(end));
        } else if (const auto hex = MD5HexOfFile(task.FileName); !hex) {
            row.Digest = QStringLiteral("unreadable");
            row.Problems.append(QStringLiteral("download: the file cannot be read"));
        } else if (hex->toLower() != entry.MD5) {
            row.Digest = QStringLiteral("MISMATCH");
            if (digestWellFormed)
                row.Problems.append(QStringLiteral("digest: the file's MD5 is %1, the list says %2")
                                        .arg(hex->toLower(), entry.MD5));
        } else {
            row.Digest = QStringLiteral("match");
        }
    }
    return row;
}

void PrintTable(const std::vector<Row>& rows) {
    const QStringList header{QStringLiteral("entry"), QStringLiteral("size"),
                             QStringLiteral("range"), QStringLiteral("digest"),
                             QStringLiteral("verdict")};
    std::vector<QStringList> cells{header};
    for (const Row& r : rows)
        cells.push_back({r.Entry, r.Size, r.Range, r.Digest,
                         r.Problems.isEmpty()
                             ? QStringLiteral("ok")
                             : QStringLiteral("FAIL: ") + r.Problems.join(QStringLiteral("; "))});
    std::vector<int> widths(header.size(), 0);
    for (const QStringList& line : cells)
        for (qsizetype i = 0; i + 1 < line.size(); ++i)
            widths[i] = std::max(widths[i], DisplayWidth(line[i]));
    for (const QStringList& line : cells) {
        QString text;
        for (qsizetype i = 0; i < line.size(); ++i)
            text += i + 1 < line.size() ? PadToWidth(line[i], widths[i] + 2) : line[i];
        Out(text + QLatin1Char('\n'));
    }
}

} // namespace

int RunDoctor(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Checks that the publisher's server serves the list, the notice page and every listed "
        "file the way the downloaders need: HEAD with a plain length, a ranged GET of the last "
        "bytes answered 206 with the right Content-Range and no content encoding, redirects "
        "that stay on http/https and never leave https; with --deep, each whole file "
        "downloaded and its MD5 compared with the list.\n"
        "Exit codes: 0 every check passed, 1 a check failed, 2 usage error, 3 the list could "
        "not be loaded."));
    const QCommandLineOption server = ServerOption();
    const QCommandLineOption deep(QStringLiteral("deep"),
                                  QStringLiteral("Download every file and compare its digest."));
    const QCommandLineOption dir(
        QStringLiteral("dir"),
        QStringLiteral("Folder for --deep (files stay there and are resumed next time); "
                       "default: a temporary folder, removed afterwards."),
        QStringLiteral("DIR"));
    const QCommandLineOption caFile(
        QStringLiteral("ca-file"),
        QStringLiteral("Trust the certificate authorities in FILE instead of the system's (a "
                       "staging server with a certificate of its own; players' downloaders "
                       "always use the system's)."),
        QStringLiteral("FILE"));
    parser.addOptions({server, deep, dir, caFile});
    if (const auto code = ParseCommand(parser, arguments))
        return *code;
    const QString name = arguments.value(0);
    auto usage = [&](const QString& what) { return UsageError(name, what); };
    if (!parser.positionalArguments().isEmpty())
        return usage(QStringLiteral("unexpected argument '%1'")
                         .arg(parser.positionalArguments().constFirst()));
    const QString base = PublisherServer(parser.value(server));
    if (base.isEmpty())
        return usage(QStringLiteral("the server must be an http or https address"));

    // The folder the deep downloads go to; the tasks' names are built from it.
    QTemporaryDir temporary;
    QString folder = parser.value(dir);
    if (folder.isEmpty()) {
        if (parser.isSet(deep) && !temporary.isValid()) {
            Err(QStringLiteral("%1: cannot create a temporary folder\n").arg(name));
            return ExitFailure;
        }
        folder = temporary.path();
    } else if (parser.isSet(deep) && !QDir().mkpath(folder)) {
        Err(QStringLiteral("%1: cannot create %2\n").arg(name, folder));
        return ExitFailure;
    }
    SavePath = QDir::cleanPath(QFileInfo(folder).absoluteFilePath()) + QLatin1Char('/');

    HttpSettings fileSettings;
    HttpSettings pageSettings = DownloadListHttpSettings();
    if (parser.isSet(caFile)) {
        const QFileInfo ca(parser.value(caFile));
        if (!ca.isFile())
            return usage(QStringLiteral("%1 is not a file").arg(parser.value(caFile)));
        fileSettings.CaBundle = pageSettings.CaBundle = QFile::encodeName(ca.absoluteFilePath());
    }

    // The list and the notice page, as the window fetches them.
    const QString listUrl = base + QLatin1String(DownloadListPath);
    const DownloadListResult list = FetchDownloadList(listUrl, pageSettings);
    if (!list.Outcome.Ok() || list.Entries.empty()) {
        Err(QStringLiteral("list %1: %2\n")
                .arg(listUrl, list.Outcome.Ok() ? QStringLiteral("names no file")
                                                : DescribeOutcome(list.Outcome)));
        return ExitNoList;
    }
    Out(QStringLiteral("list %1: %2 entries\n").arg(listUrl).arg(list.Entries.size()));
    bool allGood = true;
    const QString noticeUrl = base + QLatin1String(NoticePagePath);
    {
        HttpClient http(pageSettings);
        const HttpClient::BytesResult notice = http.Get(noticeUrl);
        if (!notice.Outcome.Ok()) {
            Out(QStringLiteral("notice %1: FAIL: %2\n")
                    .arg(noticeUrl, DescribeOutcome(notice.Outcome)));
            allGood = false;
        } else if (DecodeBody(notice.Body, notice.ContentType).trimmed().isEmpty()) {
            Out(QStringLiteral("notice %1: FAIL: the page is empty\n").arg(noticeUrl));
            allGood = false;
        } else {
            Out(QStringLiteral("notice %1: ok, %2 bytes\n").arg(noticeUrl).arg(notice.Body.size()));
        }
    }

    // The same tasks as a downloader makes: refused and taken names come out the same.
    const auto tasks = MakeDownloadTasks(list.Entries);
    std::vector<Row> rows;
    const bool showProgress = IsTerminal(STDERR_FILENO);
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        if (showProgress)
            Err(QStringLiteral("\rchecking %1/%2 %3\x1b[K")
                    .arg(i + 1)
                    .arg(tasks.size())
                    .arg(QFileInfo(tasks[i]->FileName).fileName()));
        rows.push_back(Examine(*tasks[i], list.Entries[i], parser.isSet(deep), fileSettings));
        if (!rows.back().Problems.isEmpty())
            allGood = false;
        // A temporary copy has been checked: it need not take room until the end.
        if (parser.value(dir).isEmpty() && tasks[i]->HasSafeFileName())
            QFile::remove(tasks[i]->FileName);
    }
    if (showProgress)
        Err(QStringLiteral("\r\x1b[K"));
    PrintTable(rows);
    const auto failed =
        std::count_if(rows.begin(), rows.end(), [](const Row& r) { return !r.Problems.isEmpty(); });
    if (failed > 0)
        Out(QStringLiteral("%1 of %2 entries fail\n").arg(failed).arg(rows.size()));
    else if (!allGood)
        Out(QStringLiteral("all %1 entries pass, the notice page fails\n").arg(rows.size()));
    else
        Out(QStringLiteral("all %1 entries pass\n").arg(rows.size()));
    return allGood ? ExitOk : ExitFailure;
}

} // namespace vorn::cli
