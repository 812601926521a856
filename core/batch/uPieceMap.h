// A file fetched over several connections at once: which of its bytes are stored, which
// each connection is fetching, and how the work is split as connections free up; and the
// small state file beside the partial file that keeps the stored ranges across runs.
//
// Threads: a PieceMap is a plain value; the attempt that shares one between its
// connections guards it with a lock. The state file functions may run on any thread.
#pragma once

#include "uFileNames.h" // PieceStatePath: the state file's name is one of the names

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace vorn {

// The bytes [From, To) of a file.
struct ByteRange {
    qint64 From = 0;
    qint64 To = 0;
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

class PieceMap {
public:
    // No piece is split below this: a smaller one costs a request for little gain.
    static constexpr qint64 MinPiece = 4 * 1024 * 1024;

    // A file of `total` bytes of which `stored` are on disk. Each stored range that a gap
    // follows gives its last `overlap` bytes back to the gap: they are fetched again and
    // compared with the disk (Piece::CompareTo), in case the run that stored them ended
    // with a block half written, or the server's file changed since.
    PieceMap(qint64 total, std::vector<ByteRange> stored, qint64 overlap = 0);

    struct Piece {
        int Id = 0;
        qint64 From = 0;
        qint64 End = 0;       // as first given; EndOf says where to stop now
        qint64 CompareTo = 0; // bytes before this were stored once: compare, then write
    };
    // The work of a connection that frees up: a range no connection fetches, else the
    // upper half of the largest range still to come of a running piece, when that leaves
    // both halves MinPiece at least; empty when nothing is worth taking.
    std::optional<Piece> Take();
    // Where piece `id` stops now: a later Take may have moved its end closer.
    qint64 EndOf(int id) const;
    // Piece `id` has stored its bytes up to `to` (clipped to where it stops now).
    void Stored(int id, qint64 to);
    // Piece `id`'s connection ended: what it did not store is free for the next Take.
    void Release(int id);

    // Whether a connection still fetches a piece.
    bool Busy() const { return !running_.empty(); }
    qint64 Total() const { return total_; }
    qint64 StoredBytes() const { return storedBytes_; }
    // The bytes stored from the start without a gap.
    qint64 StoredPrefix() const;
    bool Complete() const { return storedBytes_ == total_; }
    const std::vector<ByteRange>& StoredRanges() const { return stored_; }
    // What the disk holds for the state file: the stored ranges and the overlaps not yet
    // fetched again (they were stored once, and stay unless the file proves stale).
    std::vector<ByteRange> KeptRanges() const;
    // The bytes to show as there: the stored ones and the overlaps not yet fetched again,
    // so a resume never moves the count back.
    qint64 CountedBytes() const;

private:
    struct Running {
        int Id;
        qint64 Next; // stored up to here
        qint64 End;
    };
    void AddStored(qint64 from, qint64 to);
    std::vector<ByteRange> FreeRanges() const;

    qint64 total_;
    std::vector<ByteRange> stored_; // sorted, apart, none empty
    qint64 storedBytes_ = 0;
    std::vector<Running> running_;
    std::vector<ByteRange> compare_; // the overlaps given back, to compare when fetched
    int nextId_ = 1;
};

// What the state file says: the file's length, the validator of the server's answer the
// ranges came from (for If-Range), the stored ranges, and the address they came from.
struct PieceState {
    qint64 Total = 0;
    QByteArray Validator;
    std::vector<ByteRange> Stored;
    QString Source = QString();
};

// The ranges of the file at `filePath`, `fileSize` bytes long, that are stored, by what
// the state file beside it says (`state`, or `unreadable`), for a file of `total` bytes
// that `source` names by `validator` now. A state of another length, or one that does not
// read, leaves nothing stored; so does another validator from the same source (the file
// changed there). Another server's validator says nothing of the bytes (mirrors name the
// same file differently): the ranges stay, and each resumed one is compared. Without a
// state file, the file's bytes are its first ones, as one stream writes them.
std::vector<ByteRange> StoredByState(const std::optional<PieceState>& state, bool unreadable,
                                     qint64 fileSize, qint64 total, const QByteArray& validator,
                                     const QString& source);

QByteArray PieceStateText(const PieceState& state);
// Empty when the text is not a state file this version wrote, or names ranges that do
// not fit the length.
std::optional<PieceState> ParsePieceState(const QByteArray& text);

// Writes the state file whole: a temporary file beside it, flushed to the disk, renamed
// over it. False with `error` set when it cannot.
bool WritePieceState(const QString& filePath, const PieceState& state, QString* error);
// What the state file beside `filePath` holds: no file, one that does not read
// (`unreadable`), or its state.
std::optional<PieceState> ReadPieceState(const QString& filePath, bool* unreadable);
// Removes the state file beside `filePath`, if any; false when one stays.
bool RemovePieceState(const QString& filePath);

} // namespace vorn
