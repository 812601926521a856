// The application object: an error that escapes an event handler on the UI thread is
// dropped there, and the program goes on.
//
// Threads: UI thread.
#pragma once

#include <QApplication>

class TApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override;

private:
    // The unhandled-error handler: does nothing, on purpose. There is no log.
    void appEventsException() {}
};
