// The POSIX side of uStopSignals.h: SIGINT, SIGHUP and SIGTERM through a self-pipe.
#include "uStopSignals.h"

#include <QtGlobal>

#ifndef Q_OS_WIN

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace vorn::cli {
namespace {

// The pipe's write end, for the handler. One StopSignals at a time.
volatile std::sig_atomic_t WriteFd = -1;

void OnSignal(int signal) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    if (WriteFd >= 0 && ::write(WriteFd, &byte, 1) != 1) {
        // A full pipe already holds a signal for the loop: this one adds nothing.
    }
    errno = saved;
}

constexpr int Signals[] = {SIGINT, SIGHUP, SIGTERM};

} // namespace

struct StopSignals::Impl {
    std::function<void(int)> OnStop;
    std::unique_ptr<QSocketNotifier> Notifier;
    int ReadFd = -1;
    bool Ok = false;
};

StopSignals::StopSignals(std::function<void(int)> onStop) : impl_(std::make_unique<Impl>()) {
    impl_->OnStop = std::move(onStop);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    impl_->ReadFd = fds[0];
    WriteFd = fds[1];
    impl_->Notifier = std::make_unique<QSocketNotifier>(impl_->ReadFd, QSocketNotifier::Read);
    Impl* impl = impl_.get();
    QObject::connect(impl->Notifier.get(), &QSocketNotifier::activated, impl->Notifier.get(),
                     [impl] {
                         unsigned char byte = 0;
                         while (::read(impl->ReadFd, &byte, 1) == 1)
                             if (impl->OnStop)
                                 impl->OnStop(128 + int(byte));
                     });
    struct sigaction action {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND: a second signal takes the default action.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    impl_->Ok = true;
    for (const int signal : Signals) {
        // Started under nohup, a closed terminal is meant to go unheard: left so.
        struct sigaction before {};
        if (signal == SIGHUP && ::sigaction(SIGHUP, nullptr, &before) == 0 &&
            before.sa_handler == SIG_IGN)
            continue;
        impl_->Ok = ::sigaction(signal, &action, nullptr) == 0 && impl_->Ok;
    }
}

StopSignals::~StopSignals() {
    for (const int signal : Signals) {
        struct sigaction now {};
        if (::sigaction(signal, nullptr, &now) == 0 && now.sa_handler == &OnSignal)
            std::signal(signal, SIG_DFL);
    }
    impl_->Notifier.reset();
    if (WriteFd >= 0) {
        ::close(WriteFd);
        WriteFd = -1;
    }
    if (impl_->ReadFd >= 0)
        ::close(impl_->ReadFd);
}

bool StopSignals::Ok() const {
    return impl_->Ok;
}

} // namespace vorn::cli

#endif
