// The plan of one attempt at a file, as a value: from what is on the disk (the partial
// file's length, its pieces state file) and what the server said (the length, the
// validator, whether it honours ranges), which ranges are present, which to fetch, and over
// how many connections. No sockets, no files: the attempt reads the disk and asks the
// server, then carries the plan out. One stream is a plan with one range to fetch.
//
// Threads: pure functions and plain values, any thread.
#pragma once

#include "uPieceMap.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace vorn {

// What is on the disk before the attempt.
struct FileOnDisk {
    qint64 Size = 0;                 // the partial file's length
    std::optional<PieceState> State; // its pieces state file, as read
    bool StateUnreadable = false;    // a state file is there but does not read
};

// What the server said of the file.
struct ServerWord {
    qint64 Total = -1; // the file's length; -1: the answer to the GET will tell
    QByteArray Validator;
    QString Url;
    // False once it answered ranges wrongly for this file: one stream fetches it.
    bool RangesHonoured = true;
};

struct FilePlan {
    bool ByPieces = false;
    int Connections = 1;
    // The bytes the attempt keeps: for one stream, its prefix [0, n) at most.
    std::vector<ByteRange> Present;
    // The file is cut to this length and its state file goes before the first request:
    // what a state file named past a gap is not known to one stream, nor is anything of a
    // state of another version.
    std::optional<qint64> CutTo;
    // What to ask for: one stream asks from before its prefix's end (the overlap it
    // compares with the disk) to the end, To -1 when the length is not known yet; pieces
    // ask for the gaps between the present ranges (the overlaps are their PieceMap's).
    std::vector<ByteRange> ToFetch;
    friend bool operator==(const FilePlan&, const FilePlan&) = default;
};

// The plan for a file fetched over at most `connections` connections, each resumed range
// fetched again from `overlap` bytes before its end. Pieces fetch a file of known length
// whose missing bytes leave two pieces of PieceMap::MinPiece at least, or whose state names
// bytes past a gap (one stream would fetch them again); one stream fetches the rest.
FilePlan PlanFile(const FileOnDisk& disk, const ServerWord& server, int connections,
                  qint64 overlap);

} // namespace vorn
