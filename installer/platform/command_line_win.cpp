#include "installer/platform/command_line.h"

#include "installer/platform/windows_text.h"

#include <windows.h>
#include <shellapi.h>

#include <memory>

namespace velmora {

std::vector<std::string> command_line_arguments(int argc, char** argv)
{
    int count = 0;
    const std::unique_ptr<LPWSTR, decltype(&LocalFree)> wide(CommandLineToArgvW(GetCommandLineW(), &count), &LocalFree);
    std::vector<std::string> arguments;
    if (!wide) {
        // Without the UTF-16 line, the code page's form is better than nothing.
        for (int i = 1; i < argc; ++i)
            arguments.emplace_back(argv[i]);
        return arguments;
    }
    for (int i = 1; i < count; ++i)
        arguments.push_back(narrow(wide.get()[i]));
    return arguments;
}

}  // namespace velmora
