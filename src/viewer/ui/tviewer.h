// TViewer: the remote-screen window of one server. It shows the picture its
// view (TVelmoraView) keeps, asks for and gives up the control right, and
// while its user holds the right turns the mouse over the picture and the
// keyboard into MOUSE_EVENT and KEY_EVENTS messages.
//
// The view thread reaches the window only through its bridge (queued calls
// and the "ZTMC_CONTROL" event); the window never waits for the view thread,
// except when it is destroyed, after the view was asked to stop on close
// (the main window destroys closed windows from its timer once their view
// has ended).
#pragma once

#include <QCursor>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>

#include "viewer/keyforwarder.h"
#include "viewer/tvelmoraview.h"
#include "viewer/ui/viewbridge.h"

class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QTimer;

namespace velmora {

class ViewPaintBox;
class ViewerHost;

class TViewer final : public QWidget {
    Q_OBJECT

  public:
    // `link` is how the view reaches the server (the broker, or a test's).
    TViewer(ViewerHost& host, const QString& address, ViewParams params,
            std::unique_ptr<ViewLink> link, bool byConnectButton);
    // Stops the view and waits for its thread.
    ~TViewer() override;

    // Starts the view thread (it connects) and the start timer; false when
    // the thread cannot be made (the window then reports no answer).
    bool StartView();

    const QString& Address() const { return address_; }
    TVelmoraView* View() const { return view_.get(); }
    // Opened by a click on "호출" (rather than Enter or a double click).
    bool ByConnectButton() const { return byConnectButton_; }
    bool Closing() const { return closing_; }
    // The view thread has ended: destroying the window does not wait.
    bool ViewEnded() const;
    // Asks the view thread to end without waiting (the program's close).
    void RequestViewStop();

    // From the bridge, on the window's thread.
    void OnViewStateChanged();
    void OnScreenChanged(int width, int height);
    void OnPictureChanged();
    void OnPointerChanged();
    void OnConnectionLost(QImage lastPicture);

  protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void BuildControls();
    void StartTick();
    void Connected();
    void Failed(int result);
    // The server wants a (another) password: asks for it, masked; the
    // window closes and calls again with it, or on cancel as Failed does.
    void AskPassword();
    void WantControl();
    void LossControl();
    void ControlAnswer(int flag, int code);
    // Holding the control right or not: the buttons, the pointer hook, the
    // view's flag and the main window's entry.
    void SetHoldsControl(bool holds);
    void SendCad();
    void FullScreen();
    void Return();
    void MouseButton(QMouseEvent* event, bool down);
    void MouseMoved(QMouseEvent* event);
    void MouseEntered(bool inside);
    bool Wheel(QWheelEvent* event);
    bool Key(QObject* watched, QKeyEvent* event);
    // The view exists, holds the control right and is connected.
    bool Driving() const;
    // The remote pointer as the mouse cursor over the picture, when one exists.
    bool PutRemoteCursor();
    void SetSystemMenu(bool on);
    void FitToPicture();

    ViewerHost& host_;
    const QString address_;
    const bool byConnectButton_;
    const bool passwordGiven_;  // the call carried a password the user gave
    bool closing_ = false;
    bool mouseInside_ = false;
    bool pointerHook_ = false;    // the remote cursor follows the view's pointer
    int64_t settledBlocks_ = -1;  // blocks received by a few seconds after the logon

    ViewBridge bridge_;  // declared before the view: it outlives the view's thread
    std::unique_ptr<TVelmoraView> view_;
    KeyForwarder keys_;

    QCursor remoteCursor_;
    bool hasRemoteCursor_ = false;
    uint32_t cursorSerial_ = 0;
    // Where the last key event was taken, so its trip up to the parents is
    // not taken again.
    const QEvent* keySeen_ = nullptr;
    QPointer<QObject> keySeenAt_;

    QTimer* startTimer_ = nullptr;    // TM_START
    QFrame* controlPanel_ = nullptr;  // PNL_CONTROL
    QPushButton* wantControl_ = nullptr;
    QPushButton* lossControl_ = nullptr;
    QPushButton* cad_ = nullptr;
    QPushButton* fullScreen_ = nullptr;
    QScrollArea* scroll_ = nullptr;     // SCR
    QWidget* back_ = nullptr;           // IMG_BACK
    ViewPaintBox* paintBox_ = nullptr;  // PB
    QFrame* returnPanel_ = nullptr;     // BTN_PNL
};

}  // namespace velmora
