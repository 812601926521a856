// The serials of the signed lists taken, so an older list, validly signed and served
// again, is refused: a downloader keeps, per key and product, the highest serial it took
// and the digest of that list's bytes. The record is one small text file in the user's own
// configuration folder, shared by the window and `vorn`:
//   vorn-list-serials 1
//   <key id> <serial> <SHA-256 of the list, hex> <product, percent-encoded>
//
// The rule: a higher serial is taken; a lower one is refused; the same serial only for the
// same bytes; a list without a serial (a signature file of the first form) only while no
// serial of its key has been taken, and it is not recorded. A record that cannot be read
// is a failure, never a fresh start: starting afresh is what a rollback would want.
//
// Threads: every function may be called from any thread, and from several processes at
// once; errors are returned as a SerialOutcome, never thrown.
#pragma once

#include "uListSignature.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace vorn {

struct SerialRecord {
    QString KeyId;
    QString Product;
    quint64 Serial = 0;
    QByteArray Digest; // SHA-256 of the list's bytes, 32 bytes
};

enum class SerialStatus {
    Taken,       // the list may be used (and is recorded when it has a serial)
    Rollback,    // older than what was taken, or the same serial with other bytes
    StateFailed, // the record cannot be read or written
};

struct SerialOutcome {
    SerialStatus Status = SerialStatus::Taken;
    QString Message; // why, in English, for logs and `vorn`; empty when Taken
};

// The record's file: "DownloadVorn/list-serials" in $XDG_CONFIG_HOME (else ~/.config) on
// Linux, in %APPDATA% on Windows. Any thread.
QString DefaultListSerialsPath();

// The rule alone, over `taken` (the records read): whether a list of `serial` signed with
// `keyId` may be used. Any thread.
SerialOutcome JudgeSerial(const std::vector<SerialRecord>& taken, const QString& keyId,
                          const ListSerial& serial, const QByteArray& list);

struct SerialRecords {
    SerialOutcome Outcome; // StateFailed when the file is there but unreadable
    std::vector<SerialRecord> Records;
};
// The records of the file at `path`, read under its lock; none when it does not exist. Any
// thread or process.
SerialRecords ReadListSerials(const QString& path);

// Judges a list whose signature holds and, when taken with a serial, records it. The read,
// the judgement and the write happen under a lock file beside the record ("<path>.lock"),
// so any threads and processes may call this at once; the new record replaces the old by
// a rename, whole or not at all. Blocks for as long as another holds the lock (at most
// some seconds; then StateFailed).
SerialOutcome TakeListSerial(const QString& path, const QString& keyId, const ListSerial& serial,
                             const QByteArray& list);

// Forgets every serial of `keyId` (after a botched rotation), under the same lock;
// `forgotten` (when given) receives how many records went. Any thread or process.
SerialOutcome ForgetListSerials(const QString& path, const QString& keyId,
                                int* forgotten = nullptr);

} // namespace vorn
