// Small helpers for the Windows API calls of the core (and of the programs): wide long
// paths and the system's words for an error code. Empty on other systems.
//
// Threads: every function here is reentrant; any thread may call them.
#pragma once

#include <QString>

#ifdef Q_OS_WIN

#include <string>

namespace vorn {

// `path` as the wide-character calls take it, past the 260-character limit: an absolute
// path gets the "\\?\" prefix ("\\?\UNC\" for a share), a relative one is made absolute
// first. The prefix also turns off the system's own clean-up, so the path is cleaned
// here: backslashes only, no "." or ".." parts, no doubled separators. A path that
// already has a "\\?\" or "\\.\" prefix is only given backslashes.
std::wstring LongPathW(const QString& path);

// The system's words for a GetLastError() code, without the trailing line break.
QString SystemMessage(unsigned long code);

// COM on the calling thread for as long as it lives: the shell may hand a file to
// extensions that want it. Where Qt has initialised it already, this only counts once more.
class ComScope {
public:
    ComScope();
    ~ComScope();
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    bool ok_;
};

} // namespace vorn

#endif
