#pragma once

#include "installer/base/failure.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace velmora {

/// One shortcut object of the shell automation object, for one .lnk path. A Windows
/// facility's failure says which call failed and its HRESULT in its message.
class ShellShortcut {
public:
    virtual ~ShellShortcut() = default;
    virtual std::optional<Failure> set_property(const std::string& name, const std::wstring& value) = 0;
    virtual std::optional<Failure> save() = 0;
};

/// The shell automation object ("WScript.Shell").
class ShellAutomation {
public:
    virtual ~ShellAutomation() = default;
    /// CreateShortCut: a shortcut object for the .lnk file at `path`, or the failure.
    virtual Result<std::unique_ptr<ShellShortcut>> create_shortcut(const std::filesystem::path& path) = 0;
};

/// The Windows facilities that make shortcuts.
class ShellFacilities {
public:
    virtual ~ShellFacilities() = default;
    /// Why the facilities cannot be loaded at all, or nothing when they are.
    virtual std::optional<Failure> load() = 0;
    virtual Result<std::filesystem::path> desktop_folder() = 0;
    virtual Result<std::filesystem::path> start_menu_folder() = 0;
    virtual Result<std::unique_ptr<ShellAutomation>> create_automation() = 0;
};

/// The system's facilities: the real ones on Windows, a stand-in that loads nothing elsewhere.
std::unique_ptr<ShellFacilities> system_shell_facilities();

}  // namespace velmora
