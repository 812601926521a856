/*
 * Decides whether a list may be used by comparing its serial and digest with those stored per key
 * and product, and keeps that store as a text file. Taking and forgetting follow one path: lock,
 * ReadUnlocked, change the records in memory, Write the whole file anew. JudgeSerial holds the
 * rule and touches no file. A default SerialOutcome means Taken, so an empty outcome returned here
 * is a yes, and a failed read must be returned before anything is judged.
 */
#include "uListSerials.h"

#include "uUserRecord.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace vorn {
namespace {

constexpr char RecordTag[] = "vorn-list-serials 1";

QByteArray DigestOf(const QByteArray& list) {
    return QCryptographicHash::hash(list, QCryptographicHash::Sha256);
}

QString Native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

SerialOutcome Failed(const QString& message) {
    return {SerialStatus::StateFailed, message};
}

std::optional<SerialRecord> ParseRecord(const QByteArray& line) {
    const QList<QByteArray> fields = line.split(' ');
    if (fields.size() != 4 || fields[0].size() != 16)
        return std::nullopt;
    bool ok = false;
    SerialRecord record;
    record.KeyId = QString::fromLatin1(fields[0]);
    record.Serial = fields[1].toULongLong(&ok);
    record.Digest = QByteArray::fromHex(fields[2]);
    record.Product = QString::fromUtf8(QByteArray::fromPercentEncoding(fields[3]));
    // fromHex skips characters that are not hex digits, so both lengths are checked: 64 characters
    // of which two are not hex would decode to 31 bytes.
    if (!ok || record.Serial < 1 || record.Serial > MaxListSerial || fields[2].size() != 64 ||
        record.Digest.size() != 32 || !IsValidProduct(record.Product))
        return std::nullopt;
    return record;
}

QByteArray Serialise(const std::vector<SerialRecord>& records) {
    QByteArray text = QByteArray(RecordTag) + '\n';
    // Percent-encoding keeps a space in the product from splitting the field: "My Game" is stored
    // as "My%20Game", and ParseRecord still finds four fields.
    for (const SerialRecord& r : records)
        text += r.KeyId.toLatin1() + ' ' + QByteArray::number(r.Serial) + ' ' + r.Digest.toHex() +
                ' ' + r.Product.toUtf8().toPercentEncoding() + '\n';
    return text;
}

SerialOutcome Write(const QString& path, const std::vector<SerialRecord>& records) {
    // QSaveFile writes a temporary file beside it, flushes it to the disk and renames it
    // over the old one: a crash leaves the old record or the new, never half of one.
    QSaveFile file(path);
    const QByteArray text = Serialise(records);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        return Failed(QStringLiteral("cannot write %1: %2").arg(Native(path), file.errorString()));
    return {};
}

} // namespace

QString DefaultListSerialsPath() {
    return UserRecordPath(QStringLiteral("list-serials"));
}

SerialOutcome JudgeSerial(const std::vector<SerialRecord>& taken, const QString& keyId,
                          const ListSerial& serial, const QByteArray& list) {
    if (serial.Serial == 0) {
        // A list without a serial could be any age: only a key that never had one may
        // still use such lists.
        const bool hadSerial = std::any_of(taken.begin(), taken.end(),
                                           [&](const SerialRecord& r) { return r.KeyId == keyId; });
        // The match is on the key alone, since a list without a serial names no product: one
        // serial taken for any product of the key is enough to refuse it.
        if (hadSerial)
            return {SerialStatus::Rollback,
                    QStringLiteral("the list has no serial, but key %1 signed lists with one")
                        .arg(keyId)};
        return {};
    }
    const auto it = std::find_if(taken.begin(), taken.end(), [&](const SerialRecord& r) {
        return r.KeyId == keyId && r.Product == serial.Product;
    });
    // With 7 on record, 8 passes here, 6 is refused below, and 7 goes on to the digest comparison.
    if (it == taken.end() || it->Serial < serial.Serial)
        return {};
    if (it->Serial > serial.Serial)
        return {SerialStatus::Rollback,
                QStringLiteral("the list's serial %1 is older than %2, taken before")
                    .arg(serial.Serial)
                    .arg(it->Serial)};
    if (it->Digest != DigestOf(list))
        return {SerialStatus::Rollback,
                QStringLiteral("the list's serial %1 was taken before with other contents")
                    .arg(serial.Serial)};
    return {};
}

namespace {

SerialRecords ReadUnlocked(const QString& path) {
    SerialRecords read;
    QFile file(path);
    if (!file.exists())
        return read;
    if (!file.open(QIODevice::ReadOnly)) {
        read.Outcome =
            Failed(QStringLiteral("cannot read %1: %2").arg(Native(path), file.errorString()));
        return read;
    }
    QByteArray text = file.readAll();
    // Serialise ends every line with a newline, so a file without one at its end was cut short,
    // and an empty file counts as damaged too. The last newline goes before the split, which would
    // otherwise yield an empty final line that ParseRecord rejects.
    const bool whole = text.endsWith('\n');
    text.chop(whole ? 1 : 0);
    const QList<QByteArray> lines = text.split('\n');
    if (!whole || lines.front() != RecordTag) {
        read.Outcome = Failed(QStringLiteral("%1 is damaged").arg(Native(path)));
        return read;
    }
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const auto record = ParseRecord(lines[i]);
        if (!record) {
            read.Outcome =
                Failed(QStringLiteral("%1 is damaged at line %2").arg(Native(path)).arg(i + 1));
            // Records read before the bad line are dropped, so a caller cannot judge by part of
            // the record.
            read.Records.clear();
            return read;
        }
        read.Records.push_back(*record);
    }
    return read;
}

} // namespace

SerialRecords ReadListSerials(const QString& path) {
    // Under the lock too: on Windows a reader's open file would make a writer's rename fail.
    if (!QFileInfo::exists(path))
        return {};
    const RecordLock lock(path);
    if (!lock.Error().isEmpty())
        return {Failed(lock.Error()), {}};
    return ReadUnlocked(path);
}

SerialOutcome TakeListSerial(const QString& path, const QString& keyId, const ListSerial& serial,
                             const QByteArray& list) {
    // A list without a serial is never recorded: with no record, nothing need be made.
    if (serial.Serial == 0 && !QFileInfo::exists(path))
        return {};
    // One lock spans the read, the judgement and the write. Were it released in between, two
    // processes could both read 5, one store 7 and the other then overwrite it with 6.
    const RecordLock lock(path);
    if (!lock.Error().isEmpty())
        return Failed(lock.Error());
    // ReadListSerials would ask for the lock already held here, hence the unlocked reader.
    SerialRecords read = ReadUnlocked(path);
    if (read.Outcome.Status != SerialStatus::Taken)
        return read.Outcome;
    const SerialOutcome judged = JudgeSerial(read.Records, keyId, serial, list);
    // A serial of 0 must not reach the file: ParseRecord refuses anything below 1, and the next
    // read would report the record as damaged.
    if (judged.Status != SerialStatus::Taken || serial.Serial == 0)
        return judged;
    auto& records = read.Records;
    const auto it = std::find_if(records.begin(), records.end(), [&](const SerialRecord& r) {
        return r.KeyId == keyId && r.Product == serial.Product;
    });
    const SerialRecord record{keyId, serial.Product, serial.Serial, DigestOf(list)};
    // JudgeSerial has refused lower serials and equal ones with another digest, so an existing
    // entry is either identical or smaller, and replacing it can only raise the serial.
    if (it == records.end())
        records.push_back(record);
    else if (it->Serial == record.Serial)
        return judged; // the same list again: the record already says so
    else
        *it = record;
    return Write(path, records);
}

SerialOutcome ForgetListSerials(const QString& path, const QString& keyId, int* forgotten) {
    if (forgotten)
        *forgotten = 0;
    if (!QFileInfo::exists(path))
        return {}; // nothing remembered, nothing to make
    const RecordLock lock(path);
    if (!lock.Error().isEmpty())
        return Failed(lock.Error());
    SerialRecords read = ReadUnlocked(path);
    if (read.Outcome.Status != SerialStatus::Taken)
        return read.Outcome;
    auto& records = read.Records;
    // remove_if moves the kept records to the front: with five records, two of them of this key,
    // gone points at index 3 and count is 2.
    const auto gone = std::remove_if(records.begin(), records.end(),
                                     [&](const SerialRecord& r) { return r.KeyId == keyId; });
    const int count = int(records.end() - gone);
    if (count == 0)
        return {};
    records.erase(gone, records.end());
    if (forgotten)
        *forgotten = count;
    return Write(path, records);
}

} // namespace vorn
