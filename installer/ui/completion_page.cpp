#include "installer/ui/completion_page.h"

#include "installer/files/install_folder.h"
#include "installer/base/server_path.h"
#include "installer/base/log.h"
#include "installer/ui/button_row.h"
#include "installer/ui/path_text.h"
#include "installer/ui/window.h"

#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QVBoxLayout>

#include <system_error>

namespace velmora {

std::optional<std::string> launch_updater(State& state)
{
    if (!state.updater)
        return std::string("no updater program is known");
    const auto relative_updater = server_path(state.version, *state.updater);
    if (!relative_updater)
        return *state.updater + " does not stay inside the install folder";

    std::error_code error;
    // A typed relative path would otherwise be resolved twice: once by the change of folder, once by the start.
    const std::filesystem::path install_dir = std::filesystem::absolute(state.download_path, error);
    if (error)
        return render(state.download_path) + ": " + error.message();
    std::filesystem::current_path(install_dir, error);
    if (error)
        return "cannot enter " + render(install_dir) + ": " + error.message();

    // The program started is the one that stands inside the install folder, not one that a
    // link on the way points to elsewhere.
    const InstallFolder folder(install_dir);
    if (const Opened updater = folder.open_file(*relative_updater); !updater.ok())
        return "cannot start " + render(folder.native_path(*relative_updater)) + ": " + updater.reason;
    const std::filesystem::path program = install_dir / native_relative(*relative_updater);
    QProcess process;
    process.setProgram(to_qstring(program));
    process.setArguments({});
    if (!process.startDetached())
        return "cannot start " + render(program) + ": " + process.errorString().toStdString();
    return std::nullopt;
}

void window_installation_complete(QWidget* root, State& state)
{
    clear_window(root);
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* status_label = new QLabel(QStringLiteral("Установка завершена успешно!"), root);
    status_label->setObjectName("status_label");
    column->addSpacing(10);
    column->addWidget(status_label, 0, Qt::AlignHCenter);
    column->addSpacing(10);
    column->addStretch(1);

    ButtonRow buttons(root);
    QPushButton* launch = buttons.add(QStringLiteral("Запустить"));
    launch->setObjectName("launch_button");
    QPushButton* close = buttons.add(QStringLiteral("Закрыть"));
    close->setObjectName("close_button");
    QObject::connect(launch, &QPushButton::clicked, root, [root, &state] {
        if (auto failure = launch_updater(state)) {
            debug_print("Failed to launch the updater: " + *failure);
            return;
        }
        root->close();
    });
    QObject::connect(close, &QPushButton::clicked, root, &QWidget::close);
    show_page(root);
}

}  // namespace velmora
