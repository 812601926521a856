/*
 * Reads and writes the text naming a list's base address, its mirrors, a connection cap and an
 * index digest, and maps a file's URL from the base to another server. Base and mirror lines go
 * through CheckedMirrorBase when read, and UrlOnServer relies on the form it yields, with no slash
 * at the end. The writer does not check its input, so a MirrorSet must hold checked values before
 * it is written.
 */
#include "uMirrors.h"

#include "uAnswerHeaders.h"

#include <QList>
#include <QUrl>

#include <algorithm>

#include <sodium.h>

namespace vorn {
namespace {

constexpr char MirrorsTag[] = "vorn-mirrors 1";

} // namespace

QString CheckedMirrorBase(const QString& url) {
    QString base = url.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // Control characters and blanks up to code 32 are refused along with the separators, so a base
    // cannot carry a line break into the mirrors file.
    for (const QChar c : base)
        if (c.unicode() <= 32 || c == QLatin1Char('|') || c == QLatin1Char(';') ||
            c == QLatin1Char('"') || c == QLatin1Char('?') || c == QLatin1Char('#'))
            return QString();
    const QUrl parsed(base, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || parsed.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QString();
    // The text itself is returned, not a form rebuilt from the QUrl: UrlOnServer compares it
    // character by character with the list's URLs.
    return base;
}

bool LooksLikeMirrorsFile(const QByteArray& text) {
    return text.trimmed().startsWith(QByteArray(MirrorsTag).chopped(2));
}

QByteArray WriteMirrorsFile(const MirrorSet& set) {
    QByteArray text = QByteArray(MirrorsTag) + "\nbase: " + set.Base.toUtf8() + "\n";
    for (const QString& mirror : set.Mirrors)
        text += "mirror: " + mirror.toUtf8() + "\n";
    if (set.MaxConnections)
        text += "max-connections: " + QByteArray::number(*set.MaxConnections) + "\n";
    if (!set.IndexesDigest.isEmpty())
        text += "indexes: " + set.IndexesDigest + "\n";
    return text;
}

std::optional<MirrorSet> ParseMirrorsFile(const QByteArray& text, QString* why) {
    auto fail = [why](const QString& reason) {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    QList<QByteArray> lines = text.split('\n');
    for (QByteArray& line : lines)
        line = line.trimmed(); // CRLF and stray blanks are the editor's, not the publisher's
    if (lines.isEmpty() || lines.front() != MirrorsTag)
        return fail(QStringLiteral("the first line is not \"%1\"").arg(QLatin1String(MirrorsTag)));
    MirrorSet set;
    QStringList mirrors;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(": ");
        if (colon <= 0)
            continue;
        const QByteArray name = lines[i].left(colon);
        const QString value = QString::fromUtf8(lines[i].mid(colon + 2));
        if (name == "max-connections") {
            const auto n = PlainNumber(lines[i].mid(colon + 2));
            if (!n || *n < 1 || set.MaxConnections)
                return fail(QStringLiteral("line %1: \"%2\" is not one number of connections")
                                .arg(i + 1)
                                .arg(value));
            // The minimum is taken in 64 bits before narrowing to int, so a huge number cannot
            // wrap: 40 becomes 16, 8 stays 8.
            set.MaxConnections = int(std::min<qint64>(*n, MostPublisherConnections));
            continue;
        }
        if (name == "indexes") {
            const QByteArray digest = lines[i].mid(colon + 2);
            const bool hex =
                digest.size() == 64 && std::all_of(digest.begin(), digest.end(), [](char c) {
                    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                });
            if (!hex || !set.IndexesDigest.isEmpty())
                return fail(QStringLiteral("line %1: \"%2\" is not one digest of indexes")
                                .arg(i + 1)
                                .arg(value));
            set.IndexesDigest = digest;
            continue;
        }
        if (name != "base" && name != "mirror")
            continue; // a setting of a later version
        const QString checked = CheckedMirrorBase(value);
        if (checked.isEmpty())
            return fail(QStringLiteral("line %1: \"%2\" is not an http or https address")
                            .arg(i + 1)
                            .arg(value));
        if (name == "base") {
            if (!set.Base.isEmpty())
                return fail(QStringLiteral("line %1: a second base").arg(i + 1));
            set.Base = checked;
        } else {
            mirrors.append(checked);
        }
    }
    if (set.Base.isEmpty())
        return fail(QStringLiteral("no base line"));
    // Done after the loop because a mirror line may precede the base line, and only now is the
    // base known to compare against. The first of equal mirrors keeps its place.
    for (const QString& mirror : mirrors)
        if (mirror != set.Base && !set.Mirrors.contains(mirror))
            set.Mirrors.append(mirror);
    return set;
}

QByteArray MirrorsFileDigest(const QByteArray& text) {
    // The hash covers the bytes as given, with no trimming: a change of line endings alone alters
    // the digest, though ParseMirrorsFile would read the same set.
    unsigned char hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(text.constData()),
                       quint64(text.size()));
    return QByteArray(reinterpret_cast<const char*>(hash), sizeof hash).toHex();
}

QString UrlOnServer(const QString& url, const QString& base, const QString& server) {
    // The added slash stops a match in the middle of a path segment: a base ending in "/files"
    // must not match a URL that goes on as "/files2/a".
    if (base.isEmpty() || !url.startsWith(base + QLatin1Char('/')))
        return QString();
    // The rest keeps its leading slash, so server must come without one at its end.
    return server + url.mid(base.size());
}

} // namespace vorn
