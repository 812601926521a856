/*
 * Turns index manifest entries into text and back, and gives the digest that ties that text to the
 * mirrors file. A prefix test can tell a manifest from some other answer before the parser reads
 * it strictly: one bad index line or one repeated URL rejects the whole text, while lines with
 * other names are skipped. No state is kept between calls.
 */
#include "uIndexManifest.h"

#include "uChunkIndex.h"
#include "uMirrors.h"

#include <QList>

#include <algorithm>
#include <set>

namespace vorn {
namespace {

constexpr char ManifestTag[] = "vorn-indexes 1";

bool IsHexDigest(const QByteArray& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

} // namespace

QString IndexUrlFor(const QString& fileUrl) {
    return fileUrl + QLatin1String(IndexSuffix);
}

bool LooksLikeIndexManifest(const QByteArray& text) {
    // Chopping 2 characters leaves "vorn-indexes" without its number, so a text with another
    // number still passes here and is refused by ParseIndexManifest with a reason.
    return text.trimmed().startsWith(QByteArray(ManifestTag).chopped(2));
}

QByteArray WriteIndexManifest(const std::vector<IndexManifestEntry>& entries) {
    QByteArray text = QByteArray(ManifestTag) + "\n";
    for (const IndexManifestEntry& e : entries)
        text += "index: " + e.HeadDigest + ' ' + QByteArray::number(e.HeadSize) + ' ' +
                e.FileUrl.toUtf8() + "\n";
    return text;
}

std::optional<std::vector<IndexManifestEntry>> ParseIndexManifest(const QByteArray& text,
                                                                  QString* why) {
    auto fail = [why](const QString& reason) {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    QList<QByteArray> lines = text.split('\n');
    for (QByteArray& line : lines)
        line = line.trimmed();
    if (lines.isEmpty() || lines.front() != ManifestTag)
        return fail(QStringLiteral("the first line is not \"%1\"").arg(QLatin1String(ManifestTag)));
    std::vector<IndexManifestEntry> entries;
    std::set<QString> urls;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (!lines[i].startsWith("index: "))
            continue; // blank, or a setting of a later version
        const QList<QByteArray> fields = lines[i].mid(7).split(' ');
        bool sized = false;
        // The split is at each single space, so a doubled space or a space inside the URL gives
        // more than three fields and the line is refused. The count is tested first, as fields[1]
        // need not exist.
        const qint64 size = fields.size() == 3 ? fields[1].toLongLong(&sized) : 0;
        if (fields.size() != 3 || !IsHexDigest(fields[0]) || !sized || size < IndexHeaderSize ||
            fields[2].isEmpty())
            return fail(QStringLiteral("line %1 is not \"index: DIGEST SIZE URL\"").arg(i + 1));
        IndexManifestEntry e{QString::fromUtf8(fields[2]), fields[0], size};
        if (!urls.insert(e.FileUrl).second)
            return fail(QStringLiteral("line %1: a second index of %2").arg(i + 1).arg(e.FileUrl));
        entries.push_back(std::move(e));
    }
    return entries;
}

QByteArray IndexManifestDigest(const QByteArray& text) {
    return MirrorsFileDigest(text);
}

} // namespace vorn
