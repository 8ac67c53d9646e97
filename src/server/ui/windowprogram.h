// VelmoraServer as a tray program: the server (ServerProgram) with its
// icon in the tray and its main window, TMainForm.
//
// At start the window is hidden and the icon (tip "ZT Velmora Server 0.6")
// is in the tray: a left click opens the window and takes the icon away, a
// right click pops POP up ("열기(&O)", "About ZT Velmora...", "종료(&X)"). The
// close box hides the window and puts the icon back. Where the display has
// no tray, the window is shown at start and its close box minimises it, so
// the server can always be found (and stderr says so).
//
// The running server reaches the window only through ServerEvents: sessions
// and the capture thread append there and never wait; the window takes what
// came in one batch per wake-up. The timer TM watches the capture thread's
// start-up (every 300 ms until it runs): a failed start shows the capture
// thread's box and then shuts the program down. MI_EXIT and MIEXIT run the
// shut-down: the server's (ServerProgram::Shutdown), then the icon and the
// window go, and finished(code) tells the caller.
//
// All of it runs on the GUI thread.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <deque>
#include <memory>
#include <string>

#include "server/app/serverevents.h"
#include "server/app/usertable.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace velmora {

class ServerProgram;

namespace serverui {

class TMainForm;

class WindowProgram : public QObject {
    Q_OBJECT

  public:
    static constexpr int kRunning = -1;  // Start: the program runs
    static constexpr const char* kTrayTip = "ZT Velmora Server 0.6";
    static constexpr int kStartUpPollMs = 300;  // TM's interval

    // The program's reports must go to `events` (ServerEvents::Report()).
    WindowProgram(ServerProgram& program, ServerEvents& events, QObject* parent = nullptr);
    ~WindowProgram() override;

    // Starts the server, then shows the icon (or, without a tray, the
    // window): kRunning, or the exit code after a failed start was shown in
    // a message box and on stderr.
    int Start();
    // A failed start (ServerProgram's code and sentence): the box, stderr.
    void ShowStartFailure(int code, const std::string& error);

    bool TrayAvailable() const { return trayAvailable_; }
    bool Running() const { return running_; }

    TMainForm* Window() const { return window_.get(); }
    QSystemTrayIcon* Tray() const { return tray_; }
    QMenu* Pop() const { return pop_; }
    const UserTable& Users() const { return users_; }

  signals:
    // The shut-down is done; `exitCode` is the program's.
    void finished(int exitCode);

  public slots:
    // MIOPEN "열기(&O)" and a left click on the icon.
    void Open();
    // MI_EXIT, MIEXIT, a signal, a failed capture start: the shut-down.
    void Exit(int exitCode = 0);
    // Takes in what the server reported since the last call.
    void Drain();

  private:
    void OnCloseBox();
    void OnStartUpTimer();
    void About();
    void ShowErrorBoxes();

    ServerProgram& program_;
    ServerEvents& events_;
    std::unique_ptr<TMainForm> window_;
    QSystemTrayIcon* tray_ = nullptr;
    QMenu* pop_ = nullptr;
    QTimer startUpTimer_;
    UserTable users_;
    std::deque<ServerEvents::ErrorBox> boxes_;
    bool boxOpen_ = false;
    bool trayAvailable_ = false;
    bool running_ = false;
    bool exiting_ = false;
};

}  // namespace serverui
}  // namespace velmora
