#include "installer/engine/updater.h"

#include "installer/engine/updater_place.h"

namespace velmora {

std::optional<FolderPath> updater_place(const State& state, Failure& failure)
{
    if (!state.updater) {
        failure = {"no updater program is known", {}};
        return std::nullopt;
    }
    auto place = server_path(state.version, *state.updater);
    if (!place)
        failure = {*state.updater + " does not stay inside the install folder", {}};
    return place;
}

Result<std::filesystem::path> updater_program(const State& state)
{
    Failure failure;
    const auto place = updater_place(state, failure);
    if (!place)
        return failure;
    return state.download_path / native_relative(*place);
}

}  // namespace velmora
