#include "installer/ui/path_text.h"

#include "installer/base/log.h"
#include "installer/base/utf8.h"

namespace velmora {

QString to_qstring(const std::filesystem::path& path)
{
    return QString::fromStdString(render(path));
}

std::filesystem::path to_path(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return path_from_utf8(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

}  // namespace velmora
