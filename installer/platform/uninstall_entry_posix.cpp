#include "installer/platform/uninstall_entry.h"

namespace velmora {

// The list of installed programs is Windows' own: elsewhere the desktop's menu entry offers
// the removal instead.
std::optional<Failure> write_uninstall_entry(const std::string&, const UninstallEntryValues&)
{
    return Failure{"the list of installed programs exists only on Windows", {}};
}

std::optional<Failure> remove_uninstall_entry(const std::string&)
{
    return std::nullopt;
}

std::optional<UninstallEntryValues> read_uninstall_entry(const std::string&)
{
    return std::nullopt;
}

}  // namespace velmora
