// `vorn keygen`: a publisher's signing key. The secret half goes into a file only its
// owner can read; the public half is printed, with the line that builds it into the
// downloaders.
//
// Threads: the main thread.
#pragma once

#include <QStringList>

namespace vorn::cli {

// `arguments` start with the command's name ("vorn keygen"). Returns the exit code.
int RunKeygen(const QStringList& arguments);

} // namespace vorn::cli
