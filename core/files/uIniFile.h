// The settings file: INI text ("[Section]" lines, then "Key=Value" lines), UTF-8.
// Reading a missing or unreadable file gives the defaults. Writing replaces the file
// atomically (a crash mid-write keeps the old file) and keeps its other lines.
//
// Threads: any thread; callers that write one file from several threads must take
// turns themselves.
#pragma once

#include <QString>

// The settings file's name; it lives next to the executable.
inline constexpr const char* SettingsFileName = "DownloadVorn.ini";

QString ReadIniString(const QString& fileName, const QString& section, const QString& key,
                      const QString& defaultValue);
bool WriteIniString(const QString& fileName, const QString& section, const QString& key,
                    const QString& value);
