#include "installer/engine/shell_facilities.h"

namespace velmora {

namespace {

// Shortcuts are a Windows feature; here the facilities say so instead of pretending.
class UnsupportedShellFacilities : public ShellFacilities {
public:
    bool load(std::string& reason) override
    {
        reason = "Windows shell facilities are not available on this system";
        return false;
    }
    std::optional<std::filesystem::path> desktop_folder(ShellFailure& failure) override
    {
        failure.description = "not supported on this system";
        return std::nullopt;
    }
    std::optional<std::filesystem::path> start_menu_folder(ShellFailure& failure) override
    {
        failure.description = "not supported on this system";
        return std::nullopt;
    }
    std::unique_ptr<ShellAutomation> create_automation(ShellFailure& failure) override
    {
        failure.description = "not supported on this system";
        return nullptr;
    }
};

}  // namespace

std::unique_ptr<ShellFacilities> system_shell_facilities()
{
    return std::make_unique<UnsupportedShellFacilities>();
}

}  // namespace velmora
