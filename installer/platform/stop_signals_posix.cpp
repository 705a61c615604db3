#include "installer/platform/stop_signals.h"

#include <atomic>

#include <signal.h>

namespace velmora {

namespace {

// A handler gets no context, so the note and the cancellation it sets must be found at
// namespace scope; all the handler does is set atomics, which is safe in a handler because
// they are lock-free.
std::atomic<int> noted{0};
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<Cancellation*> to_cancel{nullptr};
static_assert(std::atomic<Cancellation*>::is_always_lock_free);

struct sigaction previous_interrupt {};
struct sigaction previous_terminate {};

extern "C" void note_signal(int signal)
{
    int none = 0;
    noted.compare_exchange_strong(none, signal);
    if (Cancellation* cancellation = to_cancel.load())
        cancellation->request();
}

}  // namespace

StopSignals::StopSignals(Cancellation& cancellation)
{
    noted.store(0);
    to_cancel.store(&cancellation);
    struct sigaction action {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND: the second signal meets the default action and ends the process.
    // SA_RESTART: reads and waits in progress go on; the run looks at the note itself.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigaction(SIGINT, &action, &previous_interrupt);
    sigaction(SIGTERM, &action, &previous_terminate);
}

StopSignals::~StopSignals()
{
    sigaction(SIGINT, &previous_interrupt, nullptr);
    sigaction(SIGTERM, &previous_terminate, nullptr);
    to_cancel.store(nullptr);
}

int StopSignals::received() const
{
    return noted.load();
}

}  // namespace velmora
