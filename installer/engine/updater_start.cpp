#include "installer/engine/updater.h"

#include "installer/engine/updater_place.h"
#include "installer/files/install_folder.h"
#include "installer/base/log.h"

#include <QFile>
#include <QProcess>
#include <QString>

#include <type_traits>

namespace velmora {

namespace {

// The path as the system spells it, whatever bytes its names hold: Qt turns it back into the
// same bytes (Linux) or the same UTF-16 (Windows) when it starts the program.
template <class Path>
QString system_text(const Path& path)
{
    if constexpr (std::is_same_v<typename Path::value_type, wchar_t>)
        return QString::fromStdWString(path.native());
    else
        return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

}  // namespace

std::optional<Failure> start_updater(const State& state)
{
    Failure failure;
    const auto place = updater_place(state, failure);
    if (!place)
        return failure;
    std::error_code error;
    // A typed relative path would otherwise be resolved twice: once by the change of folder,
    // once by the start.
    const std::filesystem::path install_dir = std::filesystem::absolute(state.download_path, error);
    if (error)
        return Failure{render(state.download_path), error};
    std::filesystem::current_path(install_dir, error);
    if (error)
        return Failure{"cannot enter " + render(install_dir), error};

    // The program started is the one that stands inside the install folder, not one that a
    // link on the way points to elsewhere.
    const InstallFolder folder(install_dir);
    if (const Opened updater = folder.open_file(*place); !updater.ok())
        return Failure{"cannot start " + render(folder.native_path(*place)) + ": " + updater.reason, {}};
    const std::filesystem::path program = install_dir / native_relative(*place);
    QProcess process;
    process.setProgram(system_text(program));
    process.setArguments({});
    if (!process.startDetached())
        return Failure{"cannot start " + render(program) + ": " + process.errorString().toStdString(), {}};
    return std::nullopt;
}

}  // namespace velmora
