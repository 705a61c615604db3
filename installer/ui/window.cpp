#include "installer/ui/window.h"

#include "installer/base/log.h"
#include "installer/base/icon_data.h"

#include <QCoreApplication>
#include <QIcon>
#include <QLayout>
#include <QPixmap>
#include <QWidget>

namespace velmora {

namespace {

// Returns the reason when the icon cannot be made.
QString set_icon(QWidget* root, const char* icon_base64)
{
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray(icon_base64),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return QStringLiteral("the icon data is not valid Base64");
    QPixmap image;
    if (!image.loadFromData(*decoded, "PNG"))
        return QStringLiteral("the icon data is not a readable PNG image");
    // On this window only; windows made later keep the toolkit's default icon.
    root->setWindowIcon(QIcon(image));
    return {};
}

}  // namespace

QWidget* create_window(const QString& size, const char* icon_base64)
{
    auto* root = new QWidget;
    root->setAttribute(Qt::WA_DeleteOnClose);
    root->setWindowTitle(QStringLiteral("Установщик Velmora Launcher"));
    const QString failure = set_icon(root, icon_base64 != nullptr ? icon_base64 : built_in_icon_base64);
    if (!failure.isEmpty())
        debug_print("Failed to set window icon: " + failure.toStdString());
    const auto dimensions = size.split(QLatin1Char('x'));
    const int width = dimensions.value(0).toInt();
    const int height = dimensions.value(1).toInt();
    root->setFixedSize(width > 0 ? width : 640, height > 0 ? height : 480);
    return root;
}

void show_page(QWidget* root)
{
    // Children added to a visible window stay hidden until shown.
    for (QWidget* child : root->findChildren<QWidget*>())
        child->show();
}

void clear_window(QWidget* root)
{
    // The page may be cleared from inside one of its own buttons' signals, so the widgets
    // leave the window now and are deleted once control is back in the event loop. Until
    // then nothing may reach them: events the toolkit already queued for them (layout
    // requests from a polish, a font or style change) are dropped with the page.
    for (QWidget* child : root->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        child->hide();
        for (QObject* descendant : child->findChildren<QObject*>())
            QCoreApplication::removePostedEvents(descendant);
        QCoreApplication::removePostedEvents(child);
        child->setParent(nullptr);
        child->deleteLater();
    }
    delete root->layout();
}

}  // namespace velmora
