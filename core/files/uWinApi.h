// Small helpers for the Windows API calls of the core (and of the programs): wide long
// paths, the system's words for an error code and its ANSI code page. Empty on other
// systems.
//
// Threads: every function here is reentrant; any thread may call them.
#pragma once

#include <QString>

#ifdef Q_OS_WIN

#include <QByteArray>

#include <optional>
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

// The system's ANSI code page (936 on Chinese Windows), from the system locale: not the
// process's own (CP_ACP, GetACP), which the programs' manifest sets to UTF-8.
unsigned SystemAnsiCodePage();

// `bytes` as text in the system's ANSI code page, or nothing when some of them make no
// character there.
std::optional<QString> FromAnsiCodePage(const QByteArray& bytes);

// `text` in the system's ANSI code page, or nothing when a character has no bytes there
// (where Windows would write a '?' or a look-alike).
std::optional<QByteArray> ToAnsiCodePage(const QString& text);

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
