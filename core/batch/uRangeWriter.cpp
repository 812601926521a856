/*
 * Moves one range into the file front to back. Compare reads at the offset that Write advances, so
 * a block must be compared before it is written.
 */
#include "uRangeWriter.h"

#include <algorithm>
#include <cstring>

namespace vorn {

std::optional<bool> MatchesDisk(LockedFile& file, qint64 offset, const char* data, std::size_t n,
                                QByteArray& buffer) {
    buffer.resize(qsizetype(n));
    if (!file.ReadAt(offset, buffer.data(), n))
        return std::nullopt;
    if (std::memcmp(buffer.constData(), data, n) == 0)
        return true;
    // Every byte must be zero to pass: a block that is part matching data and part zeros counts as
    // differing.
    return std::all_of(buffer.cbegin(), buffer.cend(), [](char c) { return c == 0; });
}

RangeWriter::RangeWriter(LockedFile& file, qint64 offset, qint64 compareUntil)
    : file_(file), offset_(offset), compareUntil_(compareUntil), writebackFrom_(offset) {}

void RangeWriter::Restart(qint64 offset, qint64 compareUntil) {
    offset_ = offset;
    compareUntil_ = compareUntil;
    writebackFrom_ = offset;
}

RangeWriter::Overlap RangeWriter::Compare(const char* data, std::size_t size) {
    if (offset_ >= compareUntil_)
        return Overlap::Same;
    // Only the overlap is compared: at offset 100 with compareUntil_ 150, a block of 80 has its
    // first 50 bytes checked.
    const std::size_t n = std::size_t(std::min<qint64>(compareUntil_ - offset_, qint64(size)));
    const auto same = MatchesDisk(file_, offset_, data, n, buffer_);
    return !same ? Overlap::Unreadable : *same ? Overlap::Same : Overlap::Differs;
}

bool RangeWriter::Write(const char* data, std::size_t size) {
    // A refused write leaves offset_ where it was, so Offset() doesn't count those bytes.
    if (size > 0 && !file_.WriteAt(offset_, data, size))
        return false;
    offset_ += qint64(size);
    return true;
}

void RangeWriter::HandToDisk() {
    if (offset_ - writebackFrom_ >= WritebackChunk) {
        file_.StartWriteback(writebackFrom_, offset_ - writebackFrom_);
        writebackFrom_ = offset_;
    }
}

} // namespace vorn
