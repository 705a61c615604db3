#include "installer/engine/uninstall_registration.h"

#include "installer/base/build_config.h"
#include "installer/digest/sha256.h"
#include "installer/engine/installer_copy.h"
#include "installer/engine/updater.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <system_error>

namespace velmora {

namespace {

std::string utf8_of(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path without_trailing_separators(std::filesystem::path path)
{
    while (!path.has_filename() && path.has_relative_path())
        path = path.parent_path();
    return path;
}

// One argument in double quotes as Windows reads a command line: backslashes before the
// closing quote are doubled, or "C:\" would escape it. Windows names hold no double quote.
std::string quoted(const std::filesystem::path& path)
{
    std::string text = utf8_of(path);
    const std::size_t last = text.find_last_not_of('\\');
    const std::size_t trailing = last == std::string::npos ? text.size() : text.size() - last - 1;
    text.append(trailing, '\\');
    return "\"" + text + "\"";
}

}  // namespace

std::string uninstall_entry_key(const std::filesystem::path& folder)
{
    std::filesystem::path preferred = without_trailing_separators(folder);
    preferred.make_preferred();
    std::string text = utf8_of(preferred);
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Sha256 digest;
    digest.update(text);
    return "VelmoraLauncher-" + digest.hex_digest().substr(0, 16);
}

std::string removal_command(const std::filesystem::path& program, const std::filesystem::path& folder,
                            const std::string& extra)
{
    std::filesystem::path preferred_program = program;
    preferred_program.make_preferred();
    std::filesystem::path preferred_folder = without_trailing_separators(folder);
    preferred_folder.make_preferred();
    std::string command = quoted(preferred_program) + " --uninstall " + quoted(preferred_folder);
    if (!extra.empty())
        command += " " + extra;
    return command;
}

UninstallEntryValues uninstall_entry_values(const State& state, const InstallFolder& folder, const InstallRecord& record)
{
    const std::filesystem::path copy = state.download_path / native_relative(installer_copy_path(state.version));
    std::filesystem::path location = without_trailing_separators(state.download_path);
    location.make_preferred();
    UninstallEntryValues values;
    values.display_name = "Velmora Launcher";
    const Result<std::filesystem::path> updater = updater_program(state);
    std::filesystem::path icon = updater ? *updater : copy;
    icon.make_preferred();
    values.display_icon = utf8_of(icon);
    values.display_version = build::version;
    values.publisher = build::publisher;
    values.install_location = utf8_of(location);
    values.uninstall_string = removal_command(copy, state.download_path);
    values.quiet_uninstall_string = removal_command(copy, state.download_path, "--quiet");
    std::uint64_t bytes = 0;
    for (const auto& [path, file] : record.files) {
        const Opened opened = folder.open_file(path);
        if (opened.ok() && opened.size > 0)
            bytes += static_cast<std::uint64_t>(opened.size);
    }
    values.estimated_size_kib = static_cast<std::uint32_t>(std::min<std::uint64_t>((bytes + 1023) / 1024, std::uint64_t{UINT32_MAX}));
    return values;
}

std::optional<Failure> register_for_removal(const State& state, const InstallFolder& folder,
                                            const InstallRecord& record)
{
    if (!state.version.is_nt())
        return std::nullopt;
    const std::filesystem::path copy = state.download_path / native_relative(installer_copy_path(state.version));
    std::error_code error;
    if (!std::filesystem::is_regular_file(copy, error))
        return Failure{"the folder keeps no copy of the installer to remove it with"};
    return write_uninstall_entry(uninstall_entry_key(state.download_path), uninstall_entry_values(state, folder, record));
}

}  // namespace velmora
