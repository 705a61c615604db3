#include "installer/app/uninstall_mode.h"

#include "installer/app/exit_status.h"
#include "installer/base/log.h"
#include "installer/base/server_path.h"
#include "installer/engine/installer_copy.h"
#include "installer/engine/shortcut_removal.h"
#include "installer/engine/uninstall.h"
#include "installer/engine/uninstall_registration.h"
#include "installer/platform/uninstall_entry.h"
#include "installer/ui/uninstall_page.h"
#include "installer/ui/window.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

#include <system_error>

namespace velmora {

namespace {

RemovalRequest request_for(const State& state, const std::filesystem::path& folder, bool player_files,
                           const Cancellation& cancellation)
{
    RemovalRequest request{folder, state.version, player_files, {}, {}, {}, &cancellation};
    // A player who installed into one of their own folders (home, documents, the desktop) never
    // loses that folder's content to the box.
    for (const auto location :
         {QStandardPaths::HomeLocation, QStandardPaths::DesktopLocation, QStandardPaths::DocumentsLocation,
          QStandardPaths::DownloadLocation, QStandardPaths::MusicLocation, QStandardPaths::PicturesLocation,
          QStandardPaths::MoviesLocation, QStandardPaths::GenericDataLocation, QStandardPaths::GenericConfigLocation,
          QStandardPaths::GenericCacheLocation, QStandardPaths::ApplicationsLocation, QStandardPaths::TempLocation}) {
        for (const QString& place : QStandardPaths::standardLocations(location))
            request.protected_folders.push_back(std::filesystem::path(place.toStdU16String()));
    }
    request.outside = [&state, folder](const std::set<OutsideEntry>& recorded, bool have_record) {
        std::vector<std::string> failures = remove_shortcuts(state.version, folder, recorded, have_record);
        // The folder's own key: found without the record, and no other folder's entry is touched.
        if (state.version.is_nt()) {
            if (const auto failure = remove_uninstall_entry(uninstall_entry_key(folder))) {
                failures.push_back("Cannot remove the entry in the list of installed programs: " + failure->text());
                debug_print(failures.back());
            }
        }
        return failures;
    };
    return request;
}

int status_of(const RemovalReport& report)
{
    if (report.refused)
        return exit_status::folder_unusable;
    return report.not_removed.empty() ? exit_status::success : exit_status::files_failed;
}

}  // namespace

std::filesystem::path removal_folder(const Arguments& arguments, const State& state,
                                     const std::optional<std::filesystem::path>& program)
{
    std::error_code error;
    if (arguments.folder) {
        // A relative folder is taken from where the command was given, once, here.
        const std::filesystem::path absolute = std::filesystem::absolute(*arguments.folder, error);
        return error ? *arguments.folder : absolute;
    }
    if (program) {
        const std::filesystem::path kept_in = program->parent_path();
        if (kept_in.filename() == std::filesystem::path(std::string(private_folder_name)))
            return kept_in.parent_path();
    }
    return state.download_path;
}

bool removal_runs_elsewhere(const Profile& profile, const std::optional<std::filesystem::path>& program,
                            const std::filesystem::path& folder)
{
    if (!profile.is_nt() || !program)
        return false;
    // Compared by text, as Windows compares names: without case, separators alike.
    const auto folded = [](std::filesystem::path path) {
        path = path.lexically_normal();
        path.make_preferred();
        std::wstring text = path.wstring();
        for (wchar_t& c : text) {
            if (c == L'/')
                c = L'\\';
            if (c >= L'A' && c <= L'Z')
                c = static_cast<wchar_t>(c - L'A' + L'a');
        }
        while (!text.empty() && (text.back() == L'\\' || text.back() == L'/'))
            text.pop_back();
        return text;
    };
    // Only the folder's own copy hands on: a copy in a temporary folder that lies inside the
    // install folder (the player installed into their profile) must not hand on again, for ever.
    return folded(*program) == folded(folder / native_relative(installer_copy_path(profile)));
}

std::optional<Failure> start_removal_elsewhere(const std::filesystem::path& program, const Arguments& arguments,
                                               const std::filesystem::path& folder)
{
    // A folder of its own, made afresh under a name nobody could guess, in the user's own
    // temporary folder: no other program can put a library beside the copy or swap it before it
    // starts. It stays when the removal ends, as a running program cannot remove itself.
    QTemporaryDir place(QDir::tempPath() + QStringLiteral("/velmora-uninstall-XXXXXX"));
    if (!place.isValid())
        return Failure{"a temporary folder cannot be made: " + place.errorString().toStdString()};
    place.setAutoRemove(false);
    const std::filesystem::path temporary =
        std::filesystem::path(place.path().toStdU16String()) / program.filename();
    std::error_code error;
    std::filesystem::copy_file(program, temporary, std::filesystem::copy_options::overwrite_existing, error);
    if (error)
        return Failure{render(temporary), error};
    QStringList words{QStringLiteral("--uninstall"), QString::fromStdU16String(folder.u16string())};
    if (arguments.quiet)
        words << QStringLiteral("--quiet");
    if (arguments.player_files)
        words << QStringLiteral("--player-files");
    if (!QProcess::startDetached(QString::fromStdU16String(temporary.u16string()), words))
        return Failure{render(temporary) + ": it cannot be started"};
    return std::nullopt;
}

int run_uninstall(const State& state, const Arguments& arguments, const std::filesystem::path& folder,
                  const Cancellation& cancellation)
{
    if (arguments.quiet)
        return status_of(remove_installation(request_for(state, folder, arguments.player_files, cancellation)));
    QWidget* root = create_window(QStringLiteral("640x480"));
    int status = exit_status::success;
    window_uninstall(
        root, preview_removal(folder, state.version),
        [&state, folder, &status](bool player_files, const Cancellation& removal_stop) {
            const RemovalReport report = remove_installation(request_for(state, folder, player_files, removal_stop));
            status = status_of(report);
            return report;
        },
        state.log_file);
    root->show();
    QApplication::exec();
    return status;
}

}  // namespace velmora
