// Ending a job early but whole: SIGINT, SIGTERM and SIGHUP raise a flag that the job reads between
// frames or pictures, and say so on standard error; the job then finishes what it holds and exits
// with 128 plus the signal's number. A second signal removes every temporary output (see
// output_file.h) and ends the process at once with that status.
//
// One request often arrives twice at once: `timeout` and shells signal the tool and then its whole
// process group, and a terminal's Ctrl-C reaches every process of the job. A repeat within a
// quarter of a second of the first signal is that same request, not a second one.
#ifndef NUVREL_TOOL_INTERRUPT_H
#define NUVREL_TOOL_INTERRUPT_H

#include <atomic>
#include <csignal>
#include <cstddef>
#include <iterator>

namespace nuvrel::tool {

// Installs the handler for its lifetime (the previous handlers come back after). Install it before
// any output exists, so that a signal during set-up leaves no temporary file behind. `finishing`
// is the line shown at the first signal.
class InterruptHandler {
public:
    explicit InterruptHandler(const char* finishing);
    ~InterruptHandler();
    InterruptHandler(const InterruptHandler&) = delete;
    InterruptHandler& operator=(const InterruptHandler&) = delete;

    // Raised by the first signal; the pipeline's stop flag.
    static std::atomic<bool>* Requested();
    // The first signal's number, or 0.
    static int Signal();

private:
    static constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction previous_[std::size(kEndingSignals)] = {};
};

}  // namespace nuvrel::tool

#endif
