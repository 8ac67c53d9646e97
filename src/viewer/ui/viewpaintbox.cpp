#include "viewer/ui/viewpaintbox.h"

#include <QFont>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <utility>

#include "viewer/tvelmoraview.h"

namespace velmora {
namespace {

constexpr int kStripPixels = 16384;

}  // namespace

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
            if (part.isEmpty()) continue;
            // Copied in strips of at most kStripPixels: the painter hands a
            // larger copy to its worker threads, whose wake-ups cost more
            // than the copy itself (measured with bench_viewer_windows).
            const int rows = std::max(1, kStripPixels / part.width());
            for (int y = part.top(); y <= part.bottom(); y += rows) {
                const QRect strip(part.left(), y, part.width(),
                                  std::min(rows, part.bottom() + 1 - y));
                painter.drawImage(strip.topLeft(), picture, strip);
            }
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
