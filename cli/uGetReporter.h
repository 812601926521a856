// What `vorn get` tells its reader, event by event. The session calls one interface; a
// terminal gets a live line redrawn in place, a pipe gets one plain line per event (and a
// progress line every few seconds), and --json gets one JSON object per line. With -q only
// what went wrong is said.
//
// Threads: the main thread only (the session's events all arrive there).
#pragma once

#include "uBatchTypes.h"
#include "uDownloadList.h"

#include <QString>

#include <memory>
#include <vector>

class DFile;

namespace vorn::cli {

enum class TOutputMode { Terminal, Plain, Json };

// A file that did not end complete and verified.
struct TFileFailure {
    QString File;   // as shown; a malformed entry of the list as written
    QString Code;   // for machines: "http-404", "digest-mismatch" ...
    QString Reason; // for people
};

// How the run ends.
struct TRunEnd {
    int Exit = 0;
    QString Code;                       // why it did not succeed, for machines; empty on success
    QString Message;                    // for people
    std::vector<TFileFailure> Failures; // in list order
    // The files whose digest matched in this run, in the order they were checked; a run
    // where some files gave up still checks and names the others.
    QStringList Verified = {};
};

class TGetReporter {
public:
    virtual ~TGetReporter() = default;

    // The list is loaded: `files` entries from `listUrl`, saved into `folder`.
    virtual void Start(const QString& listUrl, int files, const QString& folder) = 0;
    // An entry of the list is malformed: no file is fetched for it, the others go on, and
    // the run does not end in success. After Start, once per such entry, in page order.
    virtual void SkippedEntry(const MalformedListEntry& entry) = 0;
    // The list could not be loaded (or names no file); Done follows with its reason.
    virtual void ListFailed(const QString& code, const QString& reason) = 0;
    // An attempt of `task` has ended; `failures` counts its failed attempts in a row.
    // `retryIn`: in how long the retry that is armed comes (whole seconds, 0 when due);
    // empty when none will: the file gave up, or its failure is final (a name that can
    // never be saved). `proxy`: the proxy its requests went through, empty for none.
    virtual void Attempt(const DFile& task, int failures,
                         std::optional<std::chrono::seconds> retryIn, const QString& proxy) = 0;
    // An attempt of `task` failed and the file moves to another server at once, which
    // ServerChanged says next with the failure; an Attempt with a retry by default.
    virtual void MovesOn(const DFile& task, int failures, const QString& proxy) {
        Attempt(task, failures, std::chrono::seconds(0), proxy);
    }
    // The batch's progress; called at most once per redraw interval.
    virtual void Progress(const TBatchProgress& progress, TBatchState state, int checked,
                          int checkTotal) = 0;
    // The digest of `task` matched as soon as it completed, before the run's end (whose
    // Checked reports it again).
    virtual void Verified(const DFile& task) = 0;
    // The digest of `task` has been checked (CheckMD5Result); `deleted` when a bad file
    // was removed.
    virtual void Checked(const DFile& task, bool deleted, int checked, int total) = 0;
    // Something stops the whole batch; Done follows with its reason.
    virtual void Problem(const QString& code, const QString& reason) = 0;
    // The run waits without failing (`code` "no-thread"): it goes on by itself once what
    // it waits for comes, and no Done follows from this alone. Said once per wait.
    virtual void Waiting(const QString& code, const QString& reason) = 0;
    // The installer is complete and verified; `opened` when it was handed to the
    // desktop, `trouble` when that was asked for and failed.
    virtual void Installer(const QString& path, bool opened, const QString& trouble) = 0;
    // The list's mirrors (`servers`, the other bases its files may come from), after Start;
    // or, with `code`, why a mirrors file was not used (`reason`: the player's words).
    // Said only when there are mirrors or a refused mirrors file.
    virtual void Mirrors(const QStringList& servers, const QString& code,
                         const QString& reason) = 0;
    // A file's next attempt comes from another server: `move` says which, `code` and
    // `reason` why (ServerMoveCode, DescribeServerMove).
    virtual void ServerChanged(const DFile& task, const TServerMove& move, const QString& code,
                               const QString& reason) = 0;
    // The run ends; the last thing reported.
    virtual void Done(const TRunEnd& end) = 0;
};

// What follows a failure of `outcome` when its request went through `proxy`: the proxy's
// address after its own failure ("cannot connect to the proxy P"), " (through the proxy
// P)" after any other; empty without a proxy.
QString ProxyNote(const vorn::HttpOutcome& outcome, const QString& proxy);
// Why the last attempt of `task` failed, naming the proxy its request went through.
QString FailureReason(const DFile& task, const QString& proxy);

// The reporter for `mode`, writing to standard output (and standard error for a list
// that could not be loaded, in the text modes); `quiet` keeps only what went wrong.
std::unique_ptr<TGetReporter> MakeGetReporter(TOutputMode mode, bool quiet = false);

} // namespace vorn::cli
