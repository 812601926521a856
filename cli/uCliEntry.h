// The command line's entry once the application object exists: the command's name
// chooses get, publish or doctor; --help and --version are answered here.
//
// Threads: the main thread, with a QCoreApplication.
#pragma once

#include <QStringList>

namespace vorn::cli {

// `arguments` as the process received them (the program first). Returns the exit code.
int RunVorn(const QStringList& arguments);

} // namespace vorn::cli
