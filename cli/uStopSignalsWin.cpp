// The Windows side of uStopSignals.h: console control events through
// SetConsoleCtrlHandler.
#include "uStopSignals.h"

#include <QtGlobal>

#ifdef Q_OS_WIN

#include <QMetaObject>
#include <QObject>

#include <mutex>

#include <windows.h>

namespace vorn::cli {
namespace {

struct Listener {
    std::function<void(int)> OnStop;
    bool Heard = false; // a request was posted: the next one takes the default action
    bool Ok = false;
    QObject Receiver; // lives on the loop's thread; the queued stop is called there
};

// The listening StopSignals, for the handler's thread. One at a time.
std::mutex CurrentLock;
Listener* Current = nullptr;

// Set once the stop has been made (the StopSignals is gone): a close waits for it. It
// lives as long as the process, so a handler still waiting never sees it closed.
HANDLE StopMade() {
    static const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    {
        const std::lock_guard lock(CurrentLock);
        if (!Current || Current->Heard)
            return FALSE; // the default action: the process ends
        Current->Heard = true;
        Listener* listener = Current;
        // The codes a POSIX shell gives the signals these events stand for.
        const int code = event == CTRL_CLOSE_EVENT                                    ? 129
                         : event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT ? 143
                                                                                      : 130;
        QMetaObject::invokeMethod(
            &listener->Receiver,
            [listener, code] {
                if (listener->OnStop)
                    listener->OnStop(code);
            },
            Qt::QueuedConnection);
    }
    // After a close, log-off or shut-down the system ends the process as soon as the
    // handler returns (or after its own few seconds): hold it until the partial files are
    // kept.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        ::WaitForSingleObject(StopMade(), INFINITE);
    return TRUE;
}

} // namespace

struct StopSignals::Impl : Listener {};

StopSignals::StopSignals(std::function<void(int)> onStop) : impl_(std::make_unique<Impl>()) {
    impl_->OnStop = std::move(onStop);
    ::ResetEvent(StopMade());
    {
        const std::lock_guard lock(CurrentLock);
        Current = impl_.get();
    }
    impl_->Ok = ::SetConsoleCtrlHandler(&OnConsoleEvent, TRUE) != 0;
}

StopSignals::~StopSignals() {
    {
        const std::lock_guard lock(CurrentLock);
        Current = nullptr;
    }
    ::SetConsoleCtrlHandler(&OnConsoleEvent, FALSE);
    ::SetEvent(StopMade());
}

bool StopSignals::Ok() const {
    return impl_->Ok;
}

} // namespace vorn::cli

#endif
