#include "installer/engine/shell_facilities.h"

namespace velmora {

namespace {

// Shortcuts are a Windows feature; here the facilities say so instead of pretending.
class UnsupportedShellFacilities : public ShellFacilities {
public:
    std::optional<Failure> load() override
    {
        return Failure{"Windows shell facilities are not available on this system"};
    }
    Result<std::filesystem::path> desktop_folder() override { return Failure{"not supported on this system"}; }
    Result<std::filesystem::path> start_menu_folder() override { return Failure{"not supported on this system"}; }
    Result<std::unique_ptr<ShellAutomation>> create_automation() override
    {
        return Failure{"not supported on this system"};
    }
};

}  // namespace

std::unique_ptr<ShellFacilities> system_shell_facilities()
{
    return std::make_unique<UnsupportedShellFacilities>();
}

}  // namespace velmora
