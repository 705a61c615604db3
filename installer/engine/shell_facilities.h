#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace velmora {

/// A failure of a Windows facility, with its description.
struct ShellFailure {
    std::string description;
};

/// One shortcut object of the shell automation object, for one .lnk path.
class ShellShortcut {
public:
    virtual ~ShellShortcut() = default;
    virtual std::optional<ShellFailure> set_property(const std::string& name, const std::wstring& value) = 0;
    virtual std::optional<ShellFailure> save() = 0;
};

/// The shell automation object ("WScript.Shell").
class ShellAutomation {
public:
    virtual ~ShellAutomation() = default;
    /// CreateShortCut: a shortcut object for the .lnk file at `path`, or the failure.
    virtual std::unique_ptr<ShellShortcut> create_shortcut(const std::filesystem::path& path, ShellFailure& failure) = 0;
};

/// The Windows facilities that make shortcuts.
class ShellFacilities {
public:
    virtual ~ShellFacilities() = default;
    /// False when the facilities cannot be loaded at all; `reason` says why.
    virtual bool load(std::string& reason) = 0;
    virtual std::optional<std::filesystem::path> desktop_folder(ShellFailure& failure) = 0;
    virtual std::optional<std::filesystem::path> start_menu_folder(ShellFailure& failure) = 0;
    virtual std::unique_ptr<ShellAutomation> create_automation(ShellFailure& failure) = 0;
};

/// The system's facilities: the real ones on Windows, a stand-in that loads nothing elsewhere.
std::unique_ptr<ShellFacilities> system_shell_facilities();

}  // namespace velmora
