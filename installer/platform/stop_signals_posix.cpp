#include "installer/platform/stop_signals.h"

#include <atomic>

#include <signal.h>

namespace velmora {

namespace {

// A handler gets no context, so the note must live at namespace scope; all the handler does
// is set it, which is safe in a handler because the atomic is lock-free.
std::atomic<int> noted{0};
static_assert(std::atomic<int>::is_always_lock_free);

struct sigaction previous_interrupt {};
struct sigaction previous_terminate {};

extern "C" void note_signal(int signal)
{
    int none = 0;
    noted.compare_exchange_strong(none, signal);
}

}  // namespace

StopSignals::StopSignals()
{
    noted.store(0);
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
}

int StopSignals::received() const
{
    return noted.load();
}

}  // namespace velmora
