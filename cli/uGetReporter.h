// What `vorn get` tells its reader, event by event. The session calls one interface; a
// terminal gets a live line redrawn in place, a pipe gets one plain line per event, and
// --json gets one JSON object per line.
//
// Threads: the main thread only (the session's events all arrive there).
#pragma once

#include "uBatchTypes.h"

#include <QString>

#include <memory>

class DFile;

namespace vorn::cli {

enum class TOutputMode { Terminal, Plain, Json };

class TGetReporter {
public:
    virtual ~TGetReporter() = default;

    // The list is loaded: `files` entries from `listUrl`, saved into `folder`.
    virtual void Start(const QString& listUrl, int files, const QString& folder) = 0;
    // The list could not be loaded (or names no file); Done follows.
    virtual void ListFailed(const QString& reason) = 0;
    // An attempt of `task` has ended; `failures` counts its failed attempts so far.
    virtual void Attempt(const DFile& task, int failures) = 0;
    // The batch's progress; called at most once per redraw interval.
    virtual void Progress(const TBatchProgress& progress, TBatchState state, int checked,
                          int checkTotal) = 0;
    // The digest of `task` has been checked (CheckMD5Result); `deleted` when a bad file
    // was removed.
    virtual void Checked(const DFile& task, bool deleted, int checked, int total) = 0;
    // Something stops the whole batch.
    virtual void Problem(const QString& reason) = 0;
    // The installer is complete and verified; `opened` when it was handed to the
    // desktop, `trouble` when that was asked for and failed.
    virtual void Installer(const QString& path, bool opened, const QString& trouble) = 0;
    // The run ends with exit code `exit`; the last thing reported.
    virtual void Done(int exit, const QString& message) = 0;
};

// The reporter for `mode`, writing to standard output (and standard error for a list
// that could not be loaded, in the text modes).
std::unique_ptr<TGetReporter> MakeGetReporter(TOutputMode mode);

} // namespace vorn::cli
