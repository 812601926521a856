// One run of `vorn get` once its options are read: the list loaded (a signal heard
// meanwhile), the window's batch driven through its events, and the decision of how the
// run ends and with which exit code.
//
// Threads: the main thread, with a QCoreApplication; it runs the event loop itself.
#pragma once

#include "uHttpClient.h"
#include "uTransferSettings.h"

#include <QString>

#include <chrono>
#include <optional>

namespace vorn::cli {

class TGetReporter;

struct GetOptions {
    QString ListUrl;
    HttpSettings ListSettings;
    HttpSettings FileSettings;
    QString Folder; // absolute, with a trailing separator
    bool Check = true;
    bool Open = false;
    std::optional<int> Retries;
    std::optional<std::chrono::milliseconds> RetryInterval;
    TransferSettings Pace; // --limit-rate, --jobs, --connections, --stall-time, --stall-bytes
    // --max-time: the whole run's limit, from its start; empty for none.
    std::optional<std::chrono::milliseconds> MaxTime;
};

// Loads the list, downloads and checks every file, and reports each event to `out`
// (Done last). Returns the exit code. SIGINT, SIGHUP and SIGTERM pause the batch and end
// the run with ExitInterrupted, ExitHangUp and ExitTerminated; MaxTime passing ends it in
// the same way with ExitTimeLimit.
int RunGetSession(const GetOptions& options, TGetReporter& out);

} // namespace vorn::cli
