#include "installer/app/own_program.h"

#include "installer/base/utf8.h"

#include <QCoreApplication>

#include <cstdlib>
#include <string>
#include <system_error>

namespace velmora {

std::optional<std::filesystem::path> take_bundle_name()
{
#ifndef _WIN32
    // The unpacked program alone would not run without the libraries beside it, which the
    // bundle's temporary folder loses when the installer ends: the bundle is what is kept.
    const char* named = std::getenv("VELMORA_BUNDLE");
    if (named == nullptr)
        return std::nullopt;
    const std::string bundle = named;
    ::unsetenv("VELMORA_BUNDLE");
    std::error_code error;
    if (!bundle.empty() && bundle.front() == '/' && std::filesystem::is_regular_file(path_from_utf8(bundle), error))
        return path_from_utf8(bundle);
#endif
    return std::nullopt;
}

std::optional<std::filesystem::path> own_program(const std::optional<std::filesystem::path>& bundle)
{
    if (bundle)
        return bundle;
    const QString running = QCoreApplication::applicationFilePath();
    if (running.isEmpty())
        return std::nullopt;
    return std::filesystem::path(running.toStdU16String());
}

}  // namespace velmora
