#include "uDigestMemory.h"

#include "uUserRecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace vorn {
namespace {

constexpr char RecordTag[] = "vorn-digests 1";

QString Native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

std::optional<qint64> Signed(const QByteArray& field) {
    bool ok = false;
    const qint64 value = field.toLongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

std::optional<quint64> Unsigned(const QByteArray& field) {
    bool ok = false;
    const quint64 value = field.toULongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

std::optional<std::pair<QString, KeptDigest>> ParseLine(const QByteArray& line) {
    const QList<QByteArray> f = line.split(' ');
    if (f.size() != 7 || f[0].size() != 32)
        return std::nullopt;
    const QByteArray digest = QByteArray::fromHex(f[0]);
    const auto size = Signed(f[1]);
    const auto modified = Signed(f[2]);
    const auto changed = Signed(f[3]);
    const auto device = Unsigned(f[4]);
    const auto inode = Unsigned(f[5]);
    const QString path = QString::fromUtf8(QByteArray::fromPercentEncoding(f[6]));
    // fromHex skips what is not a digit: a digest of 16 bytes from 32 characters is whole.
    if (digest.size() != 16 || !size || *size < 0 || !modified || !changed || !device || !inode ||
        path.isEmpty() || QDir::isRelativePath(path))
        return std::nullopt;
    KeptDigest kept;
    std::copy(digest.begin(), digest.end(), kept.Digest.begin());
    kept.Identity = {*device, *inode, *size, *modified, *changed, 1};
    return std::pair{path, kept};
}

// Writes the record a block at a time: a game's many files would make one text of
// tens of megabytes beside the records themselves.
bool WriteRecord(QIODevice& out, const DigestMemory& files) {
    constexpr qsizetype Block = 64 * 1024;
    QByteArray text = QByteArray(RecordTag) + '\n';
    for (const auto& [path, kept] : files) {
        const FileIdentity& id = kept.Identity;
        text += QByteArray::fromRawData(reinterpret_cast<const char*>(kept.Digest.data()),
                                        qsizetype(kept.Digest.size()))
                    .toHex() +
                ' ' + QByteArray::number(id.Size) + ' ' + QByteArray::number(id.ModifiedNs) + ' ' +
                QByteArray::number(id.ChangedNs) + ' ' + QByteArray::number(id.Device) + ' ' +
                QByteArray::number(id.Inode) + ' ' + path.toUtf8().toPercentEncoding("/") + '\n';
        if (text.size() >= Block) {
            if (out.write(text) != text.size())
                return false;
            text.clear();
        }
    }
    return out.write(text) == text.size();
}

DigestMemoryRead ReadUnlocked(const QString& path) {
    DigestMemoryRead read;
    QFile file(path);
    if (!file.exists())
        return read;
    if (!file.open(QIODevice::ReadOnly)) {
        read.Problem = QStringLiteral("cannot read %1: %2").arg(Native(path), file.errorString());
        return read;
    }
    // Line by line: a game's record is read without a copy of it whole.
    QByteArray line = file.readLine();
    if (line.chopped(line.endsWith('\n') ? 1 : 0) != RecordTag) {
        read.Problem =
            QStringLiteral("%1 is damaged: it is not a record of digests").arg(Native(path));
        return read;
    }
    // A last line without its line break was cut short.
    int skipped = 0;
    while (!(line = file.readLine()).isEmpty()) {
        const bool whole = line.endsWith('\n');
        const auto entry = whole ? ParseLine(line.chopped(1)) : std::nullopt;
        if (entry)
            read.Files.insert(*entry);
        else
            ++skipped;
    }
    if (skipped > 0)
        read.Problem = QStringLiteral("%1 is damaged: %2 of its lines were ignored")
                           .arg(Native(path))
                           .arg(skipped);
    return read;
}

} // namespace

QString DefaultDigestMemoryPath() {
    return UserRecordPath(QStringLiteral("digests"));
}

DigestMemoryRead ReadDigestMemory(const QString& path) {
    // Under the lock too: on Windows a reader's open file would make a writer's rename fail.
    if (!QFileInfo::exists(path))
        return {};
    const RecordLock lock(path);
    if (!lock.Error().isEmpty())
        return {{}, lock.Error()};
    return ReadUnlocked(path);
}

bool UpdateDigestMemory(const QString& path, const std::vector<DigestMemoryChange>& changes,
                        QString* error) {
    const RecordLock lock(path);
    if (!lock.Error().isEmpty()) {
        if (error)
            *error = lock.Error();
        return false;
    }
    DigestMemory files = ReadUnlocked(path).Files; // what does not parse is dropped
    // Whether the record changes: told as it goes, so the record is not held twice.
    bool changed = false;
    for (const DigestMemoryChange& change : changes) {
        if (change.Kept) {
            const auto [it, added] = files.try_emplace(change.Path, *change.Kept);
            if (!added && !(it->second == *change.Kept)) {
                it->second = *change.Kept;
                changed = true;
            }
            changed = changed || added;
        } else {
            changed = files.erase(change.Path) > 0 || changed;
        }
    }
    // A file that is gone needs no memory: the record stays as small as the games kept.
    changed = std::erase_if(
                  files, [](const auto& entry) { return !QFileInfo::exists(entry.first); }) > 0 ||
              changed;
    if (!changed && (QFileInfo::exists(path) || files.empty()))
        return true;
    // QSaveFile writes a temporary file beside it, flushes it and renames it over the old
    // one: a crash leaves the old record or the new, never half of one.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !WriteRecord(file, files) || !file.commit()) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(Native(path), file.errorString());
        return false;
    }
    return true;
}

} // namespace vorn
