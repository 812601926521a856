// The program's entry after the application object exists: one copy per user, then the
// window until it closes.
//
// Threads: UI thread.
#pragma once

#include <QString>

#include <functional>

class TfrmMain;

// Returns the process's exit code (always 0). `alert` shows a message with a caption
// and returns when the user has dismissed it.
int RunDownloadVorn(const std::function<void(const QString& text, const QString& caption)>& alert);

// The name of the single-instance lock.
inline const QString SingleInstanceName = QStringLiteral("DOwnloadVorn");
