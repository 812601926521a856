/*
 * Rebuilds a local file as another version without a second copy of it, using a chunk index
 * fetched over HTTP. UpdateInPlace drives the work: it fetches and verifies the index head, scans
 * the local file for chunks, fetches the records it still lacks, asks PlanReuse for a plan, moves
 * local content, then fetches what is missing. Scratch keeps chunks whose place is needed before
 * they can be moved, both in memory and in a state file beside the target. The order matters
 * throughout: the state file exists before the target changes, copies are synced before their
 * sources are overwritten, and the state file goes only after the final MD5 matches.
 */
#include "uChunkUpdate.h"

#include "uFileNames.h"
#include "uLockedFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <thread>

#include <sodium.h>

namespace vorn {
namespace {

// The state file: a header naming the index, then slots of the scratch, each a chunk set
// aside with its length and hash (a slot that does not hash to its own hash is empty).
constexpr char StateMagic[8] = {'V', 'O', 'R', 'N', 'U', 'P', 'D', '\0'};
// The header ends exactly with the index digest: it starts at byte 16 and takes up to 64 bytes,
// and 16 + 64 = 80.
constexpr qint64 StateHeaderSize = 80;
// A slot holds its chunk's length in bytes 0 to 3, the hash from byte 8 and the chunk itself from
// byte 64, which leaves 64 - 8 = 56 bytes of room for the hash.
constexpr qint64 SlotHeaderSize = 64;
// Slot offsets are multiples of ScratchSlotSize, so a slot must have room for the longest chunk;
// otherwise writing slot i would run into slot i + 1.
static_assert(ScratchSlotSize == SlotHeaderSize + MaxChunkLength);

// How often a range is asked for again after a chunk of it did not match its hash.
constexpr int ChunkTries = 2;

// Unkeyed BLAKE2b through libsodium. The output length is a parameter of the hash, so another size
// of ChunkHash would give unrelated values and not a prefix of these.
ChunkHash Blake(const char* data, std::size_t length) {
    ChunkHash h{};
    crypto_generichash(h.data(), h.size(), reinterpret_cast<const unsigned char*>(data), length,
                       nullptr, 0);
    return h;
}

// Writes the lowest byte first whatever the machine's own order, so 0x01020304 is stored as 04 03
// 02 01.
void PutU32(char* p, quint32 v) {
    for (int i = 0; i < 4; ++i)
        p[i] = char((v >> (8 * i)) & 0xFF);
}
// Reads back what PutU32 wrote, starting from the highest byte. The cast to uchar matters where
// char is signed: a byte of 0x80 or more would otherwise be sign-extended and set the higher bits.
quint32 GetU32(const char* p) {
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | uchar(p[i]);
    return v;
}

// The body of a ranged GET, handed on as it arrives; one from another offset is refused.
class SinkTarget final : public RangeTarget {
public:
    SinkTarget(qint64 from, std::function<bool(const char*, std::size_t)> sink)
        : from_(from), sink_(std::move(sink)) {}
    // A server that ignores the range sends the file from offset 0, which shows here when another
    // offset was asked for. A request from 0 cannot be told apart this way, so the sinks
    // themselves also refuse bytes beyond the range they expect.
    bool BodyBegins(const BodyPlacement& placement) override {
        wrongPlace_ = placement.Offset != from_;
        return !wrongPlace_;
    }
    bool BodyData(const char* data, std::size_t size, qint64) override { return sink_(data, size); }
    bool WrongPlace() const { return wrongPlace_; }

private:
    qint64 from_;
    std::function<bool(const char*, std::size_t)> sink_;
    bool wrongPlace_ = false;
};

// The scratch: the chunks set aside, on disk in the state file and in memory.
class Scratch {
public:
    explicit Scratch(QString path) : path_(std::move(path)) {}

    // Reads what an interrupted update left; true when there was a state file.
    bool Recall() {
        if (!QFileInfo::exists(path_))
            return false;
        if (!file_.Open(path_, LockedFile::Mode::WriteExclusive))
            return true; // there, and not readable: nothing of it is taken
        const qint64 size = file_.Size();
        char header[StateHeaderSize];
        // A header that cannot be used still gives true: the caller takes the file's presence as
        // the sign of an interrupted update and probes the target for finished chunks, even when
        // no stash can be taken over.
        if (size < StateHeaderSize || !file_.ReadAt(0, header, sizeof header) ||
            std::memcmp(header, StateMagic, sizeof StateMagic) != 0)
            return true;
        QByteArray slot(ScratchSlotSize, Qt::Uninitialized);
        for (std::size_t i = 0; StateHeaderSize + qint64(i + 1) * qint64(ScratchSlotSize) <= size;
             ++i) {
            if (!file_.ReadAt(SlotOffset(i), slot.data(), ScratchSlotSize))
                break;
            const quint32 length = GetU32(slot.constData());
            // The length comes from the disk, so it is checked before it is used: above
            // MaxChunkLength, Blake would read past the end of the slot buffer. A length of zero
            // counts as an empty slot, and the scan goes on to the next.
            if (length == 0 || length > MaxChunkLength)
                continue;
            ChunkHash hash;
            std::memcpy(hash.data(), slot.constData() + 8, hash.size());
            const char* bytes = slot.constData() + SlotHeaderSize;
            if (Blake(bytes, length) != hash)
                continue; // a slot cut short by a kill: its source was not written over
            held_.emplace(hash, Entry{i, QByteArray(bytes, length)});
            Use(i);
        }
        return true;
    }

    std::set<ChunkHash> Hashes() const {
        std::set<ChunkHash> hashes;
        for (const auto& [hash, entry] : held_)
            hashes.insert(hash);
        return hashes;
    }

    // Frees the slots the plan does not need.
    void Keep(const ReusePlan& plan) {
        std::set<ChunkHash> needed;
        for (const ReuseStep& s : plan.Steps)
            if (s.What == ReuseStep::Kind::Unstash)
                needed.insert(s.Hash);
        for (auto it = held_.begin(); it != held_.end();) {
            if (needed.contains(it->first)) {
                ++it;
                continue;
            }
            // The slot number is read before the erase, which destroys the entry. The slot's bytes
            // stay on the disk until a later stash takes the slot.
            used_[it->second.Slot] = false;
            it = held_.erase(it);
        }
    }

    // Ready for stashes: the file open, its header written.
    bool Open(const QByteArray& indexDigest, QString& error) {
        // Recall may have left the file open already; opening it exclusively a second time would
        // then be in its own way. Only the header is rewritten, so the recalled slots stay as they
        // are.
        if (!file_.IsOpen() && !file_.Open(path_, LockedFile::Mode::WriteExclusive)) {
            error = file_.ErrorString();
            return false;
        }
        char header[StateHeaderSize] = {};
        std::memcpy(header, StateMagic, sizeof StateMagic);
        PutU32(header + 8, 1);
        // At most 64 bytes are copied, which fills the header exactly; a shorter digest leaves
        // zeros behind it.
        std::memcpy(header + 16, indexDigest.constData(),
                    std::size_t(std::min<qsizetype>(indexDigest.size(), 64)));
        if (!file_.WriteAt(0, header, sizeof header) || !file_.Sync()) {
            error = file_.ErrorString();
            return false;
        }
        return true;
    }

    // Puts the chunk in a free slot, on the disk before its source may be written over.
    bool Stash(const ChunkHash& hash, const QByteArray& bytes, QString& error) {
        // Takes the lowest free slot, or one just past the end when none is free. No limit on the
        // number of slots is enforced here: that number is given to PlanReuse, and the steps are
        // expected to keep to it.
        std::size_t slot = 0;
        while (slot < used_.size() && used_[slot])
            ++slot;
        QByteArray out(SlotHeaderSize, '\0');
        PutU32(out.data(), quint32(bytes.size()));
        std::memcpy(out.data() + 8, hash.data(), hash.size());
        out += bytes;
        if (!file_.WriteAt(SlotOffset(slot), out.constData(), std::size_t(out.size())) ||
            !file_.Sync()) {
            error = file_.ErrorString();
            return false;
        }
        Use(slot);
        held_.emplace(hash, Entry{slot, bytes});
        return true;
    }

    // The pointer leads into held_ and stays good until that chunk is released; adding other
    // chunks does not move it, as map nodes stay where they are. UpdateInPlace therefore writes
    // the bytes out before it calls Release.
    const QByteArray* Find(const ChunkHash& hash) const {
        const auto it = held_.find(hash);
        return it == held_.end() ? nullptr : &it->second.Bytes;
    }

    // The chunk was written at its place: its slot may take another (once the file's write
    // is on the disk, which the caller sees to before the next stash).
    void Release(const ChunkHash& hash) {
        const auto it = held_.find(hash);
        if (it == held_.end())
            return;
        freed_ = true;
        used_[it->second.Slot] = false;
        held_.erase(it);
    }
    bool FreedSinceSync() const { return freed_; }
    void Synced() { freed_ = false; }

    void Remove() {
        file_.Close();
        QFile::remove(path_);
    }

private:
    struct Entry {
        std::size_t Slot = 0;
        QByteArray Bytes;
    };
    static qint64 SlotOffset(std::size_t slot) {
        return StateHeaderSize + qint64(slot) * qint64(ScratchSlotSize);
    }
    void Use(std::size_t slot) {
        if (used_.size() <= slot)
            used_.resize(slot + 1, false);
        used_[slot] = true;
    }

    QString path_;
    LockedFile file_;
    // Chunks by hash, with their bytes kept in memory too, so that an Unstash step needs no read
    // from the state file.
    std::map<ChunkHash, Entry> held_;
    // Indexed by slot number and grown by Use; a number past the end counts as free.
    std::vector<bool> used_;
    // Set when a slot is freed by Release and cleared by Synced: while it is set, the chunk that
    // left the slot may not be on the disk at its new place.
    bool freed_ = false;
};

// Gives up on the index but leaves the target and the state file as they are.
// DFile::UpdateFromIndex then truncates the target, deletes the state file and goes on to a whole
// download.
UpdateEnd Whole(QString why, UpdateFigures figures = {}) {
    UpdateEnd end;
    end.Next = UpdateEnd::Then::WholeFile;
    end.Detail = std::move(why);
    end.Figures = figures;
    return end;
}

UpdateEnd Fail(UpdateEnd::Fault why, QString detail, UpdateFigures figures = {}) {
    UpdateEnd end;
    end.Next = UpdateEnd::Then::Failed;
    end.Why = why;
    end.Detail = std::move(detail);
    end.Figures = figures;
    return end;
}

UpdateEnd FailHttp(HttpOutcome outcome, UpdateFigures figures) {
    // Fail gets a copy of the message before the outcome is moved from; the other order would
    // leave Detail without its text.
    UpdateEnd end = Fail(UpdateEnd::Fault::Http, outcome.Message, figures);
    end.Http = std::move(outcome);
    return end;
}

UpdateEnd Paused(UpdateFigures figures) {
    UpdateEnd end;
    end.Next = UpdateEnd::Then::Paused;
    end.Figures = figures;
    return end;
}

// Bytes [from, to) of `url` into memory.
struct Fetched {
    HttpOutcome Outcome;
    QByteArray Body;
    bool WrongPlace = false;
};
// The end `to` is exclusive here, while GetPiece takes the last byte wanted: from 80 to 200 asks
// for bytes 80 to 199 and expects 120. A shorter body is turned into BadAnswer even if the request
// itself went well, so with an Ok outcome the callers can cut the body up by offsets.
Fetched FetchBytes(HttpClient& http, const QString& url, qint64 from, qint64 to) {
    Fetched got;
    SinkTarget target(from, [&got, from, to](const char* data, std::size_t size) {
        // Refusing the excess keeps a server that sends more than was asked for from filling
        // memory.
        if (got.Body.size() + qint64(size) > to - from)
            return false;
        got.Body.append(data, qsizetype(size));
        return true;
    });
    got.Outcome = http.GetPiece(url, from, to - 1, QByteArray(), target);
    got.WrongPlace = target.WrongPlace();
    if (got.Outcome.Ok() && got.Body.size() != to - from)
        got.Outcome = {
            HttpStatus::BadAnswer, got.Outcome.ResponseCode,
            QStringLiteral("%1 bytes of a range of %2").arg(got.Body.size()).arg(to - from)};
    return got;
}

// The local file's chunks: a scan with the chunker, and, after an interrupted update, the
// new version's chunks where they belong (a scan of a file half rearranged may cut it
// elsewhere around each write). Segments of a large file are chunked on threads of their
// own, each on into the next for a while: a chunking started in the middle of a file meets
// the file's own within a few chunks (a cut depends only on the bytes since the one before),
// and chunks found twice do no harm. The segments are the same whatever the cores.
std::optional<std::vector<LocalChunk>> ScanLocal(LockedFile& file, qint64 size, ChunkIndex& scanned,
                                                 const std::function<bool()>& stop,
                                                 qint64 segment) {
    // The lower bound also keeps the loop below finite: with a segment of 0 the next start would
    // equal the last one for ever.
    segment = std::max<qint64>(segment, MaxChunkLength);
    const qint64 overlap = 8 * qint64(MaxChunkLength);
    // With 64 MiB segments a file of 150 MiB starts at 0, 64 and 128 MiB. An empty file still has
    // the one start at 0, whose part is an empty index.
    std::vector<qint64> starts{0};
    while (starts.back() + segment < size)
        starts.push_back(starts.back() + segment);
    std::vector<std::optional<ChunkIndex>> parts(starts.size());
    // Hands out segment numbers, so a segment is chunked by one thread and parts needs no lock:
    // different threads write different elements, and they are read after the joins.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto work = [&] {
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        for (std::size_t i = next++; i < starts.size() && !failed; i = next++) {
            const qint64 to = std::min(size, starts[i] + segment + overlap);
            ChunkIndexBuilder builder;
            for (qint64 at = starts[i]; at < to;) {
                if (stop && stop()) {
                    failed = true;
                    return;
                }
                // A read may give less than was asked for, so the position moves by what came.
                // Getting nothing before `to` means an error or a file shorter than `size`; a
                // partial index is not used, and the scan fails.
                const qint64 got = file.ReadSome(
                    at, block.data(), std::size_t(std::min<qint64>(block.size(), to - at)));
                if (got <= 0) {
                    failed = true;
                    return;
                }
                builder.Add(block.constData(), std::size_t(got));
                at += got;
            }
            parts[i] = builder.Finish();
        }
    };
    // One less than the threads wanted, because the calling thread runs work() too.
    // hardware_concurrency may answer 0, hence the lower bound of 1.
    const std::size_t helpers =
        std::min<std::size_t>(starts.size(), std::max(1u, std::thread::hardware_concurrency())) - 1;
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < helpers; ++t)
        threads.emplace_back(work);
    work();
    for (std::thread& t : threads)
        t.join();
    if (failed)
        return std::nullopt;
    scanned = ChunkIndex();
    scanned.FileSize = quint64(size);
    // Joined in segment order, not in the order the threads finished, so the result is repeatable.
    // Each part counts from its own start: if the first part has 900 chunks, a group of the second
    // at chunk 0 and offset 0 becomes chunk 900 at offset 64 MiB. Because of the overlap, offsets
    // step back where a new part begins.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const quint64 base = quint64(starts[i]);
        const quint32 first = quint32(scanned.Chunks.size());
        for (ChunkRecord c : parts[i]->Chunks) {
            c.Offset += base;
            scanned.Chunks.push_back(c);
        }
        for (ChunkGroup g : parts[i]->Groups) {
            g.FirstChunk += first;
            g.Offset += base;
            scanned.Groups.push_back(g);
        }
    }
    return LocalChunksOf(scanned);
}

// Hashes the target's bytes at the places the new version gives its chunks and adds the matches to
// `found`, including ones the scan may have found already. It needs the records of `wanted` filled
// in and in offset order: the first chunk past the old end stops it. A failed read stops it too
// and costs no more than some reuse.
void ProbeInPlace(LockedFile& file, qint64 size, const ChunkIndex& wanted,
                  std::vector<LocalChunk>& found) {
    QByteArray bytes;
    for (const ChunkRecord& c : wanted.Chunks) {
        if (c.Offset + c.Length > quint64(size))
            break;
        bytes.resize(c.Length);
        if (!file.ReadAt(qint64(c.Offset), bytes.data(), c.Length))
            break;
        if (Blake(bytes.constData(), c.Length) == c.Hash)
            found.push_back({c.Offset, c.Length, c.Hash});
    }
}

// Gives nothing both when told to stop and when a read fails. The caller asks stopping() again to
// tell a pause from a fault, as it does after ScanLocal.
std::optional<TMD5Digest> DigestOf(LockedFile& file, qint64 size,
                                   const std::function<bool()>& stop) {
    TMD5Context context;
    MD5Init(context);
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    for (qint64 at = 0; at < size;) {
        if (stop && stop())
            return std::nullopt;
        const qint64 got =
            file.ReadSome(at, block.data(), std::size_t(std::min<qint64>(block.size(), size - at)));
        if (got <= 0)
            return std::nullopt;
        MD5Update(context, block.constData(), std::size_t(got));
        at += got;
    }
    return MD5Final(context);
}

} // namespace

UpdateEnd UpdateInPlace(const UpdateJob& job, HttpClient& http) {
    LockedFile& file = *job.File;
    UpdateFigures figures;
    auto stopping = [&job] { return job.Stopping && job.Stopping(); };

    // The head, checked against the manifest's digest: it covers every record through the
    // groups' hashes.
    if (job.Index.HeadSize < IndexHeaderSize)
        return Whole(
            QStringLiteral("the manifest names an index head of %1 bytes").arg(job.Index.HeadSize));
    const Fetched head = FetchBytes(http, job.Index.Url, 0, job.Index.HeadSize);
    figures.IndexBytes += head.Body.size();
    if (head.WrongPlace)
        return Whole(QStringLiteral("the index's server ignores ranges"), figures);
    if (!head.Outcome.Ok()) {
        if (head.Outcome.Status == HttpStatus::Stopped)
            return Paused(figures);
        // A missing index is the publisher's to fix; the file comes whole meanwhile.
        if (head.Outcome.Status == HttpStatus::HttpError && head.Outcome.ResponseCode >= 400 &&
            head.Outcome.ResponseCode < 500)
            return Whole(QStringLiteral("the index is not served: %1").arg(head.Outcome.Message),
                         figures);
        // A 503, say, is no verdict on the index. Failing here leaves the update open for another
        // attempt, where WholeFile would make DFile give the index up.
        return FailHttp(head.Outcome, figures);
    }
    IndexResult parsed = ParseIndexHead(head.Body);
    if (!parsed.Ok())
        return Whole(QStringLiteral("the index's head is refused: %1").arg(parsed.Detail), figures);
    ChunkIndex wanted = std::move(*parsed.Index);
    // The digest is computed with the parsed head, so parsing has to come first; no range is
    // fetched and no plan is made from `wanted` until this comparison has passed.
    if (wanted.HeadSize() != job.Index.HeadSize ||
        IndexHeadDigest(head.Body, wanted) != job.Index.HeadDigest)
        return Whole(QStringLiteral("the index is not the one the manifest names"), figures);
    // The local hex is lowered because ListedMD5 is compared letter for letter. An empty
    // ListedMD5, which DFile passes when the list has no valid digest, matches nothing and ends
    // here.
    if (qint64(wanted.FileSize) != job.Total ||
        DigestToHex(wanted.FileMD5).toLower() != job.ListedMD5)
        return Whole(QStringLiteral("the index was made for another version of the file"), figures);

    // What the local file holds.
    Scratch scratch(UpdateStatePath(job.FilePath));
    const bool interrupted = scratch.Recall();
    const qint64 oldSize = file.Size();
    if (oldSize < 0)
        return Fail(UpdateEnd::Fault::File, file.ErrorString(), figures);
    ChunkIndex scanned;
    auto local = ScanLocal(file, oldSize, scanned, stopping, job.ScanSegment);
    if (!local)
        return stopping() ? Paused(figures) : Fail(UpdateEnd::Fault::File, file.ErrorString());

    // Only the records of the groups the local file lacks, in as few ranges as they make.
    const std::vector<std::size_t> groups = GroupsToFetch(wanted, scanned);
    // Neighbouring groups share a request: for groups 3, 4, 5 and 9 the first range runs from the
    // records of 3 to the end of those of 5, and the second holds 9 alone. The body is then cut by
    // each group's offset less the start of the range.
    for (std::size_t k = 0; k < groups.size();) {
        std::size_t end = k + 1;
        while (end < groups.size() && groups[end] == groups[end - 1] + 1)
            ++end;
        const qint64 from = wanted.RecordsOffset(groups[k]);
        const qint64 to =
            wanted.RecordsOffset(groups[end - 1]) + wanted.RecordsSize(groups[end - 1]);
        const Fetched records = FetchBytes(http, job.Index.Url, from, to);
        figures.IndexBytes += records.Body.size();
        if (records.WrongPlace)
            return Whole(QStringLiteral("the index's server ignores ranges"), figures);
        if (!records.Outcome.Ok())
            return records.Outcome.Status == HttpStatus::Stopped
                       ? Paused(figures)
                       : FailHttp(records.Outcome, figures);
        for (std::size_t i = k; i < end; ++i) {
            QString why;
            const qint64 at = wanted.RecordsOffset(groups[i]) - from;
            if (AddGroupRecords(wanted, groups[i],
                                records.Body.mid(at, wanted.RecordsSize(groups[i])),
                                &why) != IndexError::None)
                return Whole(QStringLiteral("the index is refused: %1").arg(why), figures);
        }
        k = end;
    }
    // Fills in the groups that were not fetched, from the scan of the local file. The check after
    // it makes sure no group is left without records before the plan relies on them.
    TakeMatchingGroups(wanted, scanned);
    if (std::any_of(wanted.Groups.begin(), wanted.Groups.end(),
                    [](const ChunkGroup& g) { return !g.RecordsKnown; }))
        return Whole(QStringLiteral("the index's records are incomplete"), figures);
    if (interrupted)
        ProbeInPlace(file, oldSize, wanted, *local);

    const ReusePlan plan =
        PlanReuse(wanted, *local, quint64(oldSize), scratch.Hashes(), job.ScratchSlots);
    figures.Kept = qint64(plan.KeptBytes);
    figures.Fetch = qint64(plan.FetchBytes);
    figures.Moved = qint64(plan.MovedBytes);
    if (job.Planned)
        job.Planned(figures);
    // Done after the plan, which was told of the recalled chunks, and before the first stash, so
    // that slots the plan has no use for can be taken again.
    scratch.Keep(plan);

    // Room for what grows, before the first byte.
    const QStorageInfo storage(QFileInfo(job.FilePath).absolutePath());
    // If the system cannot say how much is free, the update goes on, and a lack of space then
    // shows as a failed write.
    if (storage.isValid() && storage.bytesAvailable() >= 0 &&
        quint64(storage.bytesAvailable()) < plan.RoomNeeded())
        return Fail(UpdateEnd::Fault::DiskFull,
                    QStringLiteral("the update needs %1 bytes more on the disk, %2 are free")
                        .arg(plan.RoomNeeded())
                        .arg(storage.bytesAvailable()),
                    figures);

    // Progress counts bytes of the new version at their final place. It starts with the chunks
    // that need no move and grows with copies, unstashes and fetched chunks; a stash adds nothing.
    qint64 done = 0;
    for (const ByteRange& r : plan.InPlace)
        done += r.To - r.From;
    if (job.Progress)
        job.Progress(done);
    QString error;
    // From here on the target may be a mix of two versions. The state file has to be there before
    // the first change, because its presence is what tells the next attempt so.
    if (!scratch.Open(job.Index.HeadDigest, error))
        return Fail(UpdateEnd::Fault::State, error, figures);
    // Growing comes before the steps, which may write past the old end. Shrinking waits until
    // after them, because a step may still read from the part to be cut off.
    if (plan.NewSize > plan.OldSize && !file.Truncate(qint64(plan.NewSize)))
        return Fail(UpdateEnd::Fault::File, file.ErrorString(), figures);

    // The steps. A write over a source read since the last sync waits for the copy of it to
    // be on the disk; a power loss then finds each chunk in one place at least.
    std::vector<ByteRange> readSinceSync;
    // Both ranges exclude their end. After a copy from [1000, 1500), a write of 200 bytes at 1400
    // overlaps it and syncs first, while a write at 1500 does not. One sync covers the copies made
    // so far, so the whole list is emptied; if the sync fails, the caller ends the update.
    auto syncBefore = [&](quint64 to, quint32 length) {
        const bool over =
            std::any_of(readSinceSync.begin(), readSinceSync.end(), [&](const ByteRange& r) {
                return r.From < qint64(to + length) && qint64(to) < r.To;
            });
        if (!over)
            return true;
        readSinceSync.clear();
        return file.Sync();
    };
    QByteArray bytes;
    for (const ReuseStep& s : plan.Steps) {
        if (stopping()) {
            file.Sync();
            return Paused(figures);
        }
        switch (s.What) {
        case ReuseStep::Kind::Stash:
            bytes.resize(s.Length);
            if (!file.ReadAt(qint64(s.From), bytes.data(), s.Length))
                return Fail(UpdateEnd::Fault::File, file.ErrorString(), figures);
            // Suppose chunk A was unstashed from slot 0 and chunk B is about to take that slot.
            // Without this sync a power loss could find A overwritten in the scratch and not yet
            // on the disk at its new place.
            if (scratch.FreedSinceSync()) {
                if (!file.Sync())
                    return Fail(UpdateEnd::Fault::File, file.ErrorString(), figures);
                scratch.Synced();
            }
            if (!scratch.Stash(s.Hash, bytes, error))
                return Fail(UpdateEnd::Fault::State, error, figures);
            break;
        case ReuseStep::Kind::Copy:
            bytes.resize(s.Length);
            // The source is read into memory first, then older copies are made durable if this
            // write covers their source, and then the write follows. The source is listed
            // afterwards, so that a later write over it waits for this copy.
            if (!file.ReadAt(qint64(s.From), bytes.data(), s.Length) ||
                !syncBefore(s.To, s.Length) ||
                !file.WriteAt(qint64(s.To), bytes.constData(), s.Length))
                return Fail(UpdateEnd::Fault::File, file.ErrorString(), figures);
            readSinceSync.push_back({qint64(s.From), qint64(s.From + s.Length)});
            done += s.Length;
            break;
        case ReuseStep::Kind::Unstash: {
            // A missing stash is told apart from a failed write, because the file has no error of
            // its own to report then.
            const QByteArray* stashed = scratch.Find(s.Hash);
            if (!stashed || !syncBefore(s.To, s.Length) ||
                !file.WriteAt(qint64(s.To), stashed->constData(), s.Length))
                return Fail(UpdateEnd::Fault::File,
                            stashed ? file.ErrorString() : QStringLiteral("a stash went missing"),
                            figures);
            scratch.Release(s.Hash);
            done += s.Length;
            break;
        }
        }
        if (job.Progress)
            job.Progress(done);
    }
    if (plan.NewSize < plan.OldSize && !file.Truncate(qint64(plan.NewSize)))
        return Fail(UpdateEnd::Fault::File, file.ErrorString(), figures);
    // The fetched chunks below are written without asking syncBefore, and they may land on the
    // sources of earlier copies. This sync puts those copies on the disk first.
    if (!file.Sync())
        return Fail(UpdateEnd::Fault::File, file.ErrorString(), figures);

    // The missing chunks, each checked before it is written.
    std::size_t next = 0; // the first chunk of FetchChunks not written yet
    // `next` runs through FetchChunks across the ranges and is not reset, which needs ranges and
    // chunks in the same ascending order.
    for (const ByteRange& r : plan.ToFetch) {
        // Counts mismatches and early ends together for the range, and progress does not reset it.
        // With ChunkTries at 2 the first failure leads to another request and the second ends the
        // update.
        int failures = 0;
        while (next < plan.FetchChunks.size() && qint64(plan.FetchChunks[next].Offset) < r.To) {
            // A repeated request starts at the first chunk not yet written, so finished chunks are
            // not fetched twice. Bytes of a half-received chunk are dropped with the old `chunk`
            // buffer.
            const qint64 from = qint64(plan.FetchChunks[next].Offset);
            QByteArray chunk;
            bool mismatch = false;
            bool localFault = false;
            // Network blocks do not follow chunk borders. With 900 bytes of a 1000-byte chunk
            // held, a block of 300 gives 100 to complete it; the chunk is hashed and written, and
            // the other 200 begin the next one. Bytes left over after the range's last chunk are
            // refused.
            SinkTarget target(from, [&](const char* data, std::size_t size) {
                while (size > 0) {
                    const ChunkRecord& c = plan.FetchChunks[next];
                    const std::size_t take =
                        std::min<std::size_t>(size, c.Length - std::size_t(chunk.size()));
                    chunk.append(data, qsizetype(take));
                    data += take;
                    size -= take;
                    if (chunk.size() < qsizetype(c.Length))
                        continue;
                    if (Blake(chunk.constData(), c.Length) != c.Hash) {
                        mismatch = true; // never written: asked for again
                        return false;
                    }
                    if (!file.WriteAt(qint64(c.Offset), chunk.constData(), c.Length)) {
                        localFault = true;
                        return false;
                    }
                    chunk.clear();
                    done += c.Length;
                    if (job.Progress)
                        job.Progress(done);
                    if (++next == plan.FetchChunks.size() ||
                        qint64(plan.FetchChunks[next].Offset) >= r.To)
                        return size == 0;
                }
                return true;
            });
            const HttpOutcome got =
                http.GetPiece(job.FileUrl, from, r.To - 1, QByteArray(), target);
            // Causes noted on this side are looked at before the HTTP outcome, so a failed local
            // write is reported as a file fault and a mismatch is asked for again, whatever status
            // the refused transfer ended with.
            if (localFault)
                return Fail(UpdateEnd::Fault::File, file.ErrorString(), figures);
            if (target.WrongPlace())
                return Whole(QStringLiteral("the file's server ignores ranges"), figures);
            if (mismatch) {
                if (++failures >= ChunkTries)
                    return Whole(QStringLiteral("the chunk at %1 never matches its hash in the "
                                                "index")
                                     .arg(plan.FetchChunks[next].Offset),
                                 figures);
                continue;
            }
            if (got.Status == HttpStatus::Stopped) {
                file.Sync();
                return Paused(figures);
            }
            if (!got.Ok()) {
                file.Sync();
                return FailHttp(got, figures);
            }
            // The request went well but chunks of the range are still missing: the loop asks for
            // the rest, unless this was the second failure.
            if (next < plan.FetchChunks.size() && qint64(plan.FetchChunks[next].Offset) < r.To &&
                ++failures >= ChunkTries)
                return Fail(UpdateEnd::Fault::Http,
                            QStringLiteral("the server ended a range before its end"), figures);
        }
    }
    if (!file.Sync())
        return Fail(UpdateEnd::Fault::File, file.ErrorString(), figures);

    // The whole file against the list's digest: the index vouches for chunks, the list for
    // the file.
    const auto md5 = DigestOf(file, qint64(plan.NewSize), stopping);
    if (!md5)
        return stopping() ? Paused(figures) : Fail(UpdateEnd::Fault::File, file.ErrorString());
    if (DigestToHex(*md5).toLower() != job.ListedMD5)
        return Whole(QStringLiteral("the updated file does not have the list's digest"), figures);
    // Removed only once the digest has matched. On the earlier returns the state file stays, so
    // the next attempt knows that the target may be half rearranged.
    scratch.Remove();
    // Next starts as Completed and Why as None, so success needs just the figures and the digest,
    // which DFile keeps to spare itself another read of the file.
    UpdateEnd end;
    end.Figures = figures;
    end.MD5 = *md5;
    return end;
}

} // namespace vorn
