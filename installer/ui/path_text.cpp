#include "installer/ui/path_text.h"

#include "installer/base/log.h"

namespace velmora {

QString to_qstring(const std::filesystem::path& path)
{
    return QString::fromStdString(render(path));
}

std::filesystem::path to_path(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace velmora
