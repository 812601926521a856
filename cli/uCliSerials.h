// `vorn serials`: the serials of the signed lists this user's downloaders have taken
// (uListSerials.h), and forgetting a key's after a botched rotation, so its lists are
// taken again from whatever serial they carry.
//
// Threads: the main thread.
#pragma once

#include <QStringList>

namespace vorn::cli {

// `arguments` start with the command's name ("vorn serials"). Returns the exit code.
int RunSerials(const QStringList& arguments);

} // namespace vorn::cli
