#include "installer/app/own_program.h"

#include "installer/base/utf8.h"

#include <QCoreApplication>

#include <cstdlib>
#include <string>
#include <system_error>

namespace velmora {

std::optional<std::filesystem::path> own_program()
{
#ifndef _WIN32
    // The unpacked program alone would not run without the libraries beside it, which the
    // bundle's temporary folder loses when the installer ends: the bundle is what is kept.
    if (const char* named = std::getenv("VELMORA_BUNDLE"); named != nullptr) {
        const std::string bundle = named;
        ::unsetenv("VELMORA_BUNDLE");
        std::error_code error;
        if (bundle.front() == '/' && std::filesystem::is_regular_file(path_from_utf8(bundle), error))
            return path_from_utf8(bundle);
    }
#endif
    const QString running = QCoreApplication::applicationFilePath();
    if (running.isEmpty())
        return std::nullopt;
    return std::filesystem::path(running.toStdU16String());
}

}  // namespace velmora
