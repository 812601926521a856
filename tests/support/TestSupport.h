// Shared helpers for the tests: a temporary save folder, waiting on the event loop, and
// the bytes of test files.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <chrono>
#include <functional>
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

// Runs the event loop until `done` holds or `limit` passes; returns whether it held.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Runs the event loop for `span`, for checks that something does not happen.
inline void Spin(std::chrono::milliseconds span) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < span.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

inline QByteArray RandomBytes(qint64 size, unsigned seed = 1) {
    QByteArray bytes(size, Qt::Uninitialized);
    std::mt19937 gen(seed);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char(gen() & 0xff);
    return bytes;
}

inline QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace vorn::test
