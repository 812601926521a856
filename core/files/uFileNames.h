// What a name from a list may be saved as: the rules every front end and tool share, so a
// name the downloader refuses is refused by publish and doctor too.
//
// Threads: every function may be called from any thread.
#pragma once

#include <QString>

#include <optional>

namespace vorn {

// How the file system compares names: case-insensitive where it is (Windows, macOS).
Qt::CaseSensitivity FileNameCase();

// `name` as the file system tells names apart: two names with the same folded form are
// one file.
QString FoldedName(const QString& name);
// `name` as a case-insensitive file system (Windows) tells names apart: what a publisher's
// list must keep apart, whichever system it is made on.
QString PortableFoldedName(const QString& name);

// `folder` as the save folder that file names are joined to: ending with exactly one
// separator, so a folder written without one ("/srv/games/save", "C:\Games\Vorn") is still
// the folder and never the start of its files' names. A missing separator is added in the
// kind the folder already writes (on Windows "\" when it writes none), a run of them at its
// end becomes one; nothing else changes. Empty stays empty (the current folder), separators
// alone (the root) stay as they are. "/" separates everywhere, "\" on Windows only.
QString SaveFolderPath(const QString& folder);

// The downloaders' executables (the window's and the command line's): each refuses to
// save over itself, so a list must name neither.
bool IsProgramName(const QString& name);

// The files the running program keeps beside the downloads: the settings file, the pieces'
// state files and the program itself (the save folder defaults to the program's folder).
bool IsReservedName(const QString& name);

// The state file of a partial file fetched by pieces (its stored ranges), beside the file
// at `filePath`; the names such state files end with are reserved: a listed file may not
// take one.
inline constexpr const char* PieceStateSuffix = ".vorn-pieces";
QString PieceStatePath(const QString& filePath);
// The state file of a file being updated in place from its chunk index (its scratch),
// beside it; reserved the same way.
inline constexpr const char* UpdateStateSuffix = ".vorn-update";
QString UpdateStatePath(const QString& filePath);

// Why a name cannot be saved.
enum class NameFault {
    None,
    Empty,            // empty, "." or ".."
    Separator,        // holds "/" or "\\" (a path on some system)
    ControlCharacter, // holds a control character (C0, DEL, C1) or a direction mark
    Reserved,         // the settings file or the running program
    NotUtf8,          // its percent-encoded bytes are not UTF-8
    // What would reach outside the file on Windows, refused on every system so that no list
    // can do it to any player:
    DeviceName,         // CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$, any extension
    TrailingDotOrSpace, // Windows drops them: "vorn.exe." would be saved as "vorn.exe"
    StreamName,         // holds ":" (a stream of another file, or a drive: "C:setup.exe")
    ShortNameAlias,     // shaped like a short name ("DOWNLO~1.INI") that may be another file
    // What Windows cannot store (it cannot open the file): refused there, and by Portable.
    WindowsCharacter, // one of * ? " < > |
};

enum class NameRules {
    ThisSystem, // what the downloader on this system can save
    Portable,   // what the downloader can save on every system: a publisher's list
};

// What is wrong with `name` (a decoded name) as the name of a file inside the save
// folder; None when it is safe.
NameFault CheckFileName(const QString& name, NameRules rules = NameRules::ThisSystem);
// CheckFileName(name) == NameFault::None.
bool IsSafeFileName(const QString& name);

// The text after the last "/" of `url`'s path, as written in the list: a query ("?...")
// and a fragment ("#...") are not part of the name.
QString LastUrlSegment(const QString& url);
// `segment` with its %XX escapes turned back into bytes, read as UTF-8: "%E4%B8%AD%20a.pak"
// gives "中 a.pak"; "+" stays "+", and a "%" not followed by two hex digits stays as it is.
// Empty when the bytes are not UTF-8.
std::optional<QString> DecodeUrlSegment(const QString& segment);
// The name a downloader saves the file of `url` under: its last segment decoded.
// Empty, with NotUtf8 in `fault`, when it does not decode; otherwise `fault` says whether
// the decoded name is safe.
std::optional<QString> SavedFileName(const QString& url, NameFault* fault = nullptr);
// The name to show people for the file of `url`: the saved name, or, when the downloaders
// refuse it, the last segment as listed (decoded it may hold a path or a control
// character).
QString ShownFileName(const QString& url);
// `name` as one URL path segment: every byte of its UTF-8 form but the unreserved
// characters escaped, so that DecodeUrlSegment gives `name` back.
QString EncodeUrlSegment(const QString& name);

} // namespace vorn
