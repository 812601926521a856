#include "uCliPublish.h"

#include "MD5.h"
#include "uChunkIndex.h"
#include "uCliCommon.h"
#include "uDownloadList.h"
#include "uFileNames.h"
#include "uIndexManifest.h"
#include "uListSignature.h"
#include "uMirrors.h"
#include "uPlayerWords.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QThread>
#include <QThreadPool>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#ifndef Q_OS_WIN
#include <dirent.h>
#include <sys/stat.h>
#endif

namespace vorn::cli {
namespace {

struct Candidate {
    QString Relative; // path below DIR, with "/" between folders
    QString Path;     // absolute
    qint64 Size = 0;
    QString Url;
    QString SavedAs; // the name the downloaders save it under: the URL's last segment, decoded
    NameFault Fault = NameFault::None; // what the downloaders think of that name
    std::optional<QString> MD5;
    // Its chunk index, written beside it (files of MinIndexedFileSize and more): the head's
    // digest and size for the manifest, the index's size; or why it could not be written.
    QByteArray IndexDigest;
    qint64 IndexHeadSize = 0;
    qint64 IndexBytes = 0;
    QString IndexProblem;
    bool OldIndexRemoved = false; // a file now too small had one
    bool Listed = false;          // its entry is in the list
};

// A name of the folder that is not listed, and why (said on standard error).
struct Unlisted {
    QString Relative; // as Candidate's; bytes that are not UTF-8 as \xNN
    QString Why;
};

#ifndef Q_OS_WIN
// The names of `folder` that are not UTF-8: Qt's listing never shows them (they do not
// survive its decoding), so the folder's own bytes are read here. A subfolder counts only
// when subfolders are published.
void CollectNotUtf8(const QDir& root, const QString& folder, bool recursive,
                    std::vector<Unlisted>& out) {
    const QByteArray path = QFile::encodeName(folder);
    DIR* dir = ::opendir(path.constData());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name.startsWith('.'))
            continue; // hidden, as everywhere in publish
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString decoded = utf8.decode(name); // decoding is what finds the error
        if (!utf8.hasError())
            continue;
        struct stat st {};
        const bool isFolder = ::lstat(path + '/' + name, &st) == 0 && S_ISDIR(st.st_mode);
        if (isFolder && !recursive)
            continue;
        QString shown;
        for (const char byte : name) {
            const uchar b = uchar(byte);
            shown += b < 0x80 ? QString(QChar(char16_t(b)))
                              : QStringLiteral("\\x%1").arg(int(b), 2, 16, QLatin1Char('0'));
        }
        const QString relative = root.relativeFilePath(folder);
        out.push_back({relative == QLatin1String(".") ? shown : relative + QLatin1Char('/') + shown,
                       Cli::tr("a name that is not UTF-8")});
    }
    ::closedir(dir);
}
#endif

// Why an entry that is neither a file nor a folder is left out: "a FIFO" ...
QString DescribeSpecialFile([[maybe_unused]] const QFileInfo& info) {
#ifndef Q_OS_WIN
    struct stat st {};
    if (::lstat(QFile::encodeName(info.absoluteFilePath()).constData(), &st) == 0) {
        if (S_ISFIFO(st.st_mode))
            return Cli::tr("a FIFO, not a file");
        if (S_ISSOCK(st.st_mode))
            return Cli::tr("a socket, not a file");
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
            return Cli::tr("a device, not a file");
        if (S_ISLNK(st.st_mode))
            return Cli::tr("a link to nothing");
    }
#endif
    return Cli::tr("not a regular file");
}

void Collect(const QDir& root, const QString& folder, bool recursive, const QString& skip,
             std::vector<Candidate>& out, std::vector<Unlisted>& unlisted) {
    // Hidden files and folders are left out, and linked folders are not followed (a link
    // to a parent would never end). The system's entries (FIFOs, sockets, devices, links
    // to nothing) are asked for too, to be reported rather than silently missing.
    // On Windows the system's entries would be shortcut files instead, kept out as before.
#ifdef Q_OS_WIN
    const QDir::Filters system = {};
#else
    const QDir::Filters system = QDir::System;
#endif
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::Files | QDir::Dirs | system | QDir::NoDotAndDotDot, QDir::Name);
#ifndef Q_OS_WIN
    CollectNotUtf8(root, folder, recursive, unlisted);
#endif
    for (const QFileInfo& info : entries) {
        if (info.isDir()) {
            if (recursive && !info.isSymLink())
                Collect(root, info.filePath(), recursive, skip, out, unlisted);
            continue;
        }
        // The indexes publish writes beside the files are served, not listed.
        if (info.absoluteFilePath() == skip || info.fileName().endsWith(QLatin1String(IndexSuffix)))
            continue;
        if (!info.isFile()) {
            unlisted.push_back(
                {root.relativeFilePath(info.absoluteFilePath()), DescribeSpecialFile(info)});
            continue;
        }
        Candidate c;
        c.Path = info.absoluteFilePath();
        c.Relative = root.relativeFilePath(c.Path);
        c.Size = info.size();
        out.push_back(std::move(c));
    }
}

// "https://cdn.example.com/game" and "a b/c.pak" give
// "https://cdn.example.com/game/a%20b/c.pak": each segment encoded as the downloaders
// decode it.
QString UrlFor(const QString& base, const QString& relative) {
    QStringList segments;
    for (const QString& segment : relative.split(QLatin1Char('/')))
        segments.append(EncodeUrlSegment(segment));
    return base + QLatin1Char('/') + segments.join(QLatin1Char('/'));
}

// The MD5 of `c`, and with `index` for a file large enough its chunk index written beside
// it, in one read. A small file's old index is removed: it would describe another file.
void DigestAndIndex(Candidate& c, bool index) {
    const QString indexPath = c.Path + QLatin1String(IndexSuffix);
    if (!index || c.Size < MinIndexedFileSize) {
        std::optional<QString> hex = MD5HexOfFile(c.Path);
        // The list wants lower-case digits; the downloaders compare with those.
        if (hex)
            *hex = hex->toLower();
        c.MD5 = std::move(hex);
        if (index && QFileInfo::exists(indexPath))
            c.OldIndexRemoved = QFile::remove(indexPath);
        return;
    }
    TMD5Digest md5{};
    const std::optional<ChunkIndex> chunks = ChunkFile(c.Path, &md5);
    if (!chunks)
        return; // unreadable: left out of the list, and so needs no index
    c.MD5 = DigestToHex(md5).toLower();
    const QByteArray bytes = WriteChunkIndex(*chunks);
    QSaveFile file(indexPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        c.IndexProblem = file.errorString();
        return;
    }
    c.IndexDigest = IndexHeadDigest(bytes, *chunks);
    c.IndexHeadSize = chunks->HeadSize();
    c.IndexBytes = bytes.size();
}

// The digests of `items`, several files at once, and their indexes with `index`. This
// thread waits, woken once per file hashed to redraw the progress on standard error when
// it is a terminal.
void ComputeDigests(const std::vector<Candidate*>& items, bool index) {
    qint64 total = 0;
    for (const Candidate* c : items)
        total += c->Size;
    std::atomic<qint64> bytesDone{0};
    // One count per file, after its digest is stored: the lock makes that digest seen.
    // A mutex and a condition, not std::counting_semaphore: built with MinGW's libstdc++,
    // whose atomic waits have no futex under them, the semaphore now and then never woke.
    std::mutex lock;
    std::condition_variable wake;
    std::size_t finished = 0;
    // A few files at once keep a disk and the cores busy without thrashing either.
    QThreadPool pool;
    pool.setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 1, 4));
    for (Candidate* c : items)
        pool.start([c, index, &bytesDone, &lock, &wake, &finished] {
            DigestAndIndex(*c, index);
            bytesDone += c->Size;
            {
                std::lock_guard hold(lock);
                ++finished;
            }
            wake.notify_one();
        });

    const bool showProgress = IsTerminal(StdStream::Err);
    for (std::size_t done = 0; done < items.size(); ++done) {
        if (showProgress)
            Err(QStringLiteral("\r") +
                Cli::tr("hashing %1/%2 files, %3 of %4")
                    .arg(done)
                    .arg(items.size())
                    .arg(FormatBytes(bytesDone), FormatBytes(total)) +
                QStringLiteral("\x1b[K"));
        std::unique_lock hold(lock);
        wake.wait(hold, [&] { return finished > done; });
    }
    pool.waitForDone();
    if (showProgress)
        Err(QStringLiteral("\r") +
            Cli::tr("hashed %1 files, %2").arg(items.size()).arg(FormatBytes(total)) +
            QStringLiteral("\x1b[K\n"));
}

// The options of `vorn publish`, declared on a parser.
struct PublishParser {
    QCommandLineParser Parser;
    QCommandLineOption Base{
        QStringLiteral("base"),
        Cli::tr("Address the files are served from, e.g. https://cdn.example.com/game."),
        QStringLiteral("URL")};
    QCommandLineOption Recursive{QStringLiteral("recursive"),
                                 Cli::tr("List the files of the subfolders too.")};
    QCommandLineOption OutFile{QStringLiteral("out"),
                               Cli::tr("Write the list here instead of standard output."),
                               QStringLiteral("FILE")};
    QCommandLineOption Sign{QStringLiteral("sign"),
                            Cli::tr("Sign the list with this secret key (from vorn "
                                    "keygen); the signature goes beside it, in FILE.sig."),
                            QStringLiteral("KEYFILE")};
    QCommandLineOption ValidDays{QStringLiteral("valid-days"),
                                 Cli::tr("The signature expires after N days (default: "
                                         "never); sign again before then."),
                                 QStringLiteral("N")};
    QCommandLineOption Serial{
        QStringLiteral("serial"),
        Cli::tr("The list's serial (default: one more than that of the signature at FILE.sig, "
                "or 1); downloaders refuse a list older than one they took."),
        QStringLiteral("N")};
    QCommandLineOption Product{QStringLiteral("product"),
                               Cli::tr("What the list serves, in its signature: its serials count "
                                       "apart from other products' (default: the base)."),
                               QStringLiteral("NAME")};
    QCommandLineOption Mirror{
        QStringLiteral("mirror"),
        Cli::tr("Another address serving the same files below it, as --base does (repeatable); "
                "written beside the list, in FILE.mirrors, and covered by the signature."),
        QStringLiteral("URL")};
    QCommandLineOption NoIndexes{
        QStringLiteral("no-indexes"),
        Cli::tr("Write no chunk indexes: updates then fetch a changed file whole.")};
    QCommandLineOption MaxConnections{
        QStringLiteral("max-connections"),
        Cli::tr("The most connections a downloader may open for one file on these servers "
                "(1 to 16); written beside the list, in FILE.mirrors, and covered by the "
                "signature."),
        QStringLiteral("N")};

    PublishParser() {
        Parser.setApplicationDescription(Cli::tr(
            "Writes the list page for the files of DIR: \"URL;md5|URL;md5...\", each URL being "
            "the base, \"/\" and the file's path below DIR. Files are listed in sorted order; "
            "hidden files are left out. Each file of 1 MiB or more gets a chunk index beside "
            "it (FILE.vornidx, never listed), from which downloaders update only the chunks "
            "that changed; with --out the indexes are named beside the list (FILE.indexes) "
            "and covered by its signature. The downloaders save every file by its URL's last "
            "segment into one folder, so a name they would refuse, or two files of one name, "
            "are reported and left out, as are names that are not UTF-8, FIFOs, sockets and "
            "devices (control characters in reported names are shown as \\xNN). With --sign the "
            "signature of the list is written "
            "beside it (FILE.sig), for downloaders built with the publisher's key; with --mirror "
            "the other servers go beside it too (FILE.mirrors).\nExit codes: 0 "
            "every file listed, 1 a file was left out "
            "(the others are still listed) or nothing could be listed, 2 usage error."));
        Parser.addPositionalArgument(QStringLiteral("DIR"), Cli::tr("Folder to publish."));
        Parser.addOptions({Base, Recursive, OutFile, Sign, ValidDays, Serial, Product, Mirror,
                           MaxConnections, NoIndexes});
    }
};

struct PublishOptions {
    QString Command; // "vorn publish", for the messages
    QString Root;    // the folder, absolute
    QString BaseUrl;
    bool Recursive = false;
    QString OutPath; // absolute; empty for standard output
    QString KeyFile; // --sign; empty: not signed
    std::optional<int> ValidDays;
    std::optional<quint64> Serial;     // --serial; empty: the one after the signature at --out
    QString Product;                   // --product, or the base
    QStringList Mirrors;               // --mirror, checked, in the order given
    std::optional<int> MaxConnections; // --max-connections
    bool Indexes = true;               // without --no-indexes
};

// The parsed and checked command line, or the usage error to report.
std::variant<PublishOptions, QString> ReadOptions(const PublishParser& p, const QString& command) {
    const QStringList positional = p.Parser.positionalArguments();
    if (positional.size() != 1)
        return Cli::tr("name one folder to publish");
    if (!p.Parser.isSet(p.Base))
        return Cli::tr("--base is required");
    PublishOptions options;
    options.Command = command;
    options.BaseUrl = CheckedMirrorBase(p.Parser.value(p.Base));
    if (options.BaseUrl.isEmpty())
        return Cli::tr("--base must be an http or https address without a query, white "
                       "space, '|', ';' or '\"'");
    const QFileInfo folder(positional.first());
    if (!folder.isDir())
        return Cli::tr("%1 is not a folder").arg(QDir::toNativeSeparators(positional.first()));
    options.Root = QDir(folder.absoluteFilePath()).absolutePath();
    options.Recursive = p.Parser.isSet(p.Recursive);
    options.Indexes = !p.Parser.isSet(p.NoIndexes);
    if (p.Parser.isSet(p.OutFile))
        options.OutPath = QFileInfo(p.Parser.value(p.OutFile)).absoluteFilePath();
    options.KeyFile = p.Parser.value(p.Sign);
    if (!options.KeyFile.isEmpty() && options.OutPath.isEmpty())
        return Cli::tr("--sign needs --out: the signature is written beside the list");
    if (p.Parser.isSet(p.ValidDays)) {
        bool ok = false;
        const int days = p.Parser.value(p.ValidDays).toInt(&ok);
        if (!ok || days < 1 || days > 3650)
            return Cli::tr("--valid-days wants a whole number of days from 1 to 3650");
        if (options.KeyFile.isEmpty())
            return Cli::tr("--valid-days goes with --sign");
        options.ValidDays = days;
    }
    if (p.Parser.isSet(p.Serial)) {
        bool ok = false;
        const quint64 serial = p.Parser.value(p.Serial).toULongLong(&ok);
        if (!ok || serial < 1 || serial > MaxListSerial)
            return Cli::tr("--serial wants a whole number from 1 to %1").arg(MaxListSerial);
        if (options.KeyFile.isEmpty())
            return Cli::tr("--serial goes with --sign");
        options.Serial = serial;
    }
    options.Product = options.BaseUrl;
    if (p.Parser.isSet(p.Product)) {
        options.Product = p.Parser.value(p.Product);
        if (!IsValidProduct(options.Product))
            return Cli::tr("--product wants a name of 1 to 200 characters, on one line");
        if (options.KeyFile.isEmpty())
            return Cli::tr("--product goes with --sign");
    }
    for (const QString& mirror : p.Parser.values(p.Mirror)) {
        const QString checked = CheckedMirrorBase(mirror);
        if (checked.isEmpty())
            return Cli::tr("--mirror must be an http or https address without a query, white "
                           "space, '|', ';' or '\"': %1")
                .arg(mirror);
        if (checked != options.BaseUrl && !options.Mirrors.contains(checked))
            options.Mirrors.append(checked);
    }
    if (p.Parser.isSet(p.Mirror) && options.OutPath.isEmpty())
        return Cli::tr("--mirror needs --out: the mirrors are written beside the list");
    if (p.Parser.isSet(p.MaxConnections)) {
        bool ok = false;
        const int n = p.Parser.value(p.MaxConnections).toInt(&ok);
        if (!ok || n < 1 || n > MostPublisherConnections)
            return Cli::tr("--max-connections wants a whole number from 1 to 16");
        if (options.OutPath.isEmpty())
            return Cli::tr("--max-connections needs --out: the cap is written beside the list");
        options.MaxConnections = n;
    }
    return options;
}

// The files to publish, sorted by their path below the folder, with their URLs; what
// cannot be published at all into `unlisted`.
std::vector<Candidate> FindFiles(const PublishOptions& options, std::vector<Unlisted>& unlisted) {
    std::vector<Candidate> found;
    Collect(QDir(options.Root), options.Root, options.Recursive, options.OutPath, found, unlisted);
    std::sort(found.begin(), found.end(),
              [](const Candidate& a, const Candidate& b) { return a.Relative < b.Relative; });
    for (Candidate& c : found) {
        c.Url = UrlFor(options.BaseUrl, c.Relative);
        c.SavedAs = SavedFileName(c.Url, &c.Fault).value_or(LastUrlSegment(c.Url));
        // The list is for players on every system, whichever this one is.
        if (c.Fault == NameFault::None)
            c.Fault = CheckFileName(c.SavedAs, NameRules::Portable);
    }
    return found;
}

// The files whose names the downloaders save as they are; the others are reported.
// `leftOut` is set when one is left out.
std::vector<Candidate*> LeaveOutRefusedNames(std::vector<Candidate>& found, bool& leftOut) {
    std::vector<Candidate*> kept;
    for (Candidate& c : found) {
        const QString name = QFileInfo(c.Relative).fileName();
        QString why;
        if (c.Fault != NameFault::None)
            why = DescribeNameFault(c.Fault);
        else if (IsProgramName(c.SavedAs))
            why = Cli::tr("the name of the downloaders themselves");
        else if (name.contains(QChar::ReplacementCharacter) || c.SavedAs != name)
            // The folder's own bytes are not UTF-8: no URL brings this name back.
            why = Cli::tr("a name that is not UTF-8");
        if (!why.isEmpty()) {
            Err(Cli::tr("left out: %1: the downloaders refuse to save it (%2)\n")
                    .arg(EscapeControls(c.Relative), why));
            leftOut = true;
            continue;
        }
        kept.push_back(&c);
    }
    return kept;
}

// The files no other file would be saved over on any system (names that differ only in
// case are one file on Windows); the others are reported. `leftOut` is set
// when one is left out.
std::vector<Candidate*> LeaveOutSharedNames(const std::vector<Candidate*>& kept, bool& leftOut) {
    std::map<QString, std::vector<Candidate*>> byName;
    for (Candidate* c : kept)
        byName[PortableFoldedName(c->SavedAs)].push_back(c);
    std::vector<Candidate*> listed;
    for (Candidate* c : kept) {
        const auto& same = byName[PortableFoldedName(c->SavedAs)];
        if (same.size() > 1) {
            QStringList others;
            for (const Candidate* o : same)
                if (o != c)
                    others.append(EscapeControls(o->Relative));
            Err(Cli::tr("left out: %1: saved as %2, like %3\n")
                    .arg(EscapeControls(c->Relative), EscapeControls(c->SavedAs),
                         others.join(QStringLiteral(", "))));
            leftOut = true;
            continue;
        }
        listed.push_back(c);
    }
    return listed;
}

// The list's entries, "URL;md5", of the files that could be read. `leftOut` is set when
// one could not.
QStringList ListEntries(const std::vector<Candidate*>& listed, bool& leftOut) {
    QStringList entries;
    for (Candidate* c : listed) {
        if (!c->MD5) {
            Err(Cli::tr("left out: %1: cannot be read\n").arg(EscapeControls(c->Relative)));
            leftOut = true;
            continue;
        }
        QString entry = c->Url + QLatin1Char(';') + *c->MD5;
        if (entry.size() > MaxListEntryChars) {
            Err(Cli::tr("left out: %1: its entry is longer than %2 characters, which the "
                        "downloaders refuse\n")
                    .arg(EscapeControls(c->Relative))
                    .arg(MaxListEntryChars));
            leftOut = true;
            continue;
        }
        entries.append(std::move(entry));
        c->Listed = true;
    }
    return entries;
}

// Whether the downloaders take a list of `entries` written as `text`; false after saying
// why: a list over their limit would be written for nobody.
bool WithinListLimits(const QStringList& entries, const QByteArray& text, const QString& command) {
    const ListLimits limits = ConfiguredListLimits();
    if (text.size() <= limits.Bytes && entries.size() <= limits.Entries)
        return true;
    Err(Cli::tr("%1: the list would be %2 with %n entries, more than a downloader takes (%3 "
                "or %4 entries at most); nothing written: publish the files as several "
                "lists\n",
                nullptr, int(entries.size()))
            .arg(command, FormatBytes(text.size()), FormatBytes(limits.Bytes))
            .arg(limits.Entries));
    return false;
}

// The manifest's entries of the listed files' indexes, said on standard error: each index
// that could not be written (`leftOut` is set: an update of that file would fetch it
// whole), each old one removed, and what the indexes take.
std::vector<IndexManifestEntry> IndexEntries(const std::vector<Candidate*>& listed, bool& leftOut) {
    std::vector<IndexManifestEntry> indexes;
    qint64 indexBytes = 0;
    qint64 fileBytes = 0;
    for (const Candidate* c : listed) {
        if (c->OldIndexRemoved)
            Err(Cli::tr("removed the old index of %1: it is smaller than 1 MiB now\n")
                    .arg(EscapeControls(c->Relative)));
        if (!c->Listed)
            continue;
        if (!c->IndexProblem.isEmpty()) {
            Err(Cli::tr("no index for %1: cannot write %2: %3\n")
                    .arg(EscapeControls(c->Relative),
                         EscapeControls(c->Relative) + QLatin1String(IndexSuffix),
                         c->IndexProblem));
            leftOut = true;
            continue;
        }
        if (c->IndexDigest.isEmpty())
            continue;
        indexes.push_back({c->Url, c->IndexDigest, c->IndexHeadSize});
        indexBytes += c->IndexBytes;
        fileBytes += c->Size;
    }
    if (!indexes.empty())
        Err(Cli::tr("indexes: %1 files, %2 for %3 (%4 %)\n")
                .arg(indexes.size())
                .arg(FormatBytes(indexBytes), FormatBytes(fileBytes))
                .arg(100.0 * double(indexBytes) / double(std::max<qint64>(fileBytes, 1)), 0, 'f',
                     3));
    return indexes;
}

// Writes `bytes` to `path` whole or not at all: the old file stays until the new one is
// complete. False after saying why.
bool WriteWhole(const QString& path, const QByteArray& bytes, const QString& command) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) < 0 || !file.commit()) {
        Err(Cli::tr("%1: cannot write %2: %3\n")
                .arg(command, QDir::toNativeSeparators(path), file.errorString()));
        return false;
    }
    return true;
}

// The serial to sign with: --serial, else one more than the signature already at `sigPath`
// claims (1 when there is none). Empty, after saying why, when that file is there but
// cannot be read: starting again from 1 would make every downloader refuse the list.
std::optional<quint64> NextSerial(const PublishOptions& options, const QString& sigPath) {
    if (options.Serial)
        return options.Serial;
    QFile old(sigPath);
    if (!old.exists())
        return 1;
    const auto claimed =
        old.open(QIODevice::ReadOnly) ? ClaimedSerial(old.read(64 * 1024)) : std::nullopt;
    if (!claimed) {
        Err(Cli::tr("%1: %2 is not a signature file; give --serial N to sign anyway\n")
                .arg(options.Command, QDir::toNativeSeparators(sigPath)));
        return std::nullopt;
    }
    if (claimed->Serial >= MaxListSerial) {
        Err(Cli::tr("%1: the serial of %2 is the last there is\n")
                .arg(options.Command, QDir::toNativeSeparators(sigPath)));
        return std::nullopt;
    }
    return claimed->Serial + 1;
}

// Removes the file at `path` that an earlier publish wrote and this one does not; false
// (after saying why) when it cannot be removed.
bool RemoveOld(const QString& path, const QString& what, const PublishOptions& options) {
    QFile old(path);
    if (!old.exists())
        return true;
    if (!old.remove()) {
        Err(Cli::tr("%1: cannot remove the old %2 %3: %4\n")
                .arg(options.Command, what, QDir::toNativeSeparators(path), old.errorString()));
        return false;
    }
    Err(Cli::tr("removed the old %1 %2\n").arg(what, QDir::toNativeSeparators(path)));
    return true;
}

// The index manifest beside --out, naming each listed file's index, and its digest for the
// mirrors file (empty: no index, and an old manifest is removed). False (after saying
// why) when it cannot be written or removed.
bool WriteIndexes(const std::vector<IndexManifestEntry>& indexes, const PublishOptions& options,
                  QByteArray& digest) {
    const QString path = options.OutPath + QStringLiteral(".indexes");
    if (indexes.empty())
        return RemoveOld(path, Cli::tr("index manifest"), options);
    const QByteArray text = WriteIndexManifest(indexes);
    if (!WriteWhole(path, text, options.Command))
        return false;
    digest = IndexManifestDigest(text);
    return true;
}

// The mirrors file beside --out, with the digest a signature covers; without --mirror,
// --max-connections and indexes an old one is removed, so no downloader fails over to
// servers the publisher dropped. False (after saying why) when it cannot be written or
// removed.
bool WriteMirrors(const PublishOptions& options, const QByteArray& indexesDigest,
                  QByteArray& digest) {
    const QString path = options.OutPath + QStringLiteral(".mirrors");
    if (options.Mirrors.isEmpty() && !options.MaxConnections && indexesDigest.isEmpty()) {
        if (!QFileInfo::exists(path))
            return true;
        QFile old(path);
        if (!old.remove()) {
            Err(Cli::tr("%1: cannot remove the old mirrors file %2: %3\n")
                    .arg(options.Command, QDir::toNativeSeparators(path), old.errorString()));
            return false;
        }
        Err(Cli::tr("removed the old mirrors file %1 (no --mirror given)\n")
                .arg(QDir::toNativeSeparators(path)));
        return true;
    }
    const QByteArray text =
        WriteMirrorsFile({options.BaseUrl, options.Mirrors, options.MaxConnections, indexesDigest});
    if (!WriteWhole(path, text, options.Command))
        return false;
    digest = MirrorsFileDigest(text);
    if (!options.Mirrors.isEmpty())
        Err(Cli::tr("mirrors of %1: %2\n")
                .arg(options.BaseUrl, options.Mirrors.join(QStringLiteral(", "))));
    if (options.MaxConnections)
        Err(Cli::tr("at most %1 connections for one file from %2\n")
                .arg(*options.MaxConnections)
                .arg(options.BaseUrl));
    return true;
}

// The list to standard output or --out, with its signature beside it when `key` is
// given; false (after saying why) when it cannot be written.
bool WriteList(const QStringList& entries, const std::vector<IndexManifestEntry>& indexes,
               const PublishOptions& options, const std::optional<KeyPair>& key) {
    const QByteArray text = (entries.join(QLatin1Char('|')) + QLatin1Char('\n')).toUtf8();
    if (!WithinListLimits(entries, text, options.Command))
        return false;
    if (options.OutPath.isEmpty()) {
        Out(QString::fromUtf8(text));
        return true;
    }
    // What is covered before what covers it: the indexes (beside the files already), their
    // manifest, the mirrors file naming its digest, the signature, the list.
    QByteArray indexesDigest;
    if (!WriteIndexes(indexes, options, indexesDigest))
        return false;
    QByteArray mirrorsDigest;
    if (!WriteMirrors(options, indexesDigest, mirrorsDigest))
        return false;
    if (!key)
        return WriteWhole(options.OutPath, text, options.Command);
    std::optional<QDateTime> expires;
    if (options.ValidDays)
        expires = QDateTime::currentDateTimeUtc().addDays(*options.ValidDays);
    const QString sigPath = options.OutPath + QStringLiteral(".sig");
    const std::optional<quint64> serial = NextSerial(options, sigPath);
    if (!serial)
        return false;
    // The signature first: each file is whole, and the two disagree only for the instant
    // between the renames (a downloader then refuses, and is right on the next try).
    if (!WriteWhole(
            sigPath,
            SignList(text, *key, expires, ListSerial{*serial, options.Product}, mirrorsDigest),
            options.Command) ||
        !WriteWhole(options.OutPath, text, options.Command))
        return false;
    Err(Cli::tr("signed with key %1, %2, serial %3 of %4\n")
            .arg(KeyIdOf(key->Public),
                 expires ? Cli::tr("expires %1").arg(expires->toString(Qt::ISODate))
                         : Cli::tr("never expires"))
            .arg(*serial)
            .arg(options.Product));
    return true;
}

// The secret key of --sign; empty when none is asked for. False (after saying why) when
// it cannot be read.
bool ReadSigningKey(const PublishOptions& options, std::optional<KeyPair>& key) {
    if (options.KeyFile.isEmpty())
        return true;
    QString error;
    key = ReadSecretKeyFile(options.KeyFile, &error);
    if (!key)
        Err(Cli::tr("%1: cannot use %2: %3\n")
                .arg(options.Command, QDir::toNativeSeparators(options.KeyFile), error));
    return key.has_value();
}

} // namespace

int RunPublish(const QStringList& arguments) {
    PublishParser parser;
    if (const auto code = ParseCommand(parser.Parser, arguments))
        return *code;
    const auto read = ReadOptions(parser, arguments.value(0));
    if (const QString* wrong = std::get_if<QString>(&read))
        return UsageError(arguments.value(0), *wrong);
    const PublishOptions& options = std::get<PublishOptions>(read);
    std::optional<KeyPair> key;
    if (!ReadSigningKey(options, key))
        return ExitFailure;

    std::vector<Unlisted> unlisted;
    std::vector<Candidate> found = FindFiles(options, unlisted);
    bool leftOut = !unlisted.empty();
    std::sort(unlisted.begin(), unlisted.end(),
              [](const Unlisted& a, const Unlisted& b) { return a.Relative < b.Relative; });
    for (const Unlisted& u : unlisted)
        Err(Cli::tr("left out: %1: %2\n").arg(EscapeControls(u.Relative), u.Why));
    const std::vector<Candidate*> listed =
        LeaveOutSharedNames(LeaveOutRefusedNames(found, leftOut), leftOut);
    ComputeDigests(listed, options.Indexes);
    const QStringList entries = ListEntries(listed, leftOut);
    const std::vector<IndexManifestEntry> indexes = IndexEntries(listed, leftOut);
    if (entries.isEmpty()) {
        Err(Cli::tr("%1: no file to list in %2\n")
                .arg(options.Command, QDir::toNativeSeparators(options.Root)));
        return ExitFailure;
    }
    if (!WriteList(entries, indexes, options, key))
        return ExitFailure;
    Err(Cli::tr("files listed: %1\n").arg(entries.size()));
    return leftOut ? ExitFailure : ExitOk;
}

} // namespace vorn::cli
