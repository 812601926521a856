#include "uCliDoctor.h"

#include "MD5.h"
#include "uBatchTasks.h"
#include "uBodyText.h"
#include "uChunkIndex.h"
#include "uCliCommon.h"
#include "uDFile.h"
#include "uDownloadList.h"
#include "uFailureCodes.h"
#include "uFileNames.h"
#include "uIndexManifest.h"
#include "uListSignature.h"
#include "uPlayerWords.h"
#include "uServerConfig.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <variant>

namespace vorn::cli {
namespace {

// How many bytes from the end of each file the range check asks for.
constexpr qint64 TailBytes = 1024;

// Receives the answer to the tail request: where the server put the body and how long
// it was. A body placed anywhere but the offset asked for is refused before it is read.
class TailTarget final : public RangeTarget {
public:
    explicit TailTarget(qint64 from) : from_(from) {}

    bool BodyBegins(const BodyPlacement& placement) override {
        offset_ = placement.Offset;
        return placement.Offset == from_;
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

// Reads the file's length from the answer to a GET from byte 0, as a downloader does when
// HEAD gives none, and ends the request before the body.
class SizeTarget final : public RangeTarget {
public:
    bool BodyBegins(const BodyPlacement& placement) override {
        size_ = placement.FileSize;
        return false;
    }
    bool BodyData(const char*, std::size_t, qint64) override { return false; }
    void RangeBeyondEnd(qint64 fileSize) override { size_ = fileSize; }

    qint64 Size() const { return size_; }

private:
    qint64 size_ = -1;
};

struct Row {
    QString Entry;
    QString Size = QStringLiteral("-");
    QString Range = QStringLiteral("-");
    QString Digest = QStringLiteral("-");
    QStringList Problems;
    QStringList Notes; // what works, though not the usual way
};

QString DescribeAttempt(const TAttemptEnd& end) {
    switch (end.Error) {
    case TTaskError::Http:
        return DescribeOutcome(end.Http);
    case TTaskError::None:
        return Cli::tr("did not complete");
    default:
        return DescribeFailure(end, QString()) +
               (end.Detail.isEmpty() ? QString() : Cli::tr(" (") + end.Detail + QLatin1Char(')'));
    }
}

// The listed digest: a problem when it is not 32 lower-case hex digits, since no file
// can then pass the check. True when it is well formed.
bool CheckListedDigest(const DownloadListEntry& entry, Row& row) {
    static const QRegularExpression Hex(QStringLiteral("^[0-9a-f]{32}$"));
    if (Hex.match(entry.MD5).hasMatch())
        return true;
    row.Digest = Cli::tr("malformed");
    row.Problems.append(Cli::tr("the listed digest \"%1\" is not 32 lower-case hex "
                                "digits: no check can pass")
                            .arg(entry.MD5));
    return false;
}

// The name the downloaders would save the entry under (its URL's last segment, decoded);
// false when they refuse it.
bool CheckName(const DFile& task, const DownloadListEntry& entry, const QString& name, Row& row) {
    if (task.HasSafeFileName() && !vorn::IsProgramName(name))
        return true;
    NameFault fault = NameFault::None;
    SavedFileName(entry.Url, &fault);
    if (task.NameError() == TTaskError::NameTaken)
        row.Problems.append(Cli::tr("an earlier entry saves to the same name"));
    else
        row.Problems.append(Cli::tr("the downloaders refuse to save it: ") +
                            (fault == NameFault::None
                                 ? Cli::tr("the name of the downloaders themselves")
                                 : DescribeNameFault(fault)));
    return false;
}

// The file's length from HEAD, or, where HEAD gives none (or is refused), from a ranged
// GET's answer as the downloaders take it; nothing when neither can be used.
std::optional<qint64> CheckSize(HttpClient& http, const QString& url, Row& row) {
    const HttpClient::HeadResult head = http.Head(url);
    if (head.Outcome.Ok() && head.ContentLength >= 0) {
        row.Size = QString::number(head.ContentLength);
        return head.ContentLength;
    }
    if (!head.Outcome.Ok() && !LengthLeftToGet(head.Outcome)) {
        row.Problems.append(Cli::tr("HEAD: ") + DescribeOutcome(head.Outcome));
        return std::nullopt;
    }
    const QString headSays = head.Outcome.Ok() ? Cli::tr("HEAD: no Content-Length")
                                               : Cli::tr("HEAD: ") + DescribeOutcome(head.Outcome);
    SizeTarget probe;
    http.GetRange(url, 0, probe);
    if (probe.Size() < 0) {
        row.Problems.append(headSays + Cli::tr(", and the ranged GET states no length "
                                               "either"));
        return std::nullopt;
    }
    row.Notes.append(headSays + Cli::tr("; the size comes from the ranged GET"));
    row.Size = QString::number(probe.Size());
    return probe.Size();
}

// The last bytes of a file of `size` bytes by range, as a resume asks for them.
void CheckRange(HttpClient& http, const QString& url, qint64 size, Row& row) {
    if (size == 0) {
        row.Range = Cli::tr("empty");
        return;
    }
    const qint64 from = std::max<qint64>(0, size - TailBytes);
    TailTarget tail(from);
    const HttpOutcome got = http.GetRange(url, from, tail);
    if (tail.Offset() && *tail.Offset() != from) {
        row.Range = Cli::tr("ignored");
        row.Problems.append(Cli::tr("range: the server ignored it (%1 with the whole "
                                    "file): partial files cannot resume")
                                .arg(got.ResponseCode));
    } else if (!got.Ok()) {
        row.Range = Cli::tr("bad");
        row.Problems.append(Cli::tr("range: ") + DescribeOutcome(got));
    } else if (tail.Received() != size - from) {
        row.Range = Cli::tr("short");
        row.Problems.append(
            Cli::tr("range: %1 bytes for the last %2").arg(tail.Received()).arg(size - from));
    } else {
        row.Range = QString::number(got.ResponseCode);
    }
}

// The whole file downloaded as a downloader would, and its digest compared with the list;
// true when they match.
bool CheckDownload(DFile& task, const DownloadListEntry& entry, bool digestWellFormed,
                   const HttpSettings& settings, Row& row) {
    task.SetHttpSettings(settings);
    // One attempt: a task without a retry runner arms no retry, and the doctor reports
    // the first failure.
    std::thread attempt([&task] { task.StartDownloading({}, {}, {}, {}); });
    attempt.join();
    const TAttemptEnd end = task.LastAttempt();
    if (end.Result != TAttemptResult::Completed && end.Result != TAttemptResult::NothingToFetch) {
        row.Digest = Cli::tr("no file");
        row.Problems.append(Cli::tr("download: ") + DescribeAttempt(end));
    } else if (const auto hex = MD5HexOfFile(task.FileName); !hex) {
        row.Digest = Cli::tr("unreadable");
        row.Problems.append(Cli::tr("download: the file cannot be read"));
    } else if (hex->toLower() != entry.MD5) {
        row.Digest = Cli::tr("MISMATCH");
        if (digestWellFormed)
            row.Problems.append(Cli::tr("digest: the file's MD5 is %1, the list says %2")
                                    .arg(hex->toLower(), entry.MD5));
    } else {
        row.Digest = Cli::tr("match");
        return true;
    }
    return false;
}

// What the index manifest beside the list says; `Served` false when there is none.
struct IndexManifest {
    bool Served = false;
    std::map<QString, IndexManifestEntry> ByUrl;
};

// The file's index against the manifest and the list's entry: served, whole, the one the
// manifest names, made for this version of the file; with `downloaded` (the file, whose
// digest matched) its chunks those of the file.
void CheckIndex(HttpClient& http, const DownloadListEntry& entry, const IndexManifest& manifest,
                qint64 size, const QString& downloaded, Row& row) {
    const auto named = manifest.ByUrl.find(entry.Url);
    if (named == manifest.ByUrl.end()) {
        if (manifest.Served && size >= MinIndexedFileSize)
            row.Notes.append(Cli::tr("no index: an update fetches the whole file"));
        return;
    }
    const QString url = IndexUrlFor(entry.Url);
    const HttpClient::BytesResult got = http.Get(url);
    if (!got.Outcome.Ok()) {
        row.Problems.append(Cli::tr("index: missing (%1): an update fetches the whole file")
                                .arg(DescribeOutcome(got.Outcome)));
        return;
    }
    const IndexResult index = ParseChunkIndex(got.Body);
    if (!index.Ok()) {
        row.Problems.append(
            Cli::tr("index: damaged: %1 (%2)").arg(DescribeIndexError(index.Error), index.Detail));
        return;
    }
    if (IndexHeadDigest(got.Body, *index.Index) != named->second.HeadDigest ||
        index.Index->HeadSize() != named->second.HeadSize) {
        row.Problems.append(Cli::tr("index: not the one the index manifest names"));
        return;
    }
    if (DigestToHex(index.Index->FileMD5).toLower() != entry.MD5 ||
        qint64(index.Index->FileSize) != size) {
        row.Problems.append(Cli::tr("index: stale: made for another version of the file "
                                    "(publish again)"));
        return;
    }
    if (downloaded.isEmpty())
        return;
    TMD5Digest md5{};
    std::optional<ChunkIndex> chunks = ChunkFile(downloaded, &md5);
    if (!chunks) {
        row.Problems.append(Cli::tr("index: the downloaded file cannot be read"));
        return;
    }
    chunks->FileMD5 = md5;
    if (WriteChunkIndex(*chunks) != got.Body)
        row.Problems.append(Cli::tr("index: stale: its chunks are not the file's (publish "
                                    "again)"));
}

// HEAD, then the last bytes by range, then with `deep` the whole file and its digest, and
// the file's index.
Row Examine(DFile& task, const DownloadListEntry& entry, bool deep, const HttpSettings& settings,
            const IndexManifest& manifest) {
    Row row;
    row.Entry = SavedName(task);
    if (row.Entry.isEmpty())
        row.Entry = entry.Url;
    const bool digestWellFormed = CheckListedDigest(entry, row);
    if (!CheckName(task, entry, row.Entry, row))
        return row;
    HttpClient http(settings);
    const std::optional<qint64> size = CheckSize(http, entry.Url, row);
    if (!size)
        return row;
    CheckRange(http, entry.Url, *size, row);
    const bool downloaded = deep && CheckDownload(task, entry, digestWellFormed, settings, row);
    CheckIndex(http, entry, manifest, *size, downloaded ? task.FileName : QString(), row);
    return row;
}

QString Verdict(const Row& r) {
    if (!r.Problems.isEmpty())
        return Cli::tr("FAIL: ") + r.Problems.join(Cli::tr("; "));
    if (!r.Notes.isEmpty())
        return Cli::tr("ok (note: ") + r.Notes.join(Cli::tr("; ")) + QLatin1Char(')');
    return Cli::tr("ok");
}

void PrintTable(const std::vector<Row>& rows) {
    const QStringList header{Cli::tr("entry"), Cli::tr("size"), Cli::tr("range"), Cli::tr("digest"),
                             Cli::tr("verdict")};
    std::vector<QStringList> cells{header};
    for (const Row& r : rows)
        cells.push_back({r.Entry, r.Size, r.Range, r.Digest, Verdict(r)});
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

// The options of `vorn doctor`, declared on a parser.
struct DoctorParser {
    QCommandLineParser Parser;
    NetworkParser Network;
    QCommandLineOption Deep{QStringLiteral("deep"),
                            Cli::tr("Download every file and compare its digest.")};
    QCommandLineOption Dir{QStringLiteral("dir"),
                           Cli::tr("Folder for --deep (files stay there and are resumed next "
                                   "time); default: a temporary folder, removed afterwards."),
                           QStringLiteral("DIR")};
    QCommandLineOption Quiet{QStringList{QStringLiteral("q"), QStringLiteral("quiet")},
                             Cli::tr("Print only the entries that fail, and the verdict.")};
    QCommandLineOption Key{QStringLiteral("key"),
                           Cli::tr("Check the list's signature with this public key (as "
                                   "vorn keygen printed it; several, comma separated); "
                                   "without it, only whether the list is signed."),
                           QStringLiteral("PUBLIC-KEY")};

    DoctorParser() {
        Parser.setApplicationDescription(Cli::tr(
            "Checks that the publisher's server serves the list, the notice page and every "
            "listed file the way the downloaders need: the file's length from HEAD (or, where "
            "HEAD gives none, from a ranged GET, with a note), a ranged GET of the last bytes "
            "answered 206 with the right Content-Range and no content encoding, redirects that "
            "stay on http/https and never leave https, names the downloaders save; with "
            "--deep, each whole file downloaded and its MD5 compared with the list. Each chunk "
            "index the list names (FILE.indexes) is fetched and checked against its file: "
            "missing, damaged or stale (made for another version); with --deep, its chunks "
            "against the downloaded file's. Players' "
            "downloaders always trust the system's certificate authorities.\n"
            "Exit codes: 0 every check passed, 1 a check failed, 2 usage error, 3 the list "
            "could not be loaded."));
        Network.AddTo(Parser);
        Parser.addOptions({Deep, Dir, Quiet, Key});
    }
};

struct DoctorOptions {
    QString Command; // "vorn doctor", for the messages
    NetworkOptions Network;
    bool Deep = false;
    bool Quiet = false;
    QString Dir;                    // --dir; empty for a temporary folder
    std::vector<PublisherKey> Keys; // --key
};

// The parsed and checked command line, or the usage error to report.
std::variant<DoctorOptions, QString> ReadOptions(const DoctorParser& p, const QString& command) {
    if (!p.Parser.positionalArguments().isEmpty())
        return Cli::tr("unexpected argument '%1'").arg(p.Parser.positionalArguments().constFirst());
    DoctorOptions options;
    options.Command = command;
    auto network = ReadNetworkOptions(p.Parser, p.Network);
    if (const QString* wrong = std::get_if<QString>(&network))
        return *wrong;
    options.Network = std::get<NetworkOptions>(network);
    options.Deep = p.Parser.isSet(p.Deep);
    options.Quiet = p.Parser.isSet(p.Quiet);
    options.Dir = p.Parser.value(p.Dir);
    if (p.Parser.isSet(p.Key)) {
        QString bad;
        options.Keys = ParsePublisherKeys(p.Parser.value(p.Key), &bad);
        if (!bad.isEmpty() || options.Keys.empty())
            return Cli::tr("--key wants a public key as vorn keygen prints it, not '%1'")
                .arg(bad.isEmpty() ? p.Parser.value(p.Key) : bad);
    }
    return options;
}

// The folder the deep downloads go to (`temporary` without --dir), absolute with a
// trailing separator; the tasks' names are built from it. Empty, after saying why, when
// it cannot be made.
std::optional<QString> PrepareFolder(const DoctorOptions& options, const QTemporaryDir& temporary) {
    QString folder = options.Dir;
    if (folder.isEmpty()) {
        if (options.Deep && !temporary.isValid()) {
            Err(Cli::tr("%1: cannot create a temporary folder\n").arg(options.Command));
            return std::nullopt;
        }
        folder = temporary.path();
    } else if (options.Deep && !QDir().mkpath(folder)) {
        Err(Cli::tr("%1: cannot create %2\n")
                .arg(options.Command, QDir::toNativeSeparators(folder)));
        return std::nullopt;
    }
    return vorn::SaveFolderPath(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()));
}

// " (through the proxy P)" when a request for `url` goes through one.
QString ThroughProxy(const QString& url, const HttpSettings& settings) {
    const QString proxy = ProxyFor(url, settings);
    return proxy.isEmpty() ? QString() : Cli::tr(" (through the proxy %1)").arg(proxy);
}

// The list, as the window fetches it; empty (after saying why) when it cannot be used.
std::optional<DownloadListResult> LoadList(const DoctorOptions& options) {
    const QString& listUrl = options.Network.ListUrl;
    const HttpSettings& settings = options.Network.PageSettings;
    DownloadListResult list = FetchDownloadList(listUrl, settings);
    if (!list.Outcome.Ok()) {
        // A page of malformed entries alone names no file: the first one says why.
        const QString malformed =
            list.Malformed.empty()
                ? QString()
                : Cli::tr(" (%n malformed entries; %1)", nullptr, int(list.Malformed.size()))
                      .arg(DescribeMalformedEntry(list.Malformed.front()));
        // Over the limit, the downloaders' words: the network library's are English.
        const QString why = list.Outcome.Status == HttpStatus::TooLarge
                                ? DescribeListOverLimit()
                                : DescribeOutcome(list.Outcome);
        Err(Cli::tr("list %1: %2%3\n")
                .arg(listUrl, why + malformed, ThroughProxy(listUrl, settings)));
        return std::nullopt;
    }
    if (!options.Quiet)
        Out(Cli::tr("list %1: %n entries\n", nullptr,
                    int(list.Entries.size() + list.Malformed.size()))
                .arg(listUrl));
    return list;
}

// A malformed entry of the list: a failing row of its own, in its place, its verdict
// quoting it.
Row MalformedRow(const MalformedListEntry& entry) {
    Row row;
    row.Entry = Cli::tr("entry %1").arg(entry.Position); // its text may be long, or junk
    row.Problems.append(DescribeMalformedEntry(entry));
    return row;
}

// The list's signature: with --key, whether it holds (and until when); without, whether
// there is one. True when it passes (an unsigned list passes without --key).
bool CheckSignature(const DoctorOptions& options) {
    const QString sigUrl = options.Network.ListUrl + QStringLiteral(".sig");
    HttpClient http(options.Network.PageSettings);
    const HttpClient::BytesResult sig = http.Get(sigUrl);
    if (options.Keys.empty()) {
        if (!options.Quiet)
            Out(sig.Outcome.Ok()
                    ? Cli::tr("signature %1: present (give --key to check it)\n").arg(sigUrl)
                    : Cli::tr("signature %1: none (%2); downloaders built with a key refuse "
                              "this list\n")
                          .arg(sigUrl, DescribeOutcome(sig.Outcome)));
        return true;
    }
    const DownloadListResult list =
        FetchDownloadList(options.Network.ListUrl, options.Network.PageSettings, {}, options.Keys);
    if (list.Signature == SignatureVerdict::Valid) {
        const qsizetype at = sig.Body.indexOf("\nexpires: ");
        const QByteArray expires =
            at < 0 ? QByteArray() : sig.Body.mid(at + 10, sig.Body.indexOf('\n', at + 1) - at - 10);
        if (!options.Quiet)
            Out(list.Serial.Serial == 0
                    ? Cli::tr("signature %1: ok, expires %2, no serial (downloaders cannot "
                              "tell it from an older list)\n")
                          .arg(sigUrl, QString::fromLatin1(expires))
                    : Cli::tr("signature %1: ok, expires %2, serial %3, product %4\n")
                          .arg(sigUrl, QString::fromLatin1(expires))
                          .arg(list.Serial.Serial)
                          .arg(EscapeControls(list.Serial.Product)));
        // Players with the key would not use a mirrors file this signature does not cover.
        if (list.MirrorsRefused == MirrorsRefusal::NotSigned ||
            list.MirrorsRefused == MirrorsRefusal::Differs) {
            Out(Cli::tr("mirrors %1: FAIL: %2\n")
                    .arg(options.Network.ListUrl + QStringLiteral(".mirrors"),
                         DescribeMirrorsRefusal(list.MirrorsRefused, list.MirrorsProblem)));
            return false;
        }
        return true;
    }
    if (list.Signature == SignatureVerdict::NotChecked) {
        Out(Cli::tr("signature %1: FAIL: %2\n").arg(sigUrl, DescribeOutcome(list.Outcome)));
        return false;
    }
    Out(Cli::tr("signature %1: FAIL: %2\n").arg(sigUrl, SignatureCode(list.Signature)));
    return false;
}

// The index manifest beside the list: absent (updates fetch changed files whole), or
// readable and the one the mirrors file names. `ok` is false after saying why it fails.
IndexManifest LoadIndexManifest(const DownloadListResult& list, const DoctorOptions& options,
                                bool& ok) {
    ok = true;
    const QString url = options.Network.ListUrl + QStringLiteral(".indexes");
    HttpClient http(options.Network.PageSettings);
    const HttpClient::BytesResult got = http.Get(url);
    const QByteArray& named = list.Mirrors.IndexesDigest;
    IndexManifest manifest;
    auto fail = [&](const QString& why) {
        Out(Cli::tr("indexes %1: FAIL: %2\n").arg(url, why));
        ok = false;
        return manifest;
    };
    // Many servers answer a missing file with a page of their own: that is no manifest.
    if (!got.Outcome.Ok() || (named.isEmpty() && !LooksLikeIndexManifest(got.Body))) {
        if (!named.isEmpty())
            return fail(Cli::tr("the mirrors file names an index manifest, and it is not "
                                "served (%1)")
                            .arg(DescribeOutcome(got.Outcome)));
        if (!options.Quiet)
            Out(Cli::tr("indexes %1: none; an update fetches each changed file whole\n").arg(url));
        return manifest;
    }
    QString why;
    const auto entries = ParseIndexManifest(got.Body, &why);
    if (!entries)
        return fail(Cli::tr("not an index manifest: %1").arg(why));
    if (named.isEmpty())
        return fail(Cli::tr("the mirrors file does not name it: downloaders do not use it"));
    if (IndexManifestDigest(got.Body) != named)
        return fail(Cli::tr("not the one the mirrors file names"));
    manifest.Served = true;
    QStringList unlisted;
    for (const IndexManifestEntry& e : *entries)
        manifest.ByUrl.emplace(e.FileUrl, e);
    for (const IndexManifestEntry& e : *entries)
        if (std::none_of(list.Entries.begin(), list.Entries.end(),
                         [&e](const DownloadListEntry& l) { return l.Url == e.FileUrl; }))
            unlisted.append(e.FileUrl);
    if (!unlisted.isEmpty())
        return fail(
            Cli::tr("names files the list does not: %1").arg(unlisted.join(QStringLiteral(", "))));
    if (!options.Quiet)
        Out(Cli::tr("indexes %1: %n files\n", nullptr, int(entries->size())).arg(url));
    return manifest;
}

// The notice page: served, and not empty. True when it passes.
bool CheckNotice(const DoctorOptions& options) {
    const QString noticeUrl = options.Network.Base + QLatin1String(NoticePagePath);
    const HttpSettings& settings = options.Network.PageSettings;
    HttpClient http(settings);
    const HttpClient::BytesResult notice = http.Get(noticeUrl);
    if (!notice.Outcome.Ok()) {
        Out(Cli::tr("notice %1: FAIL: %2%3\n")
                .arg(noticeUrl, DescribeOutcome(notice.Outcome),
                     ThroughProxy(noticeUrl, settings)));
        return false;
    }
    if (DecodeBody(notice.Body, notice.ContentType).trimmed().isEmpty()) {
        Out(Cli::tr("notice %1: FAIL: the page is empty\n").arg(noticeUrl));
        return false;
    }
    if (!options.Quiet)
        Out(Cli::tr("notice %1: ok, %n bytes\n", nullptr, int(notice.Body.size())).arg(noticeUrl));
    return true;
}

// Every entry examined, with the entry in hand on standard error when it is a terminal.
std::vector<Row> ExamineEntries(const std::vector<DownloadListEntry>& entries,
                                const QString& folder, const DoctorOptions& options,
                                const IndexManifest& manifest) {
    // The same tasks as a downloader makes: refused and taken names come out the same.
    const auto tasks = MakeDownloadTasks(entries, folder);
    std::vector<Row> rows;
    const bool showProgress = IsTerminal(StdStream::Err);
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        if (showProgress)
            Err(QStringLiteral("\r") +
                Cli::tr("checking %1/%2 %3")
                    .arg(i + 1)
                    .arg(tasks.size())
                    .arg(SavedName(*tasks[i])) +
                QStringLiteral("\x1b[K"));
        rows.push_back(
            Examine(*tasks[i], entries[i], options.Deep, options.Network.FileSettings, manifest));
        // A temporary copy has been checked: it need not take room until the end.
        if (options.Dir.isEmpty() && tasks[i]->HasSafeFileName())
            QFile::remove(tasks[i]->FileName);
    }
    if (showProgress)
        Err(QStringLiteral("\r\x1b[K"));
    return rows;
}

// One entry on a mirror: the same checks as on the list's own server, and the same size
// as there (`primary`: the size the list's server gave, empty when it gave none).
Row ExamineOnMirror(DFile& task, const DownloadListEntry& entry, const QString& url,
                    std::optional<qint64> primary, bool deep, const HttpSettings& settings) {
    Row row;
    row.Entry = SavedName(task);
    HttpClient http(settings);
    const std::optional<qint64> size = CheckSize(http, url, row);
    if (!size)
        return row;
    if (primary && *size != *primary)
        row.Problems.append(
            Cli::tr("size: %1 bytes here, %2 on the list's server").arg(*size).arg(*primary));
    CheckRange(http, url, *size, row);
    if (deep) {
        task.SetSourceUrl(url);
        CheckDownload(task, entry, true, settings, row);
    }
    return row;
}

// Each mirror of the list, entry by entry, in a table of its own; a mirrors file that was
// not used fails. Returns the failures.
int CheckMirrors(const DownloadListResult& list, const std::vector<Row>& rows,
                 const QString& folder, const DoctorOptions& options) {
    const QString mirrorsUrl = options.Network.ListUrl + QStringLiteral(".mirrors");
    if (list.MirrorsRefused != MirrorsRefusal::None) {
        Out(Cli::tr("mirrors %1: FAIL: %2\n")
                .arg(mirrorsUrl, DescribeMirrorsRefusal(list.MirrorsRefused, list.MirrorsProblem)));
        return 1;
    }
    int failures = 0;
    for (int m = 0; m < list.Mirrors.Mirrors.size(); ++m) {
        const QString& mirror = list.Mirrors.Mirrors[m];
        // Each mirror's deep downloads go to a folder of their own beside the others.
        const QString mirrorFolder = folder + QStringLiteral("mirror-%1/").arg(m + 1);
        if (options.Deep)
            QDir().mkpath(mirrorFolder);
        const auto tasks = MakeDownloadTasks(list.Entries, mirrorFolder);
        std::vector<Row> mirrorRows;
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            const QString url = UrlOnServer(list.Entries[i].Url, list.Mirrors.Base, mirror);
            if (url.isEmpty() || !tasks[i]->HasSafeFileName())
                continue; // not below the base: it comes from its own URL only
            bool known = false;
            const qint64 primary = rows[i].Size.toLongLong(&known);
            mirrorRows.push_back(
                ExamineOnMirror(*tasks[i], list.Entries[i], url,
                                known ? std::optional<qint64>(primary) : std::nullopt, options.Deep,
                                options.Network.FileSettings));
            if (options.Dir.isEmpty())
                QFile::remove(tasks[i]->FileName);
        }
        const auto failed = std::count_if(mirrorRows.begin(), mirrorRows.end(),
                                          [](const Row& r) { return !r.Problems.isEmpty(); });
        failures += int(failed);
        Out(failed > 0
                ? Cli::tr("mirror %1: %2 of %n entries fail\n", nullptr, int(mirrorRows.size()))
                      .arg(mirror)
                      .arg(failed)
                : Cli::tr("mirror %1: all %n entries pass\n", nullptr, int(mirrorRows.size()))
                      .arg(mirror));
        std::vector<Row> shown;
        std::copy_if(mirrorRows.begin(), mirrorRows.end(), std::back_inserter(shown),
                     [&options](const Row& r) { return !options.Quiet || !r.Problems.isEmpty(); });
        if (!shown.empty())
            PrintTable(shown);
    }
    return failures;
}

// The table (with -q, of the failing entries only) and the verdict; returns the exit code.
// `checkMirrors` runs between the two and returns the mirrors' failures.
int Summarize(const std::vector<Row>& rows, bool noticeOk, bool signatureOk, bool indexesOk,
              bool quiet, const std::function<int()>& checkMirrors) {
    std::vector<Row> shown;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(shown),
                 [quiet](const Row& r) { return !quiet || !r.Problems.isEmpty(); });
    if (!shown.empty())
        PrintTable(shown);
    const int mirrorFailures = checkMirrors();
    const int total = int(rows.size());
    const auto failed =
        std::count_if(rows.begin(), rows.end(), [](const Row& r) { return !r.Problems.isEmpty(); });
    if (failed > 0)
        Out(Cli::tr("%1 of %n entries fail\n", nullptr, total).arg(failed));
    else if (!signatureOk)
        Out(Cli::tr("all %n entries pass, the list's signature fails\n", nullptr, total));
    else if (!noticeOk)
        Out(Cli::tr("all %n entries pass, the notice page fails\n", nullptr, total));
    else if (mirrorFailures > 0)
        Out(Cli::tr("all %n entries pass, a mirror fails\n", nullptr, total));
    else if (!indexesOk)
        Out(Cli::tr("all %n entries pass, the index manifest fails\n", nullptr, total));
    else // the verdict, with -q too: silence alone would not say the run finished
        Out(Cli::tr("all %n entries pass\n", nullptr, total));
    return failed == 0 && noticeOk && signatureOk && indexesOk && mirrorFailures == 0 ? ExitOk
                                                                                      : ExitFailure;
}

} // namespace

int RunDoctor(const QStringList& arguments) {
    DoctorParser parser;
    if (const auto code = ParseCommand(parser.Parser, arguments))
        return *code;
    const auto read = ReadOptions(parser, arguments.value(0));
    if (const QString* wrong = std::get_if<QString>(&read))
        return UsageError(arguments.value(0), *wrong);
    const DoctorOptions& options = std::get<DoctorOptions>(read);

    QTemporaryDir temporary;
    const std::optional<QString> folder = PrepareFolder(options, temporary);
    if (!folder)
        return ExitFailure;
    const auto list = LoadList(options);
    if (!list)
        return ExitNoList;
    const bool signatureOk = CheckSignature(options);
    const bool noticeOk = CheckNotice(options);
    bool indexesOk = true;
    const IndexManifest manifest = LoadIndexManifest(*list, options, indexesOk);
    // Every entry of the page in its place: the examined files and the malformed entries.
    std::vector<std::pair<int, Row>> placed;
    std::vector<Row> examined = ExamineEntries(list->Entries, *folder, options, manifest);
    const auto checkMirrors = [&, examined] {
        return CheckMirrors(*list, examined, *folder, options);
    };
    for (std::size_t i = 0; i < examined.size(); ++i)
        placed.emplace_back(list->Entries[i].Position, std::move(examined[i]));
    for (const MalformedListEntry& entry : list->Malformed)
        placed.emplace_back(entry.Position, MalformedRow(entry));
    std::stable_sort(placed.begin(), placed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Row> rows;
    for (auto& [position, row] : placed)
        rows.push_back(std::move(row));
    return Summarize(rows, noticeOk, signatureOk, indexesOk, options.Quiet, checkMirrors);
}

} // namespace vorn::cli
