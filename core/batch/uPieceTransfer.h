// A file fetched over several connections at once: each connection writes its pieces into
// the one file at their offsets, while the calling thread decides what each connection asks
// for next and keeps the state file beside it, the stall guard over all the connections,
// and the digest of the stored prefix.
//
// Threads: FetchPieces runs on the attempt's worker and returns once every connection it
// started has ended. The connections' requests run on the batch's engine (the settings'
// group), else on an engine of the file's own: no thread per connection. The bodies are
// written and Progress is called on the engine's thread; Stopping is asked there and on the
// calling thread.
#pragma once

#include "uHttpClient.h"
#include "uPieceMap.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace vorn {

class LockedFile;
class RunningDigest;

// What an attempt hands the connections.
struct PieceJob {
    QString Url;                     // where the pieces come from
    QString FilePath;                // the file: its state file is kept beside it
    LockedFile* File = nullptr;      // open for writing; the connections write through it
    RunningDigest* Digest = nullptr; // follows the stored prefix
    qint64 Total = 0;
    QByteArray Validator; // for If-Range, and kept in the state file
    std::vector<ByteRange> Stored;
    qint64 Overlap = 0; // bytes fetched again and compared before each resumed range
    int Connections = 1;
    HttpSettings Settings; // the batch's group included
    // True once the attempt must stop (a pause, the task's end). The engine's thread and
    // the caller's.
    std::function<bool()> Stopping;
    // The bytes to show as there, never fewer than the call before; on the engine's thread,
    // one call at a time.
    std::function<void(qint64 counted)> Progress;
    // How often the state file is written while pieces arrive: a kill at any moment
    // fetches again at most this long's worth (a test lengthens it).
    std::chrono::milliseconds StateInterval{200};
};

// How fetching by pieces ended.
struct PieceEnd {
    enum class Then {
        Completed, // every range is stored; the state file stays until the caller removes it
        Paused,    // Stopping said so; what is stored is flushed and named by the state file
        Failed,    // see Why; what is stored stays, flushed and named by the state file
        OneStream, // the server ignores ranges: the file is cut to its stored prefix (From)
                   // and has no state file
        StartOver, // the file changed on the server: none of its bytes can be kept (Total:
                   // the length it states now, -1 when it stated none)
    };
    enum class Fault {
        None,
        Http,  // the connections' failure (Http)
        File,  // the file's: its error says which
        State, // the state file cannot be written (Detail: the system's words)
    };
    Then Next = Then::Completed;
    Fault Why = Fault::None;
    HttpOutcome Http;
    QString Detail;
    qint64 From = 0;
    qint64 Total = -1;
    qint64 Counted = 0; // the bytes counted as there at the end
};

// Fetches what `job.Stored` leaves missing. The state file is written first, before the
// file may grow past a gap, then as soon as the first piece has bytes, and every
// StateInterval while pieces arrive, each time after the file was flushed.
PieceEnd FetchPieces(const PieceJob& job);

} // namespace vorn
