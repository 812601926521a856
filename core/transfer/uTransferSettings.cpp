/*
 * Turns settings text into numbers and fills a settings object from one section of an ini file.
 * Each key takes the same path: a blank value is skipped, one that parses and is in range is
 * stored, and a rejected one leaves its field empty and goes to complain. A bad key therefore
 * doesn't keep the later ones from being read.
 */
#include "uTransferSettings.h"

#include "uIniFile.h"

#include <QRegularExpression>

#include <cmath>

namespace vorn {

std::optional<qint64> ParseByteCount(const QString& text) {
    static const QRegularExpression Count(
        QStringLiteral("^\\s*([0-9]+(?:\\.[0-9]+)?)\\s*([kKmMgGtT]?)\\s*$"));
    const QRegularExpressionMatch m = Count.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    const double number = m.captured(1).toDouble(&ok);
    if (!ok)
        return std::nullopt;
    int power = 0;
    const QString suffix = m.captured(2).toLower();
    // The pattern lets through one suffix letter at most; without one, the '\0' falls to default
    // and power stays 0, a plain byte count.
    switch (suffix.isEmpty() ? '\0' : suffix.at(0).toLatin1()) {
    case 'k':
        power = 1;
        break;
    case 'm':
        power = 2;
        break;
    case 'g':
        power = 3;
        break;
    case 't':
        power = 4;
        break;
    default:
        break;
    }
    // "1.5K" gives 1.5 * 1024 = 1536; a fraction of a byte is dropped.
    const double bytes = std::floor(number * std::pow(1024.0, power));
    // Checked before the cast, because converting a double that qint64 cannot hold is undefined.
    // The negated comparison also turns away NaN, which fails every comparison.
    if (!(bytes >= 0) || bytes > std::ldexp(1.0, 62))
        return std::nullopt;
    return qint64(bytes);
}

std::optional<std::chrono::milliseconds> ParseSeconds(const QString& text) {
    bool ok = false;
    const double seconds = text.trimmed().toDouble(&ok);
    if (!ok || !(seconds > 0) || seconds > 24 * 3600)
        return std::nullopt;
    // Rounding could give 0, which the stall guard takes as switched off: 0.0004 s is 0.4 ms and
    // rounds to 0, so it is raised to 1 ms.
    return std::chrono::milliseconds(std::max<qint64>(1, qint64(std::llround(seconds * 1000))));
}

TransferSettings ReadTransferSettings(const QString& iniFile, QStringList* problems) {
    const QString section = QStringLiteral("Setting");
    auto value = [&](const char* key) {
        return ReadIniString(iniFile, section, QLatin1String(key), QString()).trimmed();
    };
    // All four texts go into one arg call, so a "%2" inside the user's value is kept as typed and
    // not replaced.
    auto complain = [&](const char* key, const QString& text, const char* wanted) {
        if (problems)
            problems->append(QStringLiteral("%1=%2 in %3: %4")
                                 .arg(QLatin1String(key), text, iniFile, QLatin1String(wanted)));
    };
    TransferSettings settings;
    if (const QString text = value("MaxSpeed"); !text.isEmpty()) {
        settings.MaxBytesPerSecond = ParseByteCount(text);
        if (!settings.MaxBytesPerSecond)
            complain("MaxSpeed", text, "wants bytes a second, such as 500K or 2M (0: no limit)");
    }
    if (const QString text = value("MaxTransfers"); !text.isEmpty()) {
        bool ok = false;
        const int n = text.toInt(&ok);
        if (ok && n >= 1)
            settings.MaxTransfers = n;
        else
            complain("MaxTransfers", text, "wants a whole number of 1 or more");
    }
    if (const QString text = value("MaxConnections"); !text.isEmpty()) {
        bool ok = false;
        const int n = text.toInt(&ok);
        // The message below spells out the upper bound, so it has to change along with
        // MostConnections.
        if (ok && n >= 1 && n <= TransferSettings::MostConnections)
            settings.MaxConnections = n;
        else
            complain("MaxConnections", text, "wants a whole number from 1 to 16");
    }
    if (const QString text = value("StallTime"); !text.isEmpty()) {
        settings.StallTime = ParseSeconds(text);
        if (!settings.StallTime)
            complain("StallTime", text, "wants a number of seconds above 0");
    }
    if (const QString text = value("StallBytes"); !text.isEmpty()) {
        settings.StallBytes = ParseByteCount(text);
        if (!settings.StallBytes)
            complain("StallBytes", text, "wants a byte count, such as 1K");
    }
    return settings;
}

} // namespace vorn
