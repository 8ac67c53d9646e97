/*
 * Runs one remote-screen window for one call, from the start of the call until the main window
 * destroys it. StartView starts the view and a polling timer; StartTick reads the view's result,
 * at once when the state changes or every tick, and moves to Connected, AskPassword or Failed,
 * each of which reports to the host through CallEnded. While connected, the view's notices arrive
 * through bridge_ (screen size, dirty rectangles, pointer, lost link), and control answers arrive
 * as a posted event. Mouse, wheel and key input reach the server only while Driving holds. Closing
 * never deletes the window: it asks the view to stop and hands the window to the host's
 * pending-close list.
 */
#include "viewer/ui/tviewer.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cstdio>
#include <utility>

#include "viewer/ui/localkeyevent.h"
#include "viewer/ui/messagebox.h"
#include "viewer/ui/viewerhost.h"
#include "viewer/ui/viewpaintbox.h"
#include "viewer/viewcodes.h"
#include "viewer/virtualkeyboard.h"

namespace velmora {
namespace {

// How often StartTick polls the view's result while the call is still connecting.
constexpr int kStartTickMs = 500;
// The first full picture has come by then.
constexpr int kSettledMs = 3000;
// The three keys SendCad puts into the key collector, in this order.
constexpr uint8_t kControl = 0x11, kAlt = 0x12, kDelete = 0x2E;

// Makes a named button owned by `parent`.
QPushButton* PanelButton(QWidget* parent, const char* name, const QString& caption) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    // The keyboard stays with the picture: keys go to the server, not to
    // the buttons.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// Reads the pointer image as ARGB32 rows of Width*4 bytes; copy() detaches the QImage from the
// image's buffer, so it stays valid once the WithPicture callback that called this has returned.
QImage PointerImage(const ViewImage& image) {
    return QImage(reinterpret_cast<const uchar*>(image.Pixels()), image.Width(), image.Height(),
                  image.Width() * 4, QImage::Format_ARGB32)
        .copy();
}

}  // namespace

// passwordGiven_ picks the wording of AskPassword. The view is made with the bridge as its
// receiver, and the bridge then gets the view's dispatcher.
TViewer::TViewer(ViewerHost& host, const QString& address, ViewParams params,
                 std::unique_ptr<ViewLink> link, bool byConnectButton)
    : QWidget(nullptr, Qt::Window),
      host_(host),
      address_(address),
      byConnectButton_(byConnectButton),
      passwordGiven_(!params.password.empty()),
      bridge_(this),
      keys_(host.KeyBoard(), [this](const KEY_EVENT* events, int count) {
          // view_ is null after StartView fails; keys forwarded then are dropped.
          if (view_ != nullptr) (void)view_->SendKeys(events, count);
      }) {
    setObjectName("Viewer");
    setWindowTitle(QStringLiteral("Viewer"));
    // The window's address replaces any server address the params carried.
    params.target.serverAddress = address.toStdString();
    view_ = std::make_unique<TVelmoraView>(std::move(params), std::move(link), &bridge_);
    bridge_.SetDispatcher(&view_->Dispatcher());
    BuildControls();
    // paintBox_ exists only once BuildControls has run.
    paintBox_->SetView(view_.get());
    // While connecting the window has no system menu: it cannot be closed
    // before the call's outcome is known.
    SetSystemMenu(false);
    setCursor(Qt::WaitCursor);
    // A first size only; Connected sizes the window to the picture through FitToPicture.
    resize(480, 360);
    // Key preview: the window sees every key meant for any of its widgets.
    qApp->installEventFilter(this);
}

// view_ is destroyed after this body, but paintBox_, a child widget, only later in ~QWidget;
// detaching it here keeps it from holding a pointer to the destroyed view.
TViewer::~TViewer() {
    qApp->removeEventFilter(this);
    if (view_ != nullptr) view_->Stop();
    paintBox_->SetView(nullptr);
}

// The control panel above, the scroll area holding back_ and paintBox_ below; the return panel is
// a child outside the layout, used only in full screen.
void TViewer::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    controlPanel_ = new QFrame(this);
    controlPanel_->setObjectName("PNL_CONTROL");
    // The window may be narrower than the panel (it takes a small remote
    // screen's width in full screen); the buttons are then cut, not the picture.
    controlPanel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(controlPanel_);
    row->setContentsMargins(4, 3, 4, 3);
    row->setSpacing(4);
    wantControl_ = PanelButton(controlPanel_, "BTN_WANTCONTROL", QStringLiteral("제어권 요청"));
    lossControl_ = PanelButton(controlPanel_, "BTN_LOSSCONTROL", QStringLiteral("제어권 놓기"));
    cad_ = PanelButton(controlPanel_, "CAD", QStringLiteral("Ctrl+Alt+Del"));
    fullScreen_ = PanelButton(controlPanel_, "BTN_FS", QStringLiteral("전체화면"));
    lossControl_->setEnabled(false);
    cad_->setEnabled(false);
    auto* hint = new QLabel(QStringLiteral("ALT+TAB -> ALT+F2"), controlPanel_);
    hint->setObjectName("PNL_ALTTAB");
    hint->setStyleSheet(QStringLiteral("color: red; font-weight: bold; padding: 0 8px;"));
    for (QWidget* w : {static_cast<QWidget*>(wantControl_), static_cast<QWidget*>(lossControl_),
                       static_cast<QWidget*>(cad_), static_cast<QWidget*>(fullScreen_),
                       static_cast<QWidget*>(hint)}) {
        row->addWidget(w);
    }
    row->addStretch(1);
    controlPanel_->hide();  // shown once connected
    layout->addWidget(controlPanel_);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("SCR");
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setFocusPolicy(Qt::NoFocus);
    // back_ keeps the remote screen's size set in OnScreenChanged; the scroll bars appear when the
    // window is smaller than it.
    scroll_->setWidgetResizable(false);
    scroll_->setBackgroundRole(QPalette::Dark);
    back_ = new QWidget;
    back_->setObjectName("IMG_BACK");
    back_->setAutoFillBackground(true);
    QPalette grey = back_->palette();
    grey.setColor(QPalette::Window, Qt::gray);
    back_->setPalette(grey);
    // 1x1 until OnScreenChanged gives the remote screen's size.
    back_->setFixedSize(1, 1);
    paintBox_ = new ViewPaintBox(back_);
    paintBox_->setFixedSize(1, 1);
    scroll_->setWidget(back_);
    layout->addWidget(scroll_, 1);

    // Not in the layout: FullScreen puts it at (0,0) over the picture.
    returnPanel_ = new QFrame(this);
    returnPanel_->setObjectName("BTN_PNL");
    returnPanel_->setFrameShape(QFrame::StyledPanel);
    returnPanel_->setAutoFillBackground(true);
    auto* returnRow = new QHBoxLayout(returnPanel_);
    returnRow->setContentsMargins(2, 2, 2, 2);
    QPushButton* returnButton = PanelButton(returnPanel_, "BTN_RETURN", QStringLiteral("복귀"));
    returnRow->addWidget(returnButton);
    // No layout sizes it, so it takes its contents' size here.
    returnPanel_->adjustSize();
    returnPanel_->hide();

    // Repeating, but StartTick stops it on each tick and restarts it only while the result is
    // still vrConnecting.
    startTimer_ = new QTimer(this);
    startTimer_->setObjectName("TM_START");
    startTimer_->setInterval(kStartTickMs);
    startTimer_->setSingleShot(false);

    connect(startTimer_, &QTimer::timeout, this, &TViewer::StartTick);
    connect(wantControl_, &QPushButton::clicked, this, &TViewer::WantControl);
    connect(lossControl_, &QPushButton::clicked, this, &TViewer::LossControl);
    connect(cad_, &QPushButton::clicked, this, &TViewer::SendCad);
    connect(fullScreen_, &QPushButton::clicked, this, &TViewer::FullScreen);
    connect(returnButton, &QPushButton::clicked, this, &TViewer::Return);
    // These handlers forward input only while Driving holds.
    connect(paintBox_, &ViewPaintBox::MouseButton, this, &TViewer::MouseButton);
    connect(paintBox_, &ViewPaintBox::MouseMoved, this, &TViewer::MouseMoved);
    connect(paintBox_, &ViewPaintBox::MouseEntered, this, &TViewer::MouseEntered);
}

// The timer starts before Start, so a failed start is reported like any other outcome: StartTick
// finds view_ null, reads vrNoAnswer and calls Failed.
bool TViewer::StartView() {
    startTimer_->start();
    if (view_->Start()) return true;
    // No thread, no call: the outcome is no answer, reported by the timer.
    view_.reset();
    paintBox_->SetView(nullptr);
    return false;
}

// True when there is no view, its thread has exited, or it never started.
bool TViewer::ViewEnded() const {
    return view_ == nullptr || view_->HasExited() || !view_->IsStarted();
}

void TViewer::RequestViewStop() {
    if (view_ != nullptr) view_->RequestStop();
}

// With the customize and title hints alone, the window gets a title bar without a close button.
void TViewer::SetSystemMenu(bool on) {
    const bool visible = isVisible();
    Qt::WindowFlags flags = Qt::Window;
    if (!on) flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    setWindowFlags(flags);
    if (visible) show();  // new flags hide a window
}

// --- The call's outcome -----------------------------------------------------

void TViewer::OnViewStateChanged() {
    // The timer's next tick would see it; the outcome is taken at once.
    if (startTimer_->isActive()) StartTick();
}

// The result is read after the timer stops; a window already closing takes no outcome, since
// closeEvent has reported it.
void TViewer::StartTick() {
    startTimer_->stop();
    const int result = view_ != nullptr ? view_->Result() : vrNoAnswer;
    if (closing_) return;
    // Still connecting: polled again in kStartTickMs.
    if (result == vrConnecting) {
        startTimer_->start();
    } else if (result == vrConnected) {
        Connected();
    } else if (result == vrWrongPassword) {
        AskPassword();
    } else {
        Failed(result);
    }
}

// The window is shown only here; the host then learns of the connection, saves its list, and is
// told the call ended connected.
void TViewer::Connected() {
    // A line on standard output for logs.
    std::printf("connected to %s\n", address_.toStdString().c_str());
    std::fflush(stdout);
    unsetCursor();
    setWindowTitle(address_ + QStringLiteral(" 와 통신 중...."));
    controlPanel_->show();
    SetSystemMenu(true);
    FitToPicture();
    show();
    paintBox_->setFocus();
    host_.UserConnected(address_, this);
    host_.SaveUsers();
    host_.CallEnded(this, true, QString());
    // What came after the first full picture tells the picture lives.
    QTimer::singleShot(kSettledMs, this, [this] {
        if (view_ != nullptr) settledBlocks_ = static_cast<int64_t>(view_->Figures().blocks);
    });
    ShowMessageBox(this, QMessageBox::Information, QStringLiteral("확인"),
                   address_ + QString::fromUtf8(ViewResultText(vrConnected)));
}

// The dialog deletes itself when closed. A non-empty accepted password ends this call and asks the
// host to call the same address again with it; anything else ends as a wrong password.
void TViewer::AskPassword() {
    unsetCursor();
    auto* dialog = new QInputDialog(this);
    dialog->setObjectName("DLG_PASSWORD");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("접속 암호"));
    dialog->setLabelText(
        passwordGiven_
            ? address_ + QStringLiteral(" 의 접속 암호가 맞지 않습니다.\n다시 입력하십시오.")
            : address_ + QStringLiteral(" 에 접속하려면 암호가 필요합니다.\n암호를 입력하십시오."));
    dialog->setTextEchoMode(QLineEdit::Password);
    dialog->setOkButtonText(QStringLiteral("접속"));
    dialog->setCancelButtonText(QStringLiteral("취소"));
    // Not modal to the program: the main window and other remote screens
    // go on while the user types.
    connect(dialog, &QInputDialog::finished, this, [this, dialog](int answer) {
        // The window was closed while the dialog was open: the answer is ignored.
        if (closing_) return;
        QByteArray typed = dialog->textValue().toUtf8();
        // The typed text is cleared from the dialog, and the byte array is zeroed once copied into
        // `password`.
        dialog->setTextValue(QString());
        if (answer != QDialog::Accepted || typed.isEmpty()) {
            Failed(vrWrongPassword);
            return;
        }
        std::string password(typed.constData(), size_t(typed.size()));
        typed.fill('\0');
        // The outcome is reported before close(); closeEvent then finds the start timer stopped
        // and does not report it again.
        host_.CallEnded(this, false, QString());
        close();
        // This window is already on the host's pending-close list; the host makes the new call.
        host_.CallAgain(address_, password, byConnectButton_);
    });
    dialog->open();
}

// The box goes on the host's window because this window has not been shown; the status text is set
// only for no answer with a failure text from the view.
void TViewer::Failed(int result) {
    // The boxes of the outcomes: refused (user count), no answer, ended; a
    // refusal code without its own box gets the general sentence.
    unsetCursor();
    QString status;
    if (result == vrNoAnswer && view_ != nullptr && !view_->FailureText().empty()) {
        // Why there was no answer (an address that cannot be called, a
        // broker that cannot start, ...), for the status bar.
        status = address_ + QStringLiteral(": ") + QString::fromStdString(view_->FailureText());
    }
    ShowMessageBox(host_.HostWindow(), QMessageBox::Critical, QStringLiteral("오류"),
                   QString::fromUtf8(ViewResultText(result)));
    // Reported before close(), so closeEvent, finding the timer stopped, does not report it a
    // second time.
    host_.CallEnded(this, false, status);
    close();
}

// Runs its body once (closing_). The window is never deleted here; the host destroys it from the
// pending-close list.
void TViewer::closeEvent(QCloseEvent* event) {
    event->accept();
    if (closing_) return;
    // Closed while the outcome was still awaited: the call's end is reported here instead of by
    // StartTick.
    const bool outcomePending = startTimer_->isActive();
    closing_ = true;
    startTimer_->stop();
    // Figures are printed only once the call has got past connecting.
    if (view_ != nullptr && view_->Result() != vrConnecting) {
        // What the window received, for logs and the demo's check.
        const ViewFigures figures = view_->Figures();
        // -1 when the window closed before the 3-second snapshot was taken.
        const long long later =
            settledBlocks_ < 0 ? -1 : static_cast<long long>(figures.blocks) - settledBlocks_;
        std::printf(
            "closed %s: %llu messages, %llu updates, %llu blocks, %.1f KB received; "
            "%lld blocks after the first %d s\n",
            address_.toStdString().c_str(), static_cast<unsigned long long>(figures.messages),
            static_cast<unsigned long long>(figures.blockMessages),
            static_cast<unsigned long long>(figures.blocks), figures.bytes / 1024.0, later,
            kSettledMs / 1000);
        std::fflush(stdout);
    }
    host_.UserDisconnected(address_);
    wantControl_->setEnabled(false);
    lossControl_->setEnabled(false);
    // The view ends on its own thread; the main window destroys this window
    // once it has (the design waits here, which froze every window for the
    // view's second of grace before it disconnects).
    RequestViewStop();
    // From here no key or wheel of this window is forwarded.
    qApp->removeEventFilter(this);
    host_.ClearMembers();
    if (outcomePending) host_.CallEnded(this, false, QString());
    host_.AddPendingClose(this);
}

// --- From the view -----------------------------------------------------------

void TViewer::OnScreenChanged(int width, int height) {
    // New, black surfaces of the remote screen's size.
    scroll_->horizontalScrollBar()->setValue(0);
    // Both surfaces take the remote screen's size, so a paint-box point is a remote-screen pixel.
    scroll_->verticalScrollBar()->setValue(0);
    back_->setFixedSize(width, height);
    paintBox_->setFixedSize(width, height);
    paintBox_->update();
}

void TViewer::OnPictureChanged() {
    // Only the rectangles drawn since the last call are repainted.
    for (const QRect& rect : bridge_.TakeDirty()) paintBox_->update(rect);
}

// When the server shows no cursor of its own but sends an image, it goes to the host's pointer
// display; a cursor shape is put on the paint box only while controlling with the mouse inside.
void TViewer::OnPointerChanged() {
    bridge_.PointerTaken();
    if (view_ == nullptr) return;
    QImage picture;
    view_->Dispatcher().WithPicture([&](const ViewPicture&, const PointerShape& pointer) {
        if (!pointer.CursorExists() && pointer.HasImage()) picture = PointerImage(pointer.Image());
    });
    if (!picture.isNull()) host_.ShowPointerPicture(picture);
    if (pointerHook_ && mouseInside_) (void)PutRemoteCursor();
}

// The paint box keeps the last picture; the window stays until the user closes it.
void TViewer::OnConnectionLost(QImage lastPicture) {
    setWindowTitle(address_ + QStringLiteral("-통신 끊어짐"));
    host_.ConnectionLost(this);
    paintBox_->SetLost(std::move(lastPicture));
}

// --- The control right -------------------------------------------------------

bool TViewer::event(QEvent* event) {
    // Control answers come as a posted event, so they are handled on the window's thread.
    if (event->type() == ZtmcControlEvent::Type()) {
        const auto* answer = static_cast<ZtmcControlEvent*>(event);
        ControlAnswer(answer->Flag(), answer->Code());
        return true;
    }
    return QWidget::event(event);
}

// The button stays off until the answer comes; a refusal turns it back on through
// SetHoldsControl(false).
void TViewer::WantControl() {
    if (view_ == nullptr || view_->HoldsControl()) return;
    wantControl_->setEnabled(false);
    (void)view_->SendControlRequest(1);
}

// The window gives up control locally before telling the server with 0.
void TViewer::LossControl() {
    wantControl_->setEnabled(true);
    lossControl_->setEnabled(false);
    cad_->setEnabled(false);
    if (view_ != nullptr && view_->HoldsControl()) {
        SetHoldsControl(false);
        (void)view_->SendControlRequest(0);
    }
}

// Flag 1 grants control; any other flag leaves the window without it, with a box for caTaken and
// caForbidden and none for other codes.
void TViewer::ControlAnswer(int flag, int code) {
    if (closing_ || view_ == nullptr) return;
    SetHoldsControl(flag == 1);
    if (flag == 1) return;
    if (code == caTaken) {
        ShowMessageBox(this, QMessageBox::Critical, QStringLiteral("확인"),
                       QStringLiteral("제어권이 자동 이양 되었습니다."));
    } else if (code == caForbidden) {
        ShowMessageBox(this, QMessageBox::Critical, QStringLiteral("확인"),
                       QStringLiteral("제어권을 얻을 수 없습니다.(제어금지)"));
    }
}

// Keeps the buttons, the pointer hook, the view and the host in step; every caller has checked
// view_ first.
void TViewer::SetHoldsControl(bool holds) {
    wantControl_->setEnabled(!holds);
    lossControl_->setEnabled(holds);
    cad_->setEnabled(holds);
    pointerHook_ = holds;
    view_->SetHoldsControl(holds);
    host_.UserControlChanged(address_, holds);
    // If the mouse is already over the picture, the remote cursor replaces the local one at once.
    if (holds && mouseInside_) (void)PutRemoteCursor();
}

void TViewer::SendCad() {
    if (Driving()) {
        // The three keys wait in the collector and go out with the next key
        // forwarded; the server then runs the secure-attention sequence.
        // Every key is flushed as it is added, so the collector is empty
        // unless the three of an earlier click still wait (the design waits
        // for it to empty, which on this thread would never happen).
        TVirtualKeyBoard& keys = host_.KeyBoard();
        // The collector's mutex is held while its count is checked and the keys added.
        TVirtualKeyBoard::Guard guard(keys.Mutex());
        if (keys.Count() == 0) {
            (void)keys.AddEvent(kControl, 0);
            (void)keys.AddEvent(kAlt, 0);
            (void)keys.AddEvent(kDelete, 0);
        }
    }
    // The box shows whether or not the keys were queued.
    ShowMessageBox(this, QMessageBox::Information, QStringLiteral("확인"),
                   QStringLiteral("어허 쫌만 기둘리시라!!"));
}

// --- Mouse and keyboard --------------------------------------------------------

bool TViewer::Driving() const {
    // Input reaches the server only with a live view, an open window, control held and a connected
    // result.
    return view_ != nullptr && !closing_ && view_->HoldsControl() && view_->Result() == vrConnected;
}

// Builds a new cursor only when none was made yet or the shape serial has changed; otherwise the
// cached one is reused. Returns false when the server shows no cursor.
bool TViewer::PutRemoteCursor() {
    if (view_ == nullptr) return false;
    bool exists = false;
    uint32_t serial = 0;
    QImage picture;
    int hotX = 0, hotY = 0;
    view_->Dispatcher().WithPicture([&](const ViewPicture&, const PointerShape& pointer) {
        exists = pointer.CursorExists();
        serial = pointer.ShapeSerial();
        if (exists && (!hasRemoteCursor_ || serial != cursorSerial_)) {
            picture = PointerImage(pointer.Image());
            hotX = pointer.HotX();
            hotY = pointer.HotY();
        }
    });
    if (!exists) return false;
    if (!picture.isNull()) {
        remoteCursor_ = QCursor(QPixmap::fromImage(picture), hotX, hotY);
        cursorSerial_ = serial;
        hasRemoteCursor_ = true;
    }
    paintBox_->setCursor(remoteCursor_);
    return true;
}

// Only left, right and middle buttons are sent; others are ignored.
void TViewer::MouseButton(QMouseEvent* event, bool down) {
    if (!Driving()) return;
    int32_t action = 0;
    switch (event->button()) {
        case Qt::LeftButton:
            action = down ? maLeftDown : maLeftUp;
            break;
        case Qt::RightButton:
            action = down ? maRightDown : maRightUp;
            break;
        case Qt::MiddleButton:
            action = down ? maMiddleDown : maMiddleUp;
            break;
        default:
            return;
    }
    (void)PutRemoteCursor();
    const QPoint at = event->position().toPoint();
    (void)view_->SendMouse(at.x(), at.y(), action);
}

// Without control the pointer shows that input is refused.
void TViewer::MouseMoved(QMouseEvent* event) {
    if (!Driving()) {
        paintBox_->setCursor(Qt::ForbiddenCursor);
        return;
    }
    const QPoint at = event->position().toPoint();
    view_->HoldMove(at.x(), at.y());
    // No remote cursor: the local one is hidden over the picture.
    if (!PutRemoteCursor()) paintBox_->setCursor(Qt::BlankCursor);
}

// mouseInside_ becomes true only while Driving, so OnPointerChanged and SetHoldsControl put the
// remote cursor only then.
void TViewer::MouseEntered(bool inside) {
    if (!inside) {
        mouseInside_ = false;
    } else if (Driving()) {
        mouseInside_ = true;
        (void)PutRemoteCursor();
    }
}

// The event may come from any widget of this window, so its global position is mapped into the
// paint box; the vertical angle delta goes with it.
bool TViewer::Wheel(QWheelEvent* event) {
    if (!Driving()) return false;  // the scroll box scrolls
    const QPoint at = paintBox_->mapFromGlobal(event->globalPosition().toPoint());
    (void)view_->SendMouse(at.x(), at.y(), maWheel, event->angleDelta().y());
    return true;
}

// The application-wide filter sees one key event once for each widget it climbs through; an event
// already seen at a descendant is not forwarded again. Returns true when the key is consumed.
bool TViewer::Key(QObject* watched, QKeyEvent* event) {
    // A key the focus widget passed on travels up to its parents; it was
    // already seen where it started.
    if (event == keySeen_ && keySeenAt_ != nullptr && watched != keySeenAt_ &&
        keySeenAt_->isWidgetType() &&
        static_cast<QWidget*>(watched)->isAncestorOf(static_cast<QWidget*>(keySeenAt_.data()))) {
        return false;
    }
    keySeen_ = event;
    keySeenAt_ = watched;
    if (!Driving()) return false;
    return keys_.Forward(LocalKeyFromEvent(*event));
}

// Installed on the application: only key and wheel events of widgets whose top-level window is
// this one are handled.
bool TViewer::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::Wheel) {
        return false;
    }
    if (!watched->isWidgetType() || static_cast<QWidget*>(watched)->window() != this) return false;
    if (type == QEvent::Wheel) return Wheel(static_cast<QWheelEvent*>(event));
    return Key(watched, static_cast<QKeyEvent*>(event));
}

// --- Full screen ---------------------------------------------------------------

void TViewer::FitToPicture() {
    // Example: a 1920x1080 picture on an available 1920x1040 with a 30-pixel panel gives
    // min(1920,1880)=1880 by min(1110,980)=980, at least 320x200, centred.
    if (view_ == nullptr || screen() == nullptr) return;
    const QRect available = screen()->availableGeometry();
    const QSize picture(view_->Dispatcher().Width(), view_->Dispatcher().Height());
    const int panel = controlPanel_->sizeHint().height();
    const QSize want(std::min(picture.width(), available.width() - 40),
                     std::min(picture.height() + panel, available.height() - 60));
    resize(want.expandedTo(QSize(320, 200)));
    move(available.center() - QPoint(width() / 2, height() / 2));
}

// Remote screen at least as large as the local screen in both sizes: full screen with the return
// panel; smaller in both: the window fits the picture, 1280x720 giving 1280 by 720 plus the
// panel's height; mixed: only focus.
void TViewer::FullScreen() {
    if (view_ != nullptr && screen() != nullptr) {
        const QSize local = screen()->size();
        const int width = view_->Dispatcher().Width(), height = view_->Dispatcher().Height();
        if (width >= local.width() && height >= local.height()) {
            controlPanel_->hide();
            showFullScreen();
            returnPanel_->move(0, 0);
            returnPanel_->show();
            returnPanel_->raise();
        } else if (width < local.width() && height < local.height()) {
            // The whole picture, with the control panel above it.
            resize(width, height + controlPanel_->height());
        }
    }
    activateWindow();
    paintBox_->setFocus();
}

// Leaves full screen at the top left, 50 pixels short of the screen in each size.
void TViewer::Return() {
    showNormal();
    if (screen() != nullptr) {
        const QSize local = screen()->size();
        move(0, 0);
        resize(local.width() - 50, local.height() - 50);
    }
    controlPanel_->show();
    returnPanel_->hide();
}

}  // namespace velmora
