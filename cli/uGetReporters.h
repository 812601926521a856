// The three forms of `vorn get`'s report, behind TGetReporter. MakeGetReporter chooses
// one; the classes are declared here for that factory and for nothing else.
//
// Threads: the main thread only.
#pragma once

#include "uGetReporter.h"

#include <QJsonObject>

struct TAttemptEnd;

namespace vorn::cli {

// Whole seconds until the retry `end` has armed; 0 when it is due.
qint64 SecondsUntilRetry(const TAttemptEnd& end);

// What the terminal and the plain lines share: the same words for the start, the
// batch's problems, the installer and the end, one line each.
class TLineReporter : public TGetReporter {
public:
    void Start(const QString& listUrl, int files, const QString& folder) override;
    void ListFailed(const QString& reason) override;
    void Problem(const QString& reason) override;
    void Installer(const QString& path, bool opened, const QString& trouble) override;
    void Done(int exit, const QString& message) override;

protected:
    // Writes `text` as a line of its own.
    virtual void Line(const QString& text);
};

// Into a pipe or a file: one line per event, no control characters, no progress.
class TPlainReporter final : public TLineReporter {
public:
    void Attempt(const DFile& task, int failures) override;
    void Progress(const TBatchProgress& progress, TBatchState state, int checked,
                  int checkTotal) override;
    void Checked(const DFile& task, bool deleted, int checked, int total) override;
};

// On a terminal: one live line with the bar, redrawn in place; problems in the window's
// words on lines of their own above it.
class TTerminalReporter final : public TLineReporter {
public:
    void Attempt(const DFile& task, int failures) override;
    void Progress(const TBatchProgress& progress, TBatchState state, int checked,
                  int checkTotal) override;
    void Checked(const DFile& task, bool deleted, int checked, int total) override;
    void Done(int exit, const QString& message) override;

protected:
    void Line(const QString& text) override;

private:
    QString live_; // the live line as last drawn; empty when none is on screen
};

// --json: one compact JSON object per event and line.
class TJsonReporter final : public TGetReporter {
public:
    void Start(const QString& listUrl, int files, const QString& folder) override;
    void ListFailed(const QString& reason) override;
    void Attempt(const DFile& task, int failures) override;
    void Progress(const TBatchProgress& progress, TBatchState state, int checked,
                  int checkTotal) override;
    void Checked(const DFile& task, bool deleted, int checked, int total) override;
    void Problem(const QString& reason) override;
    void Installer(const QString& path, bool opened, const QString& trouble) override;
    void Done(int exit, const QString& message) override;

private:
    static void Write(const QJsonObject& object);
};

} // namespace vorn::cli
