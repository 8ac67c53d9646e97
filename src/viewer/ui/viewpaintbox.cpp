#include "viewer/ui/viewpaintbox.h"

#include <QFont>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <utility>

#include "viewer/tvelmoraview.h"

namespace velmora {

ViewPaintBox::ViewPaintBox(QWidget* parent) : QWidget(parent) {
    setObjectName("PB");
    // Every pixel is painted here: no background fill before each paint.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::BlankCursor);
}

void ViewPaintBox::SetLost(QImage lastPicture) {
    lost_ = true;
    lastPicture_ = std::move(lastPicture);
    update();
}

void ViewPaintBox::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRegion& region = event->region();
    QRect drawn;
    const auto paint = [&](const QImage& picture) {
        for (const QRect& rect : region) {
            const QRect part = rect & picture.rect();
            if (!part.isEmpty()) painter.drawImage(part.topLeft(), picture, part);
        }
        drawn = picture.rect();
    };
    if (lost_) {
        paint(lastPicture_);
    } else if (view_ != nullptr) {
        // The back buffer is read in place, under the view's picture lock,
        // for the parts asked for only.
        view_->Dispatcher().WithPicture([&](const ViewPicture& picture, const PointerShape&) {
            const ViewImage& back = picture.BackBuffer();
            if (back.Empty()) return;
            const QImage image(reinterpret_cast<const uchar*>(back.Pixels()), back.Width(),
                               back.Height(), back.Width() * 4, QImage::Format_RGB32);
            paint(image);
        });
    }
    // What the picture does not cover (none yet, or a size change on its way).
    for (const QRect& rect : region.subtracted(QRegion(drawn))) {
        painter.fillRect(rect, Qt::black);
    }
    if (lost_) {
        QFont font = painter.font();
        font.setPointSize(50);
        painter.setFont(font);
        painter.setPen(Qt::red);
        painter.drawText(QRect(10, 10, width() - 10, height() - 10), Qt::AlignLeft | Qt::AlignTop,
                         QStringLiteral("연결이 끊어짐"));
    }
}

void ViewPaintBox::mousePressEvent(QMouseEvent* event) {
    emit MouseButton(event, true);
}

void ViewPaintBox::mouseReleaseEvent(QMouseEvent* event) {
    emit MouseButton(event, false);
}

void ViewPaintBox::mouseMoveEvent(QMouseEvent* event) {
    emit MouseMoved(event);
}

void ViewPaintBox::enterEvent(QEnterEvent*) {
    emit MouseEntered(true);
}

void ViewPaintBox::leaveEvent(QEvent*) {
    emit MouseEntered(false);
}

}  // namespace velmora
