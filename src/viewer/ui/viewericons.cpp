/*
 * Draws the viewer's compiled-in SVG pictures as pixmaps and icons: each is found by name under
 * the ":/velmora/" resource prefix and rendered onto a transparent pixmap of the asked size, and
 * an icon gathers several such sizes.
 */
#include "viewer/ui/viewericons.h"

#include <QPainter>
#include <QSvgRenderer>

// The resources of a static library are registered by name, outside any
// namespace.
static void InitViewerResources() {
    Q_INIT_RESOURCE(viewerui);
}

namespace velmora {
namespace {

QString Resource(const char* name) {
    // A function-local static, so the resources are registered on the first lookup only, before
    // any renderer reads them.
    static const bool registered = (InitViewerResources(), true);
    (void)registered;
    return QStringLiteral(":/velmora/") + QLatin1String(name);
}

QPixmap Render(const char* name, int width, int height) {
    QPixmap picture(width, height);
    picture.fill(Qt::transparent);
    QSvgRenderer renderer(Resource(name));
    QPainter painter(&picture);
    renderer.render(&painter);
    return picture;
}

}  // namespace

QIcon ProgramIcon() {
    QIcon icon;
    for (int side : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(Render("velmora-viewer.svg", side, side));
    return icon;
}

QPixmap LogoPicture(int width, int height) {
    return Render("logo.svg", width, height);
}

QIcon UserStateIcon(int image) {
    // Any value but 3 or 2, such as 1 or 0, gives the closed picture.
    const char* name = image == 3   ? "user-control.svg"
                       : image == 2 ? "user-connected.svg"
                                    : "user-closed.svg";
    QIcon icon;
    for (int side : {16, 32}) icon.addPixmap(Render(name, side, side));
    return icon;
}

}  // namespace velmora
