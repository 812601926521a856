// What a name from a list may be saved as: the rules every front end and tool share, so a
// name the downloader refuses is refused by publish and doctor too.
//
// Threads: every function may be called from any thread.
#pragma once

#include <QString>

namespace vorn {

// How the file system compares names: case-insensitive where it is (Windows, macOS).
Qt::CaseSensitivity FileNameCase();

// `name` as the file system tells names apart: two names with the same folded form are
// one file.
QString FoldedName(const QString& name);

// The downloaders' executables (the window's and the command line's): each refuses to
// save over itself, so a list must name neither.
bool IsProgramName(const QString& name);

// The files the running program keeps beside the downloads: the settings file and the
// program itself (the save folder defaults to the program's folder).
bool IsReservedName(const QString& name);

// True when `segment` can name a file inside the save folder: not empty, "." or "..",
// no path separator or NUL, and not reserved.
bool IsSafeFileName(const QString& segment);

} // namespace vorn
