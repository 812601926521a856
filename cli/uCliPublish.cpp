#include "uCliPublish.h"

#include "MD5.h"
#include "uCliCommon.h"
#include "uDFile.h"
#include "uPlayerWords.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace vorn::cli {
namespace {

struct Candidate {
    QString Relative; // path below DIR, with "/" between folders
    QString Path;     // absolute
    qint64 Size = 0;
    QString Url;
    QString SavedAs; // the URL's last segment: the name the downloaders save it under
    std::optional<QString> MD5;
};

void Collect(const QDir& root, const QString& folder, bool recursive, const QString& skip,
             std::vector<Candidate>& out) {
    // Hidden files and folders are left out, and linked folders are not followed (a link
    // to a parent would never end).
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& info : entries) {
        if (info.isDir()) {
            if (recursive && !info.isSymLink())
                Collect(root, info.filePath(), recursive, skip, out);
            continue;
        }
        if (info.absoluteFilePath() == skip)
            continue;
        Candidate c;
        c.Path = info.absoluteFilePath();
        c.Relative = root.relativeFilePath(c.Path);
        c.Size = info.size();
        out.push_back(std::move(c));
    }
}

// "https://cdn.example.com/game" and "a b/c.pak" give
// "https://cdn.example.com/game/a%20b/c.pak".
QString UrlFor(const QString& base, const QString& relative) {
    QStringList segments;
    for (const QString& segment : relative.split(QLatin1Char('/')))
        segments.append(QString::fromLatin1(QUrl::toPercentEncoding(segment)));
    return base + QLatin1Char('/') + segments.join(QLatin1Char('/'));
}

// The base of the URLs: an http or https address without a query, and without the
// characters that separate the list's entries and fields. Empty when it is not one.
QString CheckedBase(QString base) {
    base = base.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    for (const QChar c : base)
        if (c.unicode() <= 32 || c == QLatin1Char('|') || c == QLatin1Char(';') ||
            c == QLatin1Char('"') || c == QLatin1Char('?') || c == QLatin1Char('#'))
            return QString();
    const QUrl url(base, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QString();
    return base;
}

// The digests of `items`, several files at once; progress on standard error when it
// is a terminal.
void ComputeDigests(std::vector<Candidate*>& items) {
    std::atomic<std::size_t> next{0};
    std::atomic<int> done{0};
    std::atomic<qint64> bytesDone{0};
    auto work = [&] {
        for (std::size_t i = next++; i < items.size(); i = next++) {
            std::optional<QString> hex = MD5HexOfFile(items[i]->Path);
            // The list wants lower-case digits; the downloaders compare with those.
            if (hex)
                *hex = hex->toLower();
            items[i]->MD5 = std::move(hex);
            bytesDone += items[i]->Size;
            ++done;
        }
    };
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    const unsigned count = std::min<unsigned>({4u, hardware, unsigned(items.size())});
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < count; ++i) {
        try {
            workers.emplace_back(work);
        } catch (const std::system_error&) {
            break; // fewer workers; this thread takes part below if there are none
        }
    }
    if (workers.empty())
        work();

    qint64 total = 0;
    for (const Candidate* c : items)
        total += c->Size;
    const bool showProgress = IsTerminal(STDERR_FILENO);
    while (showProgress && done < int(items.size())) {
        Err(QStringLiteral("\rhashing %1/%2 files, %3 of %4\x1b[K")
                .arg(done.load())
                .arg(items.size())
                .arg(FormatBytes(bytesDone), FormatBytes(total)));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (std::thread& t : workers)
        t.join();
    if (showProgress)
        Err(QStringLiteral("\rhashed %1 files, %2\x1b[K\n")
                .arg(items.size())
                .arg(FormatBytes(total)));
}

} // namespace

int RunPublish(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Writes the list page for the files of DIR: \"URL;md5|URL;md5...\", each URL being the "
        "base, \"/\" and the file's path below DIR. Files are listed in sorted order; hidden "
        "files are left out. The downloaders save every file by its URL's last segment into "
        "one folder, so a name they would refuse, or two files of one name, are reported and "
        "left out.\nExit codes: 0 every file listed, 1 a file was left out (the others are "
        "still listed) or nothing could be listed, 2 usage error."));
    parser.addPositionalArgument(QStringLiteral("DIR"), QStringLiteral("Folder to publish."));
    const QCommandLineOption base(
        QStringLiteral("base"),
        QStringLiteral("Address the files are served from, e.g. https://cdn.example.com/game."),
        QStringLiteral("URL"));
    const QCommandLineOption recursive(QStringLiteral("recursive"),
                                       QStringLiteral("List the files of the subfolders too."));
    const QCommandLineOption out(QStringLiteral("out"),
                                 QStringLiteral("Write the list here instead of standard output."),
                                 QStringLiteral("FILE"));
    parser.addOptions({base, recursive, out});
    if (const auto code = ParseCommand(parser, arguments))
        return *code;
    const QString name = arguments.value(0);
    auto usage = [&](const QString& what) { return UsageError(name, what); };
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1)
        return usage(QStringLiteral("name one folder to publish"));
    if (!parser.isSet(base))
        return usage(QStringLiteral("--base is required"));
    const QString baseUrl = CheckedBase(parser.value(base));
    if (baseUrl.isEmpty())
        return usage(QStringLiteral("--base must be an http or https address without a query, "
                                    "white space, '|', ';' or '\"'"));
    const QFileInfo folder(positional.first());
    if (!folder.isDir())
        return usage(QStringLiteral("%1 is not a folder").arg(positional.first()));

    const QDir root(folder.absoluteFilePath());
    const QString outPath =
        parser.isSet(out) ? QFileInfo(parser.value(out)).absoluteFilePath() : QString();
    std::vector<Candidate> found;
    Collect(root, root.absolutePath(), parser.isSet(recursive), outPath, found);
    std::sort(found.begin(), found.end(),
              [](const Candidate& a, const Candidate& b) { return a.Relative < b.Relative; });

    // Names the downloaders refuse, then names that two files would share.
    bool leftOut = false;
    std::vector<Candidate*> kept;
    for (Candidate& c : found) {
        c.Url = UrlFor(baseUrl, c.Relative);
        c.SavedAs = c.Url.mid(c.Url.lastIndexOf(QLatin1Char('/')) + 1);
        DFile probe;
        probe.InitializeAll(0, c.Url, QString());
        if (!probe.HasSafeFileName() || IsProgramName(c.SavedAs)) {
            Err(QStringLiteral("left out: %1: the downloaders refuse to save a file named %2 "
                               "(their settings file, the program itself, or not a plain "
                               "name)\n")
                    .arg(c.Relative, c.SavedAs));
            leftOut = true;
            continue;
        }
        kept.push_back(&c);
    }
    std::map<QString, std::vector<Candidate*>> byName;
    for (Candidate* c : kept)
        byName[FileNameCase() == Qt::CaseInsensitive ? c->SavedAs.toLower() : c->SavedAs].push_back(
            c);
    std::vector<Candidate*> listed;
    for (Candidate* c : kept) {
        const auto& same =
            byName[FileNameCase() == Qt::CaseInsensitive ? c->SavedAs.toLower() : c->SavedAs];
        if (same.size() > 1) {
            QStringList others;
            for (const Candidate* o : same)
                if (o != c)
                    others.append(o->Relative);
            Err(QStringLiteral("left out: %1: saved as %2, like %3\n")
                    .arg(c->Relative, c->SavedAs, others.join(QStringLiteral(", "))));
            leftOut = true;
            continue;
        }
        if (c->SavedAs != QFileInfo(c->Relative).fileName())
            Err(QStringLiteral("note: %1 is saved by the downloaders as %2\n")
                    .arg(c->Relative, c->SavedAs));
        listed.push_back(c);
    }

    ComputeDigests(listed);
    QStringList entries;
    for (const Candidate* c : listed) {
        if (!c->MD5) {
            Err(QStringLiteral("left out: %1: cannot be read\n").arg(c->Relative));
            leftOut = true;
            continue;
        }
        entries.append(c->Url + QLatin1Char(';') + *c->MD5);
    }
    if (entries.isEmpty()) {
        Err(QStringLiteral("%1: no file to list in %2\n").arg(name, root.absolutePath()));
        return ExitFailure;
    }
    const QString text = entries.join(QLatin1Char('|')) + QLatin1Char('\n');
    if (outPath.isEmpty()) {
        Out(text);
    } else {
        // The old list stays whole until the new one is complete.
        QSaveFile file(outPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
            Err(QStringLiteral("%1: cannot write %2: %3\n").arg(name, outPath, file.errorString()));
            return ExitFailure;
        }
    }
    Err(QStringLiteral("files listed: %1\n").arg(entries.size()));
    return leftOut ? ExitFailure : ExitOk;
}

} // namespace vorn::cli
