// An update in place: a local file that is not the list's version is turned into it from
// the version's chunk index, with no second copy of the file. The index's head is fetched
// and checked against the digest the list's manifest names, the local file is chunked the
// same way, only the records of the groups it does not hold are fetched, and the plan
// (uChunkReuse.h) is carried out: chunks at their place are not touched, moved content is
// copied inside the file in an order that loses no source, and the missing chunks are
// fetched by ranges, each checked against its hash before it is written.
//
// A kill at any moment loses nothing still needed: the state file beside the file
// (UpdateStatePath) holds the chunks set aside in the scratch, each with its hash, and its
// presence tells the next update to look for the new version's chunks at their places too,
// so it re-derives what is done from the file and the index.
//
// Threads: UpdateInPlace runs on the attempt's worker and calls the job's functions there,
// Stopping also on the threads that chunk the local file, which it joins before it returns.
#pragma once

#include "uChunkReuse.h"
#include "uHttpClient.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace vorn {

class LockedFile;

// Where a file's index is served and what its head must hash to (the manifest's word).
struct IndexSource {
    QString Url;
    QByteArray HeadDigest; // 64 lower-case hex digits
    qint64 HeadSize = 0;
    friend bool operator==(const IndexSource&, const IndexSource&) = default;
};

// What an update costs, once it is planned.
struct UpdateFigures {
    qint64 Kept = 0;       // bytes of the new version the local file already holds
    qint64 Fetch = 0;      // bytes of the file to come over the network
    qint64 Moved = 0;      // of the kept bytes, those copied within the file
    qint64 IndexBytes = 0; // of the index fetched
};

struct UpdateJob {
    QString FileUrl;
    QString FilePath;
    LockedFile* File = nullptr; // open for writing
    IndexSource Index;
    qint64 Total = 0;  // the file's length as the server states it
    QString ListedMD5; // lower-case hex, as the list names it
    std::function<bool()> Stopping;
    // The figures, once the plan is made, before the first byte is written.
    std::function<void(const UpdateFigures&)> Planned;
    // The bytes of the new version there so far (kept and verified, fetched and checked).
    std::function<void(qint64 done)> Progress;
    std::size_t ScratchSlots = DefaultScratchSlots;
    // The local file is chunked in segments of this length on as many threads as there are
    // cores (a test makes them short).
    qint64 ScanSegment = 64 * 1024 * 1024;
};

struct UpdateEnd {
    enum class Then {
        Completed, // the file is the list's version: its MD5 matched, the state file is gone
        Paused,    // Stopping said so; the file and the state file hold what is done
        Failed,    // see Why; what is done stays, the next update goes on from it
        // The index cannot make this file (not the one named, made for another version, a
        // chunk that never matches its hash, a server that ignores ranges): nothing was
        // written, or what was is the caller's to fetch whole (Detail says why).
        WholeFile,
    };
    enum class Fault { None, Http, File, State, DiskFull };
    Then Next = Then::Completed;
    Fault Why = Fault::None;
    HttpOutcome Http;
    QString Detail; // English, for the log
    UpdateFigures Figures;
    TMD5Digest MD5{}; // when Completed
};

UpdateEnd UpdateInPlace(const UpdateJob& job, HttpClient& http);

} // namespace vorn
