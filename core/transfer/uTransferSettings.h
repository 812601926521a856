// The pace a player sets for a batch: its bandwidth, how many transfers run at once, and
// when a transfer counts as stalled. Read from the settings file (section "Setting",
// keys MaxSpeed, MaxTransfers, MaxConnections, StallTime, StallBytes) by the window, and from
// options by the command line, with sizes and rates written as curl writes them ("500K", "1.5M").
//
// Threads: any thread.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <chrono>
#include <optional>

namespace vorn {

// A byte count in curl's notation: digits with an optional fraction, then an optional
// suffix K, M, G or T (powers of 1024, either case). Empty for anything else, for a
// negative count and for one past 2^62.
std::optional<qint64> ParseByteCount(const QString& text);

// Whole or fractional seconds above zero, at most a day.
std::optional<std::chrono::milliseconds> ParseSeconds(const QString& text);

struct TransferSettings {
    std::optional<qint64> MaxBytesPerSecond; // 0: no limit
    std::optional<int> MaxTransfers;         // at least 1
    std::optional<int> MaxConnections;       // per file, 1 to MostConnections
    static constexpr int MostConnections = 16;
    std::optional<std::chrono::milliseconds> StallTime;
    std::optional<qint64> StallBytes;
};

// The settings file's keys; a key that is missing leaves its field empty, and one whose
// value cannot be read does too and adds a line about it to `problems`.
TransferSettings ReadTransferSettings(const QString& iniFile, QStringList* problems = nullptr);

} // namespace vorn
