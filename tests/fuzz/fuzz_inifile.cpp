// A settings file of any bytes (after the input's first line), read, then given a new save
// folder (the first line) and read again, as the window does when the player picks one.
#include "uIniFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>

namespace {

const QString Section = QStringLiteral("Setting");
const QString Key = QStringLiteral("SavePath");
const QString OtherKey = QStringLiteral("Proxy");

bool Same(const IniValue& a, const IniValue& b) {
    return a.Status == b.Status && a.Value == b.Value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QString path = QDir::temp().filePath(
        QStringLiteral("vorn-fuzz-%1.ini").arg(QCoreApplication::applicationPid()));
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype lineEnd = input.indexOf('\n');
    const QString value = QString::fromUtf8(input.left(lineEnd < 0 ? 0 : lineEnd));
    const QByteArray bytes = lineEnd < 0 ? input : input.mid(lineEnd + 1);
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(bytes) != bytes.size())
            return 0;
    }

    const IniValue before = ReadIniValue(path, Section, Key);
    const IniValue otherBefore = ReadIniValue(path, Section, OtherKey);
    if (before.Status == IniValue::State::Found && before.Value != before.Value.trimmed())
        __builtin_trap();

    if (WriteIniString(path, Section, Key, value)) {
        // The value reads back as written, and the other settings as they were.
        const IniValue after = ReadIniValue(path, Section, Key);
        if (after.Status != IniValue::State::Found || after.Value != value.trimmed())
            __builtin_trap();
        if (!Same(ReadIniValue(path, Section, OtherKey), otherBefore))
            __builtin_trap();
    } else {
        // A write that fails leaves the file as it was.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.readAll() != bytes)
            __builtin_trap();
    }
    return 0;
}
