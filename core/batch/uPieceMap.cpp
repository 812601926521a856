/*
 * Tracks a file's bytes as half-open ranges and turns the gaps between them into pieces to fetch.
 * Take registers a piece as running, Stored moves its bytes into the stored list as they arrive,
 * and Release drops it, so what it left unfetched is free again. The gaps are kept nowhere: each
 * Take works them out from the stored and running ranges. The rest writes the stored ranges as
 * lines of text beside the file, reads them back, and decides after a restart which still count.
 */
#include "uPieceMap.h"

#include "uAnswerHeaders.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace vorn {

PieceMap::PieceMap(qint64 total, std::vector<ByteRange> stored, qint64 overlap) : total_(total) {
    // Input may be unsorted, overlapping or reach outside the file: each range is clipped to [0,
    // total) and merged in.
    for (const ByteRange& r : stored)
        AddStored(std::max<qint64>(r.From, 0), std::min(r.To, total_));
    if (overlap <= 0)
        return;
    std::vector<ByteRange> kept;
    for (const ByteRange& r : stored_) {
        if (r.To >= total_) {
            kept.push_back(r);
            continue;
        }
        // With total 100, stored [0, 40) and overlap 10, back is 30: [30, 40) goes to compare_ and
        // [0, 30) stays stored. A range no longer than the overlap is given back whole.
        const qint64 back = std::max(r.From, r.To - overlap);
        compare_.push_back({back, r.To});
        if (back > r.From)
            kept.push_back({r.From, back});
    }
    stored_ = std::move(kept);
    storedBytes_ = 0;
    for (const ByteRange& r : stored_)
        storedBytes_ += r.To - r.From;
}

void PieceMap::AddStored(qint64 from, qint64 to) {
    if (to <= from)
        return;
    ByteRange merged{from, to};
    std::vector<ByteRange> next;
    next.reserve(stored_.size() + 1);
    bool placed = false;
    for (const ByteRange& r : stored_) {
        // Strict comparisons make touching ranges merge too: adding [10, 20) to [0, 10) and [20,
        // 30) leaves the single range [0, 30). StoredPrefix relies on this, as it looks at the
        // first range alone.
        if (r.To < merged.From) {
            next.push_back(r);
        } else if (r.From > merged.To) {
            if (!placed) {
                next.push_back(merged);
                placed = true;
            }
            next.push_back(r);
        } else {
            merged.From = std::min(merged.From, r.From);
            merged.To = std::max(merged.To, r.To);
        }
    }
    if (!placed)
        next.push_back(merged);
    stored_ = std::move(next);
    // Summed anew from the merged list, so bytes stored twice count once; Complete compares this
    // sum with total_.
    storedBytes_ = 0;
    for (const ByteRange& r : stored_)
        storedBytes_ += r.To - r.From;
}

// Sweeps the taken ranges in order and collects what lies between them. With total 100, stored [0,
// 30) and a piece running over [30, 60), the result is [60, 100). Overlaps given back by the
// constructor are not in stored_, so they come out as free.
std::vector<ByteRange> PieceMap::FreeRanges() const {
    std::vector<ByteRange> taken = stored_;
    for (const Running& p : running_)
        if (p.End > p.Next)
            taken.push_back({p.Next, p.End});
    std::sort(taken.begin(), taken.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.From < b.From; });
    std::vector<ByteRange> free;
    qint64 at = 0;
    for (const ByteRange& r : taken) {
        if (r.From > at)
            free.push_back({at, r.From});
        at = std::max(at, r.To);
    }
    if (at < total_)
        free.push_back({at, total_});
    return free;
}

std::optional<PieceMap::Piece> PieceMap::Take() {
    const std::vector<ByteRange> free = FreeRanges();
    const auto widest =
        std::max_element(free.begin(), free.end(), [](const ByteRange& a, const ByteRange& b) {
            return a.To - a.From < b.To - b.From;
        });
    if (widest != free.end()) {
        // Bytes nobody fetches go first, whole: a connection freeing up later splits them.
        Piece piece{nextId_++, widest->From, widest->To, widest->From};
        // A piece that starts on an overlap compares that part first: for overlap [30, 40) and
        // piece [30, 100), CompareTo is 40. Otherwise CompareTo stays at From and nothing is
        // compared.
        const auto zone = std::find_if(compare_.begin(), compare_.end(),
                                       [&](const ByteRange& z) { return z.From == piece.From; });
        if (zone != compare_.end())
            piece.CompareTo = std::min(zone->To, piece.End);
        running_.push_back({piece.Id, piece.From, piece.End});
        return piece;
    }
    const auto largest =
        std::max_element(running_.begin(), running_.end(), [](const Running& a, const Running& b) {
            return a.End - a.Next < b.End - b.Next;
        });
    if (largest == running_.end() || largest->End - largest->Next < 2 * MinPiece)
        return std::nullopt;
    // A piece with 20 MiB to come, [0, 20), keeps [0, 10) and the new one gets [10, 20). The old
    // end is copied into the new piece before it is shortened, and running_ grows last, since
    // push_back may invalidate `largest`.
    const qint64 mid = largest->Next + (largest->End - largest->Next) / 2;
    Piece piece{nextId_++, mid, largest->End, mid};
    largest->End = mid;
    running_.push_back({piece.Id, piece.From, piece.End});
    return piece;
}

qint64 PieceMap::EndOf(int id) const {
    for (const Running& p : running_)
        if (p.Id == id)
            return p.End;
    // An id that is not running stops at 0, so a writer asking for it keeps no further bytes.
    return 0;
}

void PieceMap::Stored(int id, qint64 to) {
    for (Running& p : running_) {
        if (p.Id != id)
            continue;
        // Clipping matters after a split: bytes past the shortened end belong to another piece. A
        // `to` at or below Next changes nothing, so progress never goes back.
        to = std::min(to, p.End);
        if (to > p.Next) {
            AddStored(p.Next, to);
            p.Next = to;
        }
        return;
    }
}

void PieceMap::Release(int id) {
    running_.erase(std::remove_if(running_.begin(), running_.end(),
                                  [id](const Running& p) { return p.Id == id; }),
                   running_.end());
}

// The copy is built without an overlap, so nothing is trimmed again. Merging the zones in means a
// half refetched one is not listed twice: stored [0, 34) and zone [30, 40) give [0, 40).
std::vector<ByteRange> PieceMap::KeptRanges() const {
    PieceMap all(total_, stored_);
    for (const ByteRange& z : compare_)
        all.AddStored(z.From, z.To);
    return all.stored_;
}

qint64 PieceMap::CountedBytes() const {
    qint64 counted = storedBytes_;
    for (const ByteRange& z : compare_) {
        // Only the part of the zone not yet stored again is added: stored [0, 34) and zone [30,
        // 40) count 34 + (10 - 4) = 40.
        qint64 pending = z.To - z.From;
        for (const ByteRange& r : stored_)
            pending -= std::max<qint64>(0, std::min(r.To, z.To) - std::max(r.From, z.From));
        counted += pending;
    }
    return counted;
}

qint64 PieceMap::StoredPrefix() const {
    return !stored_.empty() && stored_.front().From == 0 ? stored_.front().To : 0;
}

std::vector<ByteRange> StoredByState(const std::optional<PieceState>& state, bool unreadable,
                                     qint64 fileSize, qint64 total, const QByteArray& validator,
                                     const QString& source) {
    if (!state && !unreadable)
        return {{0, std::max<qint64>(fileSize, 0)}};
    // A source missing on either side counts as the same server, so the validators are still held
    // against each other.
    const bool sameServer =
        state && (state->Source.isEmpty() || source.isEmpty() || state->Source == source);
    const bool sameVersion = state && (!sameServer || state->Validator.isEmpty() ||
                                       validator.isEmpty() || state->Validator == validator);
    // Without a length from the server, the answer to the next request tells.
    const bool same = state && (total < 0 || state->Total == total) && sameVersion;
    if (!same)
        return {};
    // Bytes past the file's end are not there, whatever the state says.
    std::vector<ByteRange> stored;
    // With a file of 50 bytes, [40, 60) is cut to [40, 50) and [50, 60) is dropped.
    for (const ByteRange& r : state->Stored)
        if (r.From < fileSize)
            stored.push_back({r.From, std::min(r.To, fileSize)});
    std::sort(stored.begin(), stored.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.From < b.From; });
    return stored;
}

namespace {

// The parser wants exactly this first line. Changing it makes existing state files unreadable, and
// their stored ranges are then not used.
constexpr const char* Header = "vorn-pieces 1";

} // namespace

QByteArray PieceStateText(const PieceState& state) {
    QByteArray text = QByteArray(Header) + '\n';
    text += "length: " + QByteArray::number(state.Total) + '\n';
    if (!state.Validator.isEmpty())
        text += "validator: " + state.Validator + '\n';
    if (!state.Source.isEmpty())
        text += "source: " + state.Source.toUtf8() + '\n';
    for (const ByteRange& r : state.Stored)
        text += "stored: " + QByteArray::number(r.From) + ' ' + QByteArray::number(r.To) + '\n';
    return text;
}

std::optional<PieceState> ParsePieceState(const QByteArray& text) {
    const QList<QByteArray> lines = text.split('\n');
    if (lines.isEmpty() || lines.front() != Header)
        return std::nullopt;
    PieceState state;
    bool haveTotal = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        if (line.isEmpty())
            continue;
        // Splits at the first separator, so a value may itself contain ": ".
        const qsizetype colon = line.indexOf(": ");
        if (colon <= 0)
            return std::nullopt;
        const QByteArray name = line.left(colon);
        const QByteArray value = line.mid(colon + 2);
        if (name == "length") {
            const auto n = PlainNumber(value);
            if (!n || haveTotal)
                return std::nullopt;
            state.Total = *n;
            haveTotal = true;
        } else if (name == "validator") {
            state.Validator = value;
        } else if (name == "source") {
            state.Source = QString::fromUtf8(value);
        } else if (name == "stored") {
            const QList<QByteArray> ends = value.split(' ');
            const auto from = ends.size() == 2 ? PlainNumber(ends[0]) : std::nullopt;
            const auto to = ends.size() == 2 ? PlainNumber(ends[1]) : std::nullopt;
            if (!from || !to || *to <= *from)
                return std::nullopt;
            state.Stored.push_back({*from, *to});
        }
        // Other names are left for later versions.
    }
    if (!haveTotal)
        return std::nullopt;
    // Written in order and apart: anything else was not written by this version.
    qint64 at = 0;
    // Checked after the loop, because the length line may follow the stored ones. Touching ranges
    // pass; "0 40" followed by "30 60" does not, as 30 lies before 40.
    for (const ByteRange& r : state.Stored) {
        if (r.From < at || r.To > state.Total)
            return std::nullopt;
        at = r.To;
    }
    return state;
}

bool WritePieceState(const QString& filePath, const PieceState& state, QString* error) {
    // QSaveFile writes a temporary file beside it, flushes it and renames it over the
    // old one: a kill at any moment leaves the old state or the new, never half of one.
    QSaveFile file(PieceStatePath(filePath));
    const QByteArray text = PieceStateText(state);
    // The order counts: commit replaces the old state only once every byte was written, and a
    // short write counts as a failure.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

std::optional<PieceState> ReadPieceState(const QString& filePath, bool* unreadable) {
    *unreadable = false;
    QFile file(PieceStatePath(filePath));
    if (!file.exists())
        return std::nullopt;
    // A state file is a few lines; a large one is not ours.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 1024 * 1024) {
        *unreadable = true;
        return std::nullopt;
    }
    auto state = ParsePieceState(file.readAll());
    *unreadable = !state.has_value();
    // The caller must tell a missing state from an unreadable one: StoredByState takes the file's
    // bytes as stored for the first and nothing for the second.
    return state;
}

bool RemovePieceState(const QString& filePath) {
    const QString statePath = PieceStatePath(filePath);
    QFile file(statePath);
    if (!file.exists())
        return true;
    // A kill while the state was written leaves the writer's temporary file beside it
    // where the system has no unnamed ones (Windows): its name and six characters more.
    const QFileInfo state(statePath);
    const QString stray = state.fileName() + QLatin1Char('.');
    QDirIterator it(state.absolutePath(), QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        it.next();
        const QString name = it.fileName();
        if (name.size() == stray.size() + 6 && name.startsWith(stray))
            QFile::remove(it.filePath());
    }
    // The result speaks for the state file alone; a temporary file that could not be removed does
    // not change it.
    return file.remove();
}

} // namespace vorn
