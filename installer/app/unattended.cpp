#include "installer/app/unattended.h"

#include "installer/app/server_check.h"
#include "installer/engine/install_run.h"
#include "installer/engine/updater.h"
#include "installer/base/log.h"

#include <system_error>

namespace velmora {

namespace {

// The last word, in the log and, with --json, as the result line.
int finish(const Outcome& outcome, const State& state, JsonLines* json)
{
    debug_print("The unattended install ended: " + std::string(outcome.word) + ", exit status "
                + std::to_string(outcome.status) + ".");
    if (json)
        json->result(outcome, state.log_file);
    return outcome.status;
}

}  // namespace

int run_unattended(State& state, const Arguments& arguments, JsonLines* json, const Cancellation& cancellation,
                   const StopSignals& stop)
{
    if (arguments.folder) {
        // A relative folder is taken from where the command was given, once, here.
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(*arguments.folder, error);
        state.download_path = error ? *arguments.folder : absolute;
    }
    state.add_desktop = arguments.shortcuts;
    state.add_start_menu = arguments.shortcuts;

    if (!check_server(state, cancellation))
        return finish(outcome_of(RunEnd::unreachable, 0, stop.received()), state, json);
    if (stop.received() != 0)
        return finish(outcome_of(RunEnd::cancelled, 0, stop.received()), state, json);

    int errors = 0;
    bool reached_completion = false;
    RunOptions options;
    options.cancellation = &cancellation;
    // The run's checked updater name is the one a launch starts, as in the window.
    options.updater_named = [&state](const std::string& name) { state.updater = name; };
    if (json)
        options.transfer_progress = [json](const TransferState& transfer) { json->transfer(transfer); };
    const RunEnd end = install(
        state,
        [&](const ProgressEvent& event) {
            if (std::holds_alternative<Error>(event))
                ++errors;
            if (std::holds_alternative<Complete>(event))
                reached_completion = true;
            if (json)
                json->event(event);
        },
        default_finishing_steps(), options);

    const Outcome outcome = outcome_of(end, errors, stop.received());
    // As the completion page's launch button, and only after an install that went through.
    if (arguments.launch && reached_completion && outcome.status == exit_status::success) {
        if (const auto failure = start_updater(state))
            debug_print("Failed to launch the updater: " + failure->text());
    }
    return finish(outcome, state, json);
}

}  // namespace velmora
