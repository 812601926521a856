// The application object: an error that escapes an event handler on the UI thread is
// dropped there, and the program goes on.
//
// Threads: UI thread.
#pragma once

#include <QApplication>
#include <QTranslator>

class TApplication : public QApplication {
public:
    // Also loads Qt's own Chinese texts, so the message boxes say 确定 and 取消 and the
    // folder dialog speaks Chinese, as the rest of the window does.
    // Sets the program's icon as every window's.
    TApplication(int& argc, char** argv);
    static constexpr int IconSizes[] = {16, 24, 32, 48, 256};
    bool notify(QObject* receiver, QEvent* event) override;

private:
    QTranslator qtTexts_;
    // The unhandled-error handler: does nothing, on purpose. There is no log.
    void appEventsException() {}
};
