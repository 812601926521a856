// Shared helpers for the tests: the bytes of test files, and readable Qt values in
// GoogleTest's messages. Waiting on the event loop is in EventLoopWait.h.
#pragma once

#include "MD5.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <random>

#include <ostream>

// Readable QString and QByteArray values in GoogleTest's messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QByteArray& b, std::ostream* os) {
    *os << "bytes[" << b.size() << "] \"" << b.left(80).toStdString() << '"';
}
QT_END_NAMESPACE

namespace vorn::test {

inline QByteArray RandomBytes(qint64 size, unsigned seed = 1) {
    QByteArray bytes(size, Qt::Uninitialized);
    std::mt19937 gen(seed);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char(gen() & 0xff);
    return bytes;
}

// The lower-case hex digest of `data`, as a list page writes it.
inline QString Md5Of(const QByteArray& data) {
    TMD5Context ctx;
    MD5Init(ctx);
    MD5Update(ctx, data.constData(), std::size_t(data.size()));
    return DigestToHex(MD5Final(ctx)).toLower();
}

inline QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Whether this Windows program runs under Wine, which differs from Windows in a few ways
// the tests meet (a removed file keeps its name while it is open; no symbolic links).
// False on other systems.
bool UnderWine();

// Whether only this process's user may open the file at `path` (mode 0600 or less on
// POSIX; an access list for the user alone on Windows, as far as Wine keeps one there).
bool IsOwnerOnly(const QString& path);

// A symbolic link at `at` to `target`. Windows: a real one (QFile::link makes a shortcut
// there, which is a plain file); it may need the privilege to create links, and false
// when it could not be made.
bool MakeSymlink(const QString& target, const QString& at);
// A second name `at` for the existing file `target` (a hard link); false when it could not
// be made (another volume, a file system without them).
bool MakeHardLink(const QString& target, const QString& at);

inline bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace vorn::test
