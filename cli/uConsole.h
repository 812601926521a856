// Standard output and standard error as the command line uses them: whether each is a
// terminal that takes the live line's control sequences, how wide it is, and writing text
// so that Chinese shows as Chinese. POSIX terminals take UTF-8 bytes and the sequences as
// they are; a Windows console is written in UTF-16 and has the sequences turned on by a
// ConsoleSession. A file or a pipe gets plain UTF-8 bytes on both.
//
// Threads: the functions may be called from any thread; a ConsoleSession is made and
// destroyed on the main thread, around everything the program writes.
#pragma once

#include <QString>

namespace vorn::cli {

enum class StdStream { Out, Err };

// True when `stream` is a terminal that draws the live line: a POSIX terminal, or a
// Windows console whose control sequences a ConsoleSession has turned on.
bool IsTerminal(StdStream stream);
// Columns of the terminal on `stream` (the visible window of a Windows console); 80 when
// it does not say.
int TerminalColumns(StdStream stream);
// Writes `text` and flushes it at once, so the lines of a pipe arrive as they happen.
void WriteText(StdStream stream, const QString& text);

// The program's hold on its console: on Windows the consoles of standard output and
// standard error take UTF-8 and the control sequences of the live line for as long as it
// lives, and are given back as they were. Nothing to do on POSIX terminals.
class ConsoleSession {
public:
    ConsoleSession();
    ~ConsoleSession();
    ConsoleSession(const ConsoleSession&) = delete;
    ConsoleSession& operator=(const ConsoleSession&) = delete;
};

} // namespace vorn::cli
