#include "viewer/ui/viewbridge.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <utility>

#include "viewer/ui/tviewer.h"
#include "viewer/viewdispatcher.h"

namespace velmora {

QEvent::Type ZtmcControlEvent::Type() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

namespace {

// Joins rectangles that touch edge to edge into fewer, exactly covering the
// same pixels: blocks side by side in one row of the grid, then rows of the
// same span one under the other. A change of many blocks becomes a few
// rectangles (a repaint region of hundreds costs more than the painting).
void JoinNeighbours(std::vector<QRect>& rects) {
    if (rects.size() < 2) return;
    std::sort(rects.begin(), rects.end(), [](const QRect& a, const QRect& b) {
        return a.y() != b.y() ? a.y() < b.y() : a.x() < b.x();
    });
    std::vector<QRect> rows;
    rows.reserve(rects.size());
    for (const QRect& r : rects) {
        if (!rows.empty()) {
            QRect& last = rows.back();
            if (last.y() == r.y() && last.height() == r.height() && last.right() + 1 == r.x()) {
                last.setRight(r.right());
                continue;
            }
        }
        rows.push_back(r);
    }
    std::sort(rows.begin(), rows.end(), [](const QRect& a, const QRect& b) {
        return a.x() != b.x() ? a.x() < b.x() : a.y() < b.y();
    });
    rects.clear();
    for (const QRect& r : rows) {
        if (!rects.empty()) {
            QRect& last = rects.back();
            if (last.x() == r.x() && last.width() == r.width() && last.bottom() + 1 == r.y()) {
                last.setBottom(r.bottom());
                continue;
            }
        }
        rects.push_back(r);
    }
}

}  // namespace

std::vector<QRect> ViewBridge::TakeDirty() {
    std::vector<QRect> taken;
    {
        std::lock_guard<std::mutex> guard(lock_);
        taken.swap(dirty_);
        posted_ = false;
    }
    JoinNeighbours(taken);
    return taken;
}

void ViewBridge::OnStateChanged(int) {
    QMetaObject::invokeMethod(
        window_, [w = window_] { w->OnViewStateChanged(); }, Qt::QueuedConnection);
}

void ViewBridge::OnScreenChanged(int width, int height) {
    {
        // Rectangles of the old picture mean nothing on the new one.
        std::lock_guard<std::mutex> guard(lock_);
        dirty_.clear();
    }
    QMetaObject::invokeMethod(
        window_, [w = window_, width, height] { w->OnScreenChanged(width, height); },
        Qt::QueuedConnection);
}

void ViewBridge::OnPictureChanged(const ViewRect* rects, int count) {
    bool post = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (int i = 0; i < count; ++i) {
            const ViewRect& r = rects[i];
            if (dirty_.size() < kMaxRects) {
                dirty_.emplace_back(r.x, r.y, r.width, r.height);
            } else {
                // Too many to keep apart: one rectangle around them all.
                QRect bounds = QRect(r.x, r.y, r.width, r.height);
                for (const QRect& d : dirty_) bounds |= d;
                dirty_.assign(1, bounds);
            }
        }
        post = !posted_ && !dirty_.empty();
        if (post) posted_ = true;
    }
    if (post) {
        QMetaObject::invokeMethod(
            window_, [w = window_] { w->OnPictureChanged(); }, Qt::QueuedConnection);
    }
}

void ViewBridge::OnPointerChanged() {
    if (pointerPosted_.exchange(true)) return;  // one change on its way is enough
    QMetaObject::invokeMethod(
        window_, [w = window_] { w->OnPointerChanged(); }, Qt::QueuedConnection);
}

void ViewBridge::OnControlAnswer(int flag, int code) {
    QCoreApplication::postEvent(window_, new ZtmcControlEvent(flag, code));
}

void ViewBridge::OnConnectionLost() {
    // The picture as it was, taken here while the view still holds it (it
    // forgets it when its thread ends).
    QImage last;
    ViewImage copy;
    if (dispatcher_ != nullptr && dispatcher_->CopyPicture(&copy)) {
        last = QImage(reinterpret_cast<const uchar*>(copy.Pixels()), copy.Width(), copy.Height(),
                      copy.Width() * 4, QImage::Format_RGB32)
                   .copy();
    }
    QMetaObject::invokeMethod(
        window_,
        [w = window_, picture = std::move(last)]() mutable {
            w->OnConnectionLost(std::move(picture));
        },
        Qt::QueuedConnection);
}

}  // namespace velmora
