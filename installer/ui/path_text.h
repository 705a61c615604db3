#pragma once

#include <QString>

#include <filesystem>

namespace velmora {

/// A path in the platform's native form, for showing in the window.
QString to_qstring(const std::filesystem::path& path);

/// The path that a text names, with no trimming and no expansion.
std::filesystem::path to_path(const QString& text);

}  // namespace velmora
