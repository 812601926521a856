#include "uSignalPipe.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace vorn::cli {
namespace {

// The pipe's write end, for the handler. One SignalPipe at a time.
volatile std::sig_atomic_t WriteFd = -1;

void OnSignal(int signal) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    if (WriteFd >= 0 && ::write(WriteFd, &byte, 1) != 1) {
        // A full pipe already holds a signal for the loop: this one adds nothing.
    }
    errno = saved;
}

constexpr int Signals[] = {SIGINT, SIGTERM};

} // namespace

SignalPipe::SignalPipe(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    readFd_ = fds[0];
    WriteFd = fds[1];
    notifier_ = std::make_unique<QSocketNotifier>(readFd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
        unsigned char byte = 0;
        while (::read(readFd_, &byte, 1) == 1)
            if (onSignal_)
                onSignal_(byte);
    });
    struct sigaction action {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND: a second signal takes the default action.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    ok_ = true;
    for (const int signal : Signals)
        ok_ = ::sigaction(signal, &action, nullptr) == 0 && ok_;
}

SignalPipe::~SignalPipe() {
    for (const int signal : Signals)
        std::signal(signal, SIG_DFL);
    notifier_.reset();
    if (WriteFd >= 0) {
        ::close(WriteFd);
        WriteFd = -1;
    }
    if (readFd_ >= 0)
        ::close(readFd_);
}

} // namespace vorn::cli
