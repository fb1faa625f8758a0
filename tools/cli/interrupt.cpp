// The tool's handler for the signals that end a job; see interrupt.h. A signal handler reaches
// only static storage and async-signal-safe calls (write, unlink, _exit, clock_gettime).
#include "interrupt.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "output_file.h"

namespace nuvrel::tool {

namespace {

std::atomic<bool> interruptRequested{false};
std::atomic<int> interruptSignal{0};
std::atomic<long long> firstSignalNanoseconds{0};
std::atomic<const char*> finishingLine{""};
constexpr long long kSameRequest = 250'000'000;  // nanoseconds

long long MonotonicNanoseconds() {
    struct timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

extern "C" void RequestInterrupt(int signal) {
    const int savedErrno = errno;  // the interrupted code may be about to read it
    const long long now = MonotonicNanoseconds();
    if (interruptRequested.exchange(true)) {
        if (now - firstSignalNanoseconds.load() < kSameRequest) {
            errno = savedErrno;
            return;
        }
        RemoveTemporaryOutputs();
        ::_exit(128 + signal);
    }
    firstSignalNanoseconds.store(now);
    interruptSignal.store(signal);
    const char* line = finishingLine.load();
    const ssize_t ignored = ::write(STDERR_FILENO, line, std::strlen(line));
    static_cast<void>(ignored);
    errno = savedErrno;
}

}  // namespace

InterruptHandler::InterruptHandler(const char* finishing) {
    interruptRequested.store(false);
    interruptSignal.store(0);
    finishingLine.store(finishing);
    struct sigaction action = {};
    action.sa_handler = RequestInterrupt;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : kEndingSignals) {
        sigaddset(&action.sa_mask, signal);  // one handler at a time
    }
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
        ::sigaction(kEndingSignals[i], &action, &previous_[i]);
    }
}

InterruptHandler::~InterruptHandler() {
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
        ::sigaction(kEndingSignals[i], &previous_[i], nullptr);
    }
}

std::atomic<bool>* InterruptHandler::Requested() {
    return &interruptRequested;
}

int InterruptHandler::Signal() {
    return interruptSignal.load();
}

}  // namespace nuvrel::tool
