// The path rules: whatever the name, the components never climb, never carry a separator,
// and on "nt" never a drive or a stream.
#include "installer/base/server_path.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    for (const velmora::Profile& profile : {velmora::Profile{"posix"}, velmora::Profile{"nt"}}) {
        const auto path = velmora::server_path(profile, name);
        if (!path)
            continue;
        if (path->empty())
            std::abort();
        for (const auto& component : *path) {
            if (component.empty() || component == "." || component == ".." || component.find('/') != std::string::npos
                || component.find('\0') != std::string::npos)
                std::abort();
            if (profile.is_nt() && component.find_first_of("\\:") != std::string::npos)
                std::abort();
        }
        if (velmora::native_relative(*path).is_absolute())
            std::abort();
    }
    return 0;
}
