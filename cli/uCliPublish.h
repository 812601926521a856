// `vorn publish`: the list page for a folder of files, with their MD5 digests, in the
// form the downloaders read; names the downloaders would refuse or save over each other
// are reported and left out.
//
// Threads: the main thread; the digests are computed on worker threads of its own.
#pragma once

#include <QStringList>

namespace vorn::cli {

// `arguments` start with the command's name ("vorn publish"). Returns the exit code.
int RunPublish(const QStringList& arguments);

} // namespace vorn::cli
