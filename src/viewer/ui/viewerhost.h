// What a remote-screen window asks of the main window that made it: the
// operations of the called-servers list, the pending-close list, the shared
// key collector and the hidden pointer picture. The main window implements
// it; all calls come on the window thread.
#pragma once

#include <QString>
#include <string>

class QImage;
class QWidget;

namespace velmora {

class TViewer;
class TVirtualKeyBoard;

class ViewerHost {
  public:
    virtual ~ViewerHost() = default;

    // The logon succeeded: the entry of `address` shows image 2 and the time.
    virtual void UserConnected(const QString& address, TViewer* window) = 0;
    // [USER] of "ZTVL.INI" rewritten from the list.
    virtual void SaveUsers() = 0;
    // The window of `address` closed: its entry shows image 1.
    virtual void UserDisconnected(const QString& address) = 0;
    // The control right came or went: image 3 or 2.
    virtual void UserControlChanged(const QString& address, bool holds) = 0;
    // The call's outcome is known: the connect controls work again and the
    // status bar shows `status` (empty: nothing).
    virtual void CallEnded(TViewer* window, bool connected, const QString& status) = 0;
    // The window lost its connection: its miniature stops.
    virtual void ConnectionLost(TViewer* window) = 0;
    // LV_MEMBER emptied (a window closed).
    virtual void ClearMembers() = 0;
    // The server refused the password and the user typed another: the
    // window has closed, and `address` is called again with it. The password
    // is kept in memory for that address only, never written anywhere.
    virtual void CallAgain(const QString& address, const std::string& password,
                           bool byConnectButton) = 0;
    // The closed window waits to be destroyed by the main window's timer.
    virtual void AddPendingClose(TViewer* window) = 0;
    // The main window itself (the parent of boxes that outlive a window).
    virtual QWidget* HostWindow() = 0;
    // The collector every remote-screen window shares.
    virtual TVirtualKeyBoard& KeyBoard() = 0;
    // A pointer shape without a mask, which makes no cursor, is drawn into
    // the main window's hidden pointer picture.
    virtual void ShowPointerPicture(const QImage& picture) = 0;
};

}  // namespace velmora
