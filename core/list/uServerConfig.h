// Where the publisher's server is, and the paths the program asks it for.
//
// Threads: any thread.
#pragma once

#include <QString>

// Scheme and host of the publisher's web server, without a trailing slash: the
// build-time value or the one `vorn brand` wrote (uBrand.h), unless VORN_SERVER_BASE_URL
// is set in the environment (for tests and mirrors).
QString ServerBaseUrl();

inline constexpr const char* DownloadListPath = "/activity/ahtml/downloadIni.html";
inline constexpr const char* NoticePagePath = "/activity/ahtml/download/download.html";
