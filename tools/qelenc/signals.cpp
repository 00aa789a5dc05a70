/*
 * Records the latest signal in stopSignal and lets the run end by itself, until repeated signals
 * force an exit.
 */
#include "signals.h"

#include <unistd.h>

namespace qelenc_tool {

namespace {

constexpr int kSignalsBeforeExit = 3;
constexpr int kExitAtOnce = 123;
volatile sig_atomic_t signalCount = 0;

void OnSignal(int signal) {
#if defined(_WIN32)
    std::signal(signal, OnSignal);  // the C runtime resets the handler each time
#endif
    stopSignal = signal;
    signalCount = signalCount + 1;
    // Signals one to three only set the flag; the fourth exits.
    if (signalCount > kSignalsBeforeExit) {
        // Unlike printf and exit, write and _exit are async-signal-safe.
        static const char message[] = "qelenc: more than 3 signals, ending at once\n";
        (void)!write(STDERR_FILENO, message, sizeof message - 1);
        _exit(kExitAtOnce);
    }
}

} // namespace

volatile sig_atomic_t stopSignal = 0;

void CatchSignals() {
#if defined(_WIN32)
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
#else
    // sa_flags stays 0: without SA_RESTART, a blocked read fails with EINTR.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

} // namespace qelenc_tool
