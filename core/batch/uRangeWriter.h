// The one way a body reaches the file, for one stream and for each piece alike: the bytes
// of a range are written at their offsets; the ones an earlier attempt stored already (the
// overlap a resume fetches again) are compared with the disk first, so a file that changed
// on the server is told, not mixed; and what was written is handed to the disk as it comes,
// so the flush at the end does not start from the whole file.
//
// Threads: a writer belongs to the request that fills it; writers of one file on several
// connections share the file under their caller's lock.
#pragma once

#include "uLockedFile.h"

#include <QByteArray>

#include <cstddef>
#include <optional>

namespace vorn {

// Whether `n` bytes at `offset` of the file match `data`: bytes stored once, fetched again
// to tell whether the server's file changed. Zeros on disk never reached it (a power loss,
// a sparse file): not a change. Empty when the file cannot be read.
std::optional<bool> MatchesDisk(LockedFile& file, qint64 offset, const char* data, std::size_t n,
                                QByteArray& buffer);

class RangeWriter {
public:
    // Written bytes are handed to the disk in pieces of this size.
    static constexpr qint64 WritebackChunk = 16 * 1024 * 1024;

    enum class Overlap { Same, Differs, Unreadable };

    // The range starts at `offset`; the bytes before `compareUntil` are on the disk already.
    RangeWriter(LockedFile& file, qint64 offset, qint64 compareUntil);
    // Starts again at `offset`, comparing up to `compareUntil` (0: the file was cut).
    void Restart(qint64 offset, qint64 compareUntil);

    // Compares the first of `size` bytes that fall before compareUntil with the disk.
    Overlap Compare(const char* data, std::size_t size);
    // Writes `size` bytes at the offset and moves it on; false when the file refused.
    bool Write(const char* data, std::size_t size);
    // Hands the bytes written since the last hand-over to the disk, once a chunk is ready.
    void HandToDisk();

    // Where the next byte goes: the range is written up to here.
    qint64 Offset() const { return offset_; }

private:
    LockedFile& file_;
    qint64 offset_;
    qint64 compareUntil_;
    qint64 writebackFrom_;
    QByteArray buffer_;
};

} // namespace vorn
