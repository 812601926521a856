// Opening the installer the way the desktop opens a file: xdg-open on POSIX desktops,
// the shell (ShellExecuteExW, the "open" verb) on Windows. The path goes as one argument,
// never through a command shell.
//
// Threads: the main thread.
#pragma once

#include <QString>

#include <optional>

namespace vorn::cli {

// Starts opening `path` (absolute) and does not wait for what is opened. Empty when it
// was handed over; otherwise why it could not be, for the player.
std::optional<QString> OpenInstaller(const QString& path);

} // namespace vorn::cli
