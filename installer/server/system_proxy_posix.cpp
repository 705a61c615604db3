#include "installer/server/system_proxy.h"

namespace velmora {

// Linux desktops keep proxy settings of their own kinds (GNOME, KDE), which every one of them
// also exports as the environment variables libcurl reads.
std::optional<std::string> system_proxy_for(const std::string&)
{
    return std::nullopt;
}

}  // namespace velmora
