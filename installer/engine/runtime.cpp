#include "installer/engine/runtime.h"

#include "installer/files/install_folder.h"
#include "installer/base/log.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace velmora {

namespace {

// Each of these makes every runtime print a "Picked up …" notice before its version line.
constexpr const char* notice_variables[] = {"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS"};

// Only the first line is used; a runtime that floods its error stream is read and dropped.
constexpr qsizetype kept_error_bytes = 64 * 1024;

std::string first_line(const QByteArray& error_stream)
{
    // The locale's decoder replaces bytes it cannot read instead of failing.
    QString text = QString::fromLocal8Bit(error_stream);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const qsizetype end = text.indexOf(QLatin1Char('\n'));
    return (end < 0 ? text : text.left(end)).toStdString();
}

InstalledRuntime absent()
{
    debug_print("Installed Launcher Java version: None");
    return AbsentRuntime{};
}

}  // namespace

std::optional<Json> valid_java(const ServerSettings& server)
{
    DocumentSource documents(server, default_retry_policy());
    if (const auto refused = documents.open()) {
        debug_print(failure_message(*refused));
        return std::nullopt;
    }
    return valid_java(documents);
}

std::optional<Json> valid_java(DocumentSource& documents)
{
    const FetchResult fetched = documents.fetch("java.json");
    if (!fetched.ok()) {
        debug_print(failure_message(fetched));
        return std::nullopt;
    }
    const std::optional<Json> found = fetched.document.version();
    if (!found)
        return std::nullopt;
    debug_print("Valid Java version: " + (found->is_string() ? found->get<std::string>() : found->is_null() ? "None" : found->dump()));
    if (found->is_null())
        return std::nullopt;
    return *found;
}

InstalledRuntime client_java(const std::filesystem::path& java_path, std::chrono::milliseconds limit)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : notice_variables)
        environment.remove(QString::fromLatin1(name));

    QProcess process;
    process.setProgram(QString::fromStdString(render(java_path)));
    process.setArguments({QStringLiteral("-version")});
    process.setProcessEnvironment(environment);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setReadChannel(QProcess::StandardError);

    const QDeadlineTimer deadline(limit.count());
    process.start();
    if (!process.waitForStarted(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0))))
        return absent();
    QByteArray kept;
    const auto take_error_stream = [&] {
        const QByteArray chunk = process.readAllStandardError();
        if (kept.size() < kept_error_bytes && !kept.contains('\n'))
            kept.append(chunk.left(kept_error_bytes - kept.size()));
    };
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        process.waitForReadyRead(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)));
        take_error_stream();
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(-1);
        return absent();
    }
    take_error_stream();
    const std::string line = first_line(kept);
    debug_print("Installed Launcher Java version: " + line);
    return line;
}

bool runtime_matches(const std::optional<Json>& required, const InstalledRuntime& installed)
{
    const auto* line = std::get_if<std::string>(&installed);
    return required && required->is_string() && line != nullptr && required->get<std::string>() == *line;
}

bool runtime_needs_fetch(const State& state)
{
    DocumentSource documents(state.server, default_retry_policy());
    if (const auto refused = documents.open()) {
        debug_print(failure_message(*refused));
        return true;
    }
    return runtime_needs_fetch(state, documents);
}

bool runtime_needs_fetch(const State& state, DocumentSource& documents)
{
    const std::optional<Json> required = valid_java(documents);
    // The program run is the one inside the install folder, never one that a link made by an
    // archive points to elsewhere.
    const std::filesystem::path java = runtime_location(state.version, state.download_path);
    const InstallFolder folder(state.download_path);
    FolderPath relative;
    for (const auto& component : runtime_location(state.version, {}).relative_path())
        relative.push_back(component.string());
    const InstalledRuntime installed = folder.open_file(relative).ok() ? client_java(java) : absent();
    return !runtime_matches(required, installed);
}

}  // namespace velmora
