#pragma once

#include "installer/base/failure.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

/// A program's entry in the user's list of installed programs (Windows' "Apps & features"),
/// its texts as UTF-8.
struct UninstallEntryValues {
    std::string display_name;
    std::string display_icon;
    std::string display_version;
    std::string publisher;
    std::string install_location;
    std::string uninstall_string;
    std::string quiet_uninstall_string;
    std::uint32_t estimated_size_kib = 0;

    bool operator==(const UninstallEntryValues&) const = default;
};

/// Writes the entry `key` under HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall,
/// replacing what stood there, with NoModify and NoRepair set. Only on Windows; elsewhere the
/// failure says it is not supported.
std::optional<Failure> write_uninstall_entry(const std::string& key, const UninstallEntryValues& values);

/// Removes the entry `key`; nothing to say when there was none.
std::optional<Failure> remove_uninstall_entry(const std::string& key);

/// The entry `key` as it stands; none when there is none (always elsewhere than Windows).
std::optional<UninstallEntryValues> read_uninstall_entry(const std::string& key);

}  // namespace velmora
