// The forms of `vorn get`'s report, behind TGetReporter. MakeGetReporter chooses one; the
// classes are declared here for that factory and for nothing else.
//
// Threads: the main thread only.
#pragma once

#include "uGetReporter.h"

#include <QJsonObject>

#include <chrono>

struct TAttemptEnd;

namespace vorn::cli {

// Why the attempt `end` found that its server cannot give the file by pieces ("the server
// ignores ranges"); empty when it did not.
QString OneStreamReason(const TAttemptEnd& end);

// An attempt's end in the reader's words: "failed: the server answered 404; retry in
// 10 s (failure 2)", "completed" ...; empty for an attempt that never ran.
QString DescribeAttempt(const DFile& task, int failures,
                        std::optional<std::chrono::seconds> retryIn, const QString& proxy);

// The progress in words: "46%  18.1 MB / 39.0 MB  2/4 files  5.8 MB/s  4 s left", or the
// check's "checking 3/4 files"; the parts the line may leave out, from the least needed.
struct TProgressWords {
    int Percent = 0;
    QString Bytes;     // "18.1 MB / 39.0 MB"
    QString Files;     // "2/4 files", or the check's words
    QString Speed;     // "5.8 MB/s"
    QString Remaining; // "4 s left"
    QString Update;    // "updating 2 files: keeping 228 MB, downloading 2.1 MB"
};
TProgressWords DescribeProgressParts(const TBatchProgress& p, TBatchState state, int checked,
                                     int checkTotal);

// What the terminal and the plain lines share: the same words for the start, the end and
// the installer, one line each. What went wrong (a failed attempt, a bad digest, a
// malformed entry, an end other than success) goes to standard error, the rest to
// standard output, so a script can keep the log and still see the failures.
class TLineReporter : public TGetReporter {
public:
    void Start(const QString& listUrl, int files, const QString& folder) override;
    void SkippedEntry(const MalformedListEntry& entry) override;
    void ListFailed(const QString& code, const QString& reason) override;
    void Problem(const QString& code, const QString& reason) override;
    void Waiting(const QString& code, const QString& reason) override;
    void Installer(const QString& path, bool opened, const QString& trouble) override;
    void Mirrors(const QStringList& servers, const QString& code, const QString& reason) override;
    void ServerChanged(const DFile& task, const TServerMove& move, const QString& code,
                       const QString& reason) override;
    void Done(const TRunEnd& end) override;
    // People read each file's digest on the end's line for it: no line twice.
    void Verified(const DFile&) override {}
    // The move's line says the failure: not a failure with a retry "in 0 s" before it.
    void MovesOn(const DFile&, int, const QString&) override {}

protected:
    // Writes `text` as a line of its own: on standard output, or for what went wrong on
    // standard error.
    virtual void Line(const QString& text);
    virtual void ErrLine(const QString& text);

private:
    bool listFailed_ = false; // said on standard error already
};

// Into a pipe or a file: one line per event, no control characters, and a progress line
// every few seconds while bytes arrive.
class TPlainReporter final : public TLineReporter {
public:
    void Attempt(const DFile& task, int failures, std::optional<std::chrono::seconds> retryIn,
                 const QString& proxy) override;
    void Progress(const TBatchProgress& progress, TBatchState state, int checked,
                  int checkTotal) override;
    void Checked(const DFile& task, bool deleted, int checked, int total) override;

private:
    std::chrono::steady_clock::time_point lastProgress_ = std::chrono::steady_clock::now();
};

// On a terminal: one live line with the bar, redrawn in place and fitted to the width (a
// resize included); problems on lines of their own above it.
class TTerminalReporter final : public TLineReporter {
public:
    void Attempt(const DFile& task, int failures, std::optional<std::chrono::seconds> retryIn,
                 const QString& proxy) override;
    void Progress(const TBatchProgress& progress, TBatchState state, int checked,
                  int checkTotal) override;
    void Checked(const DFile& task, bool deleted, int checked, int total) override;
    void Done(const TRunEnd& end) override;

protected:
    void Line(const QString& text) override;
    void ErrLine(const QString& text) override;

private:
    // Moves to the start of the live line and clears it, with the rows it now takes if the
    // terminal became narrower than the line.
    QString ClearLive() const;

    QString live_;      // the live line as last drawn; empty when none is on screen
    int liveWidth_ = 0; // its columns
};

// --json: one compact JSON object per event and line (docs/vorn-get-events.schema.json).
class TJsonReporter final : public TGetReporter {
public:
    explicit TJsonReporter(bool quiet) : quiet_(quiet) {}

    void Start(const QString& listUrl, int files, const QString& folder) override;
    void SkippedEntry(const MalformedListEntry& entry) override;
    void ListFailed(const QString& code, const QString& reason) override;
    void Attempt(const DFile& task, int failures, std::optional<std::chrono::seconds> retryIn,
                 const QString& proxy) override;
    void Progress(const TBatchProgress& progress, TBatchState state, int checked,
                  int checkTotal) override;
    void Verified(const DFile& task) override;
    void Checked(const DFile& task, bool deleted, int checked, int total) override;
    void Problem(const QString& code, const QString& reason) override;
    void Waiting(const QString& code, const QString& reason) override;
    void Installer(const QString& path, bool opened, const QString& trouble) override;
    void Mirrors(const QStringList& servers, const QString& code, const QString& reason) override;
    void ServerChanged(const DFile& task, const TServerMove& move, const QString& code,
                       const QString& reason) override;
    void Done(const TRunEnd& end) override;

private:
    static void Write(const QJsonObject& object);
    bool quiet_;
};

// -q in the text modes: passes on what went wrong only (a failure that will not be
// retried, a bad digest, a problem, the installer's trouble, an end that is not success).
class TQuietReporter final : public TGetReporter {
public:
    explicit TQuietReporter(std::unique_ptr<TGetReporter> inner) : inner_(std::move(inner)) {}

    void Start(const QString&, int, const QString&) override {}
    void SkippedEntry(const MalformedListEntry& entry) override { inner_->SkippedEntry(entry); }
    void ListFailed(const QString& code, const QString& reason) override;
    void Attempt(const DFile& task, int failures, std::optional<std::chrono::seconds> retryIn,
                 const QString& proxy) override;
    void Progress(const TBatchProgress&, TBatchState, int, int) override {}
    void Verified(const DFile&) override {}
    void Checked(const DFile& task, bool deleted, int checked, int total) override;
    void Problem(const QString& code, const QString& reason) override;
    void Waiting(const QString& code, const QString& reason) override {
        inner_->Waiting(code, reason); // a stall is what went wrong, even if it heals
    }
    void Installer(const QString& path, bool opened, const QString& trouble) override;
    // A refused mirrors file and every move went wrong somewhere: said even with -q.
    void Mirrors(const QStringList& servers, const QString& code, const QString& reason) override {
        if (!code.isEmpty())
            inner_->Mirrors(servers, code, reason);
    }
    void ServerChanged(const DFile& task, const TServerMove& move, const QString& code,
                       const QString& reason) override {
        inner_->ServerChanged(task, move, code, reason);
    }
    void Done(const TRunEnd& end) override;

private:
    std::unique_ptr<TGetReporter> inner_;
};

} // namespace vorn::cli
