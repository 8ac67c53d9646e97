// What the view thread tells its remote-screen window, carried to the
// window's thread without ever waiting for it: each call posts a queued call
// (or, for a control answer, the "ZTMC_CONTROL" event) to the window and
// returns at once. Picture changes are gathered here and posted once per
// batch, so a busy view cannot flood the window's event queue: the window
// takes every rectangle gathered since, and repaints only those.
//
// Lock: lock_ guards dirty_ and posted_; a leaf lock.
#pragma once

#include <QEvent>
#include <QImage>
#include <QRect>
#include <atomic>
#include <mutex>
#include <vector>

#include "viewer/viewobserver.h"

namespace velmora {

class TViewer;
class ViewDispatcher;

// The "ZTMC_CONTROL" message: a CONTROL_ANSWER for the window (first
// parameter granted, second the code).
class ZtmcControlEvent final : public QEvent {
  public:
    ZtmcControlEvent(int flag, int code) : QEvent(Type()), flag_(flag), code_(code) {}
    // Registered once, by the first caller (the main window at start).
    static QEvent::Type Type();
    int Flag() const { return flag_; }
    int Code() const { return code_; }

  private:
    int flag_;
    int code_;
};

class ViewBridge final : public ViewObserver {
  public:
    // More rectangles than this in one batch are repainted as their bounds.
    static constexpr size_t kMaxRects = 1024;

    explicit ViewBridge(TViewer* window) : window_(window) {}
    // The view's dispatcher, read when the connection is lost; set before
    // the view starts.
    void SetDispatcher(const ViewDispatcher* dispatcher) { dispatcher_ = dispatcher; }

    // The window's side: the rectangles gathered since the last take.
    std::vector<QRect> TakeDirty();
    // The window's side: the pointer change posted has been taken.
    void PointerTaken() { pointerPosted_.store(false); }

    // ViewObserver (the view thread).
    void OnStateChanged(int result) override;
    void OnScreenChanged(int width, int height) override;
    void OnPictureChanged(const ViewRect* rects, int count) override;
    void OnPointerChanged() override;
    void OnControlAnswer(int flag, int code) override;
    void OnConnectionLost() override;

  private:
    TViewer* const window_;
    const ViewDispatcher* dispatcher_ = nullptr;
    std::mutex lock_;
    std::vector<QRect> dirty_;
    bool posted_ = false;  // a repaint call is on its way to the window
    std::atomic<bool> pointerPosted_{false};
};

}  // namespace velmora
