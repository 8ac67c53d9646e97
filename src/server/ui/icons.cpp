#include "server/ui/icons.h"

#include <QPainter>
#include <QPixmap>
#include <QString>
#include <QSvgRenderer>

// Resources of a static library are registered by name, outside any
// namespace.
static void RegisterServerResources() {
    static const bool registered = [] {
        Q_INIT_RESOURCE(serverui);
        return true;
    }();
    (void)registered;
}

namespace velmora::serverui {
namespace {

// Rendered on each call: callers keep the icons they use, and no pixmap
// outlives the application.
QIcon Render(const QString& path) {
    RegisterServerResources();
    QSvgRenderer svg(path);
    QIcon icon;
    if (!svg.isValid()) return icon;
    for (const int size : kIconSizes) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        svg.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

QIcon ProgramIcon() {
    return Render(QStringLiteral(":/velmora/server/icons/velmora-server.svg"));
}

QIcon UserImage(int image) {
    if (image == 1) return Render(QStringLiteral(":/velmora/server/icons/user-gone.svg"));
    if (image == 2) return Render(QStringLiteral(":/velmora/server/icons/user-connected.svg"));
    return {};
}

}  // namespace velmora::serverui
