// TMainForm: the viewer program's main window. The user types a server's
// address and calls it; each call opens a remote-screen window (TViewer)
// with its own view. The window lists the servers called (LV_USER, kept in
// "ZTVL.INI"), the participants of the selected meeting (LV_MEMBER) and a
// miniature of its screen, destroys closed remote-screen windows from its
// timer, and stops the broker when it closes.
//
// The rules of the list live in ViewerUsers; this window shows them.
#pragma once

#include <QIcon>
#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "viewer/ui/viewerhost.h"
#include "viewer/viewerusers.h"
#include "viewer/viewlink.h"
#include "viewer/virtualkeyboard.h"

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QTimer;
class QTreeWidget;

namespace velmora {

class TViewer;

struct MainFormSettings {
    std::string directory;  // the folder of "ZTVL.INI"; empty: the current one
    std::string brokerName = "ZTVLVIEW_BROKER";
    uint32_t connectTimeoutMs = 15000;
    // How long closing waits for the broker to exit (the library's wait has
    // no bound of its own).
    uint32_t brokerStopLimitMs = 10000;
    // How long the window stays after telling that the broker did not exit.
    uint32_t lingerMs = 3000;
    // The view's grace between the end of its loop and the disconnect.
    uint32_t viewEndDelayMs = 1000;
    // How a view reaches its server; null: through the broker.
    std::function<std::unique_ptr<ViewLink>()> makeLink;
    // The key collector's clock; null: the system tick.
    const Clock* keyClock = nullptr;
};

class TMainForm final : public QMainWindow, public ViewerHost {
    Q_OBJECT

  public:
    enum class CallFrom { kConnectButton, kEnterKey, kDoubleClick };

    explicit TMainForm(MainFormSettings settings = {});
    ~TMainForm() override;

    // A call, as "호출", Enter in E_IP or a double click on LV_USER makes it.
    void Call(const QString& address, CallFrom from);

    const ViewerUsers& Users() const { return users_; }
    // Remote-screen windows not yet destroyed (open, or closed and waiting).
    const std::vector<TViewer*>& Windows() const { return windows_; }
    int PendingCloseCount() const { return static_cast<int>(pending_.size()); }
    // The window of an LV_USER entry, or null.
    TViewer* EntryWindow(int index) const;

    // The end once the display has gone, when the event loop no longer runs
    // and no widget may be touched: every view is asked to stop and waited
    // for, then the broker, all within `limitMs`. Touches no widget.
    void EndWithoutDisplay(uint32_t limitMs);

    // ViewerHost.
    void UserConnected(const QString& address, TViewer* window) override;
    void SaveUsers() override;
    void UserDisconnected(const QString& address) override;
    void UserControlChanged(const QString& address, bool holds) override;
    void CallEnded(TViewer* window, bool connected, const QString& status) override;
    void ConnectionLost(TViewer* window) override;
    void ClearMembers() override;
    void AddPendingClose(TViewer* window) override;
    void CallAgain(const QString& address, const std::string& password,
                   bool byConnectButton) override;
    QWidget* HostWindow() override { return this; }
    TVirtualKeyBoard& KeyBoard() override { return keyBoard_; }
    void ShowPointerPicture(const QImage& picture) override;

  signals:
    // Closing has ended: every remote-screen window is gone and the broker
    // was asked to exit. The program ends on it.
    void Finished(int exitCode);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void BuildControls();
    void BuildMenus();
    void LoadUsers();
    void AddEntryItem(int index);
    void ShowEntry(int index);
    int SelectedEntry() const;
    void SelectionChanged();
    void Disconnect();
    void DeleteUser();
    void MiniTick();
    void UpdateMiniature(TViewer* window);
    void UpdateMembers(TViewer* window);
    void ConnectControls(bool enabled);
    void EnsureMiniTimer();
    void DestroyWindow(TViewer* window);
    void ShutdownTick();
    void BrokerStopped(bool brokerGone);

    const MainFormSettings settings_;
    ViewerUsers users_;
    TVirtualKeyBoard keyBoard_;
    std::vector<QPointer<TViewer>> entryWindows_;  // the window of each LV_USER entry
    std::vector<TViewer*> windows_;                // every window not yet destroyed
    std::deque<TViewer*> pending_;                 // closed, waiting to be destroyed
    QSet<TViewer*> lost_;                          // windows whose connection was lost
    // The password the user gave for an address, sent with its next calls;
    // in memory only (never in "ZTVL.INI"), overwritten when the form goes.
    std::map<QString, std::string> passwords_;
    const TViewer* miniatureOf_ = nullptr;  // the window the miniature shows
    uint64_t miniatureDrawn_ = 0;           // its blocks and drags at that time
    bool shuttingDown_ = false;
    bool finished_ = false;
    std::thread brokerStopper_;
    QIcon stateIcons_[4];

    QLineEdit* address_ = nullptr;       // E_IP
    QPushButton* connect_ = nullptr;     // SB_CONNECT
    QLabel* logo_ = nullptr;             // IMG_LOGO
    QLabel* miniature_ = nullptr;        // IMG_MINISCR
    QCheckBox* viewScreen_ = nullptr;    // CHK_VIEWSCR
    QTreeWidget* userList_ = nullptr;    // LV_USER
    QPushButton* disconnect_ = nullptr;  // E_DISCONNECT
    QPushButton* deleteUser_ = nullptr;  // BTN_DELETEUSER
    QTreeWidget* members_ = nullptr;     // LV_MEMBER
    QStatusBar* status_ = nullptr;       // SB
    QTimer* miniTimer_ = nullptr;        // TM_MINI
    QTimer* shutdownTimer_ = nullptr;
    QLabel* pointer_ = nullptr;  // IMG_POINTER
};

}  // namespace velmora
