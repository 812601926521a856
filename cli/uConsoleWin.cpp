// The Windows side of uConsole.h. A console is written in UTF-16 (WriteConsoleW), which
// shows Chinese whatever the console's code page; a file or a pipe gets the UTF-8 bytes
// as they are, written past the C library so that its text mode adds no carriage returns
// (a list page written to standard output stays byte-exact, JSON lines stay one a line).
#include "uConsole.h"

#include <QtGlobal>

#ifdef Q_OS_WIN

#include <algorithm>
#include <atomic>
#include <cstdio>

#include <windows.h>

namespace vorn::cli {
namespace {

int IndexOf(StdStream stream) {
    return stream == StdStream::Out ? 0 : 1;
}

HANDLE HandleOf(StdStream stream) {
    return ::GetStdHandle(stream == StdStream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

// GetConsoleMode, not _isatty: _isatty also says yes for NUL and other character devices.
bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           ::GetConsoleMode(handle, &mode) != 0;
}

// What a ConsoleSession changed, to give back: per stream, whether its console now draws
// control sequences and the mode it had before. One session at a time.
std::atomic<bool> Sequences[2];
struct Saved {
    bool Changed = false;
    DWORD Mode = 0;
};
Saved SavedModes[2];
UINT SavedCodePage = 0;

void WriteConsole(HANDLE handle, const QString& text) {
    // Pieces of at most 8 K characters (large writes fail on older consoles), never
    // splitting a surrogate pair.
    constexpr qsizetype Piece = 8192;
    for (qsizetype at = 0; at < text.size();) {
        qsizetype n = std::min(Piece, text.size() - at);
        if (at + n < text.size() && text.at(at + n - 1).isHighSurrogate())
            --n;
        DWORD written = 0;
        if (!::WriteConsoleW(handle, reinterpret_cast<const wchar_t*>(text.utf16() + at), DWORD(n),
                             &written, nullptr) ||
            written == 0)
            return;
        at += qsizetype(written);
    }
}

void WriteBytes(HANDLE handle, const QByteArray& bytes) {
    for (qsizetype at = 0; at < bytes.size();) {
        DWORD written = 0;
        if (!::WriteFile(handle, bytes.constData() + at, DWORD(bytes.size() - at), &written,
                         nullptr) ||
            written == 0)
            return; // a closed pipe: nobody reads any more
        at += qsizetype(written);
    }
}

} // namespace

bool IsTerminal(StdStream stream) {
    return Sequences[IndexOf(stream)].load() && IsConsole(HandleOf(stream));
}

int TerminalColumns(StdStream stream) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(HandleOf(stream), &info)) {
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 0)
            return columns;
    }
    return 80;
}

void WriteText(StdStream stream, const QString& text) {
    std::FILE* file = stream == StdStream::Out ? stdout : stderr;
    // Whatever else went through the C library reaches the handle first.
    std::fflush(file);
    const HANDLE handle = HandleOf(stream);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return;
    if (IsConsole(handle))
        WriteConsole(handle, text);
    else
        WriteBytes(handle, text.toUtf8());
}

ConsoleSession::ConsoleSession() {
    for (const StdStream stream : {StdStream::Out, StdStream::Err}) {
        const HANDLE handle = HandleOf(stream);
        DWORD mode = 0;
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode))
            continue;
        Saved& saved = SavedModes[IndexOf(stream)];
        saved = {true, mode};
        // Without control sequences (a console older than Windows 10) the stream is not a
        // terminal for the live line: it gets the plain lines a pipe gets.
        Sequences[IndexOf(stream)] =
            ::SetConsoleMode(handle, mode | ENABLE_PROCESSED_OUTPUT |
                                         ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    }
    // What other code writes as bytes (curl's -v exchange) is UTF-8 too.
    if (SavedModes[0].Changed || SavedModes[1].Changed) {
        SavedCodePage = ::GetConsoleOutputCP();
        ::SetConsoleOutputCP(CP_UTF8);
    }
}

ConsoleSession::~ConsoleSession() {
    std::fflush(stdout);
    std::fflush(stderr);
    if (SavedCodePage != 0) {
        ::SetConsoleOutputCP(SavedCodePage);
        SavedCodePage = 0;
    }
    // In the reverse order: when both streams are one console, its first mode is put back
    // last.
    for (const StdStream stream : {StdStream::Err, StdStream::Out}) {
        Saved& saved = SavedModes[IndexOf(stream)];
        Sequences[IndexOf(stream)] = false;
        if (saved.Changed)
            ::SetConsoleMode(HandleOf(stream), saved.Mode);
        saved = {};
    }
}

} // namespace vorn::cli

#endif
