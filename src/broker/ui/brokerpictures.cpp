/*
 * Turns the SVG resources under :/brokerui/icons/ into multi-size icons and into a widget that
 * scales its picture; both load from the path that PicturePath builds.
 */
#include "broker/ui/brokerpictures.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace velmora {
namespace {

QString PicturePath(const QString& name) {
    return QStringLiteral(":/brokerui/icons/") + name + QStringLiteral(".svg");
}

}  // namespace

QIcon BrokerIcon(const QString& name) {
    QSvgRenderer renderer(PicturePath(name));
    QIcon icon;
    // Each size gets its own pixmap rendered from the SVG, so QIcon can pick a sharp one instead
    // of scaling one bitmap. The transparent fill keeps the corners clear.
    for (int size : {16, 22, 24, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

SvgPicture::SvgPicture(const QString& name, QWidget* parent)
    : QWidget(parent), renderer_(new QSvgRenderer(PicturePath(name), this)) {}

void SvgPicture::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    renderer_->render(&painter, QRectF(rect()));
}

}  // namespace velmora
