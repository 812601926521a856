// The settings file: INI text ("[Section]" lines, then "Key=Value" lines). Its bytes are
// UTF-8 when they are valid UTF-8 (with or without a byte-order mark), else the "ANSI" text
// Windows editors write: the system's ANSI code page on Windows, GB18030 elsewhere (GBK's
// superset, as Chinese Windows writes it). Reading a missing or unreadable file gives the
// defaults. Writing replaces the file atomically (a crash mid-write keeps the old file),
// keeps its other lines byte for byte, its encoding and each line's line end.
//
// Threads: any thread; callers that write one file from several threads must take
// turns themselves.
#pragma once

#include <QString>

// The settings file's name; it lives next to the executable.
inline constexpr const char* SettingsFileName = "DownloadVorn.ini";

// How a settings file's bytes make text.
enum class IniEncoding {
    Utf8,        // valid UTF-8 without a byte-order mark (and a file that is not there)
    Utf8WithBom, // behind the UTF-8 byte-order mark EF BB BF
    Ansi,        // not UTF-8: the system's ANSI code page on Windows, GB18030 elsewhere
};

// What reading one key found.
struct IniValue {
    enum class State {
        Found,   // Value holds the key's value (trimmed; it may be empty)
        Missing, // no such key in the section, or no readable file
        NotText, // the key's line has bytes that make no character in the file's encoding
    };
    State Status = State::Missing;
    QString Value;
    IniEncoding Encoding = IniEncoding::Utf8;
    int Line = 0; // 1-based line of the key when Found or NotText
};

IniValue ReadIniValue(const QString& fileName, const QString& section, const QString& key);

// The key's value, or `defaultValue` when it is missing or its line is not text.
QString ReadIniString(const QString& fileName, const QString& section, const QString& key,
                      const QString& defaultValue);

// Sets the key (adding the section or the key where missing) and writes the file in the
// encoding it was read in, with its line ends (a new file: CRLF on Windows, LF elsewhere).
// Lines that are not text in that encoding are written back as they were. A value that
// the file's ANSI code page cannot hold, or an ANSI file that would then be valid UTF-8 of
// other text, turns a file whose lines are all text into UTF-8 with a byte-order mark;
// otherwise it fails. False when the file could not be written.
bool WriteIniString(const QString& fileName, const QString& section, const QString& key,
                    const QString& value);
