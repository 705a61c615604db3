#include "installer/platform/stop_signals.h"

#include <windows.h>

#include <atomic>

namespace velmora {

namespace {

// The console calls the handler on a thread of its own; all it does is set the note and
// the cancellation.
std::atomic<int> noted{0};
std::atomic<Cancellation*> to_cancel{nullptr};

BOOL WINAPI note_console_event(DWORD event)
{
    int signal = 0;
    if (event == CTRL_C_EVENT)
        signal = 2;
    else if (event == CTRL_BREAK_EVENT)
        signal = 15;
    else
        return FALSE;
    int none = 0;
    // The second one is not handled here: the default handler ends the process.
    if (!noted.compare_exchange_strong(none, signal))
        return FALSE;
    if (Cancellation* cancellation = to_cancel.load())
        cancellation->request();
    return TRUE;
}

}  // namespace

StopSignals::StopSignals(Cancellation& cancellation)
{
    noted.store(0);
    to_cancel.store(&cancellation);
    SetConsoleCtrlHandler(note_console_event, TRUE);
}

StopSignals::~StopSignals()
{
    SetConsoleCtrlHandler(note_console_event, FALSE);
    to_cancel.store(nullptr);
}

int StopSignals::received() const
{
    return noted.load();
}

}  // namespace velmora
