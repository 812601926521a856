// `vorn get`: the publisher's list downloaded with the window's batch (the same resume,
// retries, spacing, checks and installer rule), reported as a live line on a terminal,
// as plain lines in a pipe, or as JSON objects.
//
// Threads: the main thread, with a QCoreApplication; it runs the event loop itself.
#pragma once

#include <QStringList>

namespace vorn::cli {

// `arguments` start with the command's name ("vorn get"). Returns the exit code.
int RunGet(const QStringList& arguments);

} // namespace vorn::cli
