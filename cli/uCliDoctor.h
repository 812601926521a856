// `vorn doctor`: checks that a publisher's server answers the way the downloaders need,
// entry by entry (HEAD with a length, ranges, no content encoding, safe redirects and,
// with --deep, the digest of the whole file), and prints a table of verdicts.
//
// Threads: the main thread; each deep download runs on a thread of its own, joined.
#pragma once

#include <QStringList>

namespace vorn::cli {

// `arguments` start with the command's name ("vorn doctor"). Returns the exit code.
int RunDoctor(const QStringList& arguments);

} // namespace vorn::cli
