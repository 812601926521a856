// `vorn brand IN OUT --server URL [--publisher-keys KEYS] [--title TEXT]`: a copy of a
// DownloadVorn or vorn executable (Linux or Windows) whose built-in server, keys and title
// are the publisher's, without a compiler (uBrand.h). Brand before signing: a signature
// does not survive it.
//
// Threads: the main thread.
#pragma once

#include <QStringList>

namespace vorn::cli {

// `arguments` start with the command's name ("vorn brand"). Returns the exit code.
int RunBrand(const QStringList& arguments);

} // namespace vorn::cli
