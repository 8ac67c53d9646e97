// The broker's window "ZT Broker" (814 x 498) and its tray icon, for a
// broker started with "SHOW". A picture strip on the left; the pages
// "Connections " (broker figures, LV_INSTANCE, the event log LV_LOG),
// "Connections Detail " (LV_DETAIL, the state of all 500 slots) and
// "Critical Logs " (LV_CRI) with their tabs at the bottom; the five status
// lamps and three counts below.
//
// The window only shows what the broker service's parts hand it: status
// lines through the log writer (drained here when lines wait), the lamps
// (stepped by TM_STATUS every 5 ms, and only while a lamp is lit), the
// figures and rows that the statistics thread reads every 500 ms. The
// engine's threads never wait for this window.
//
// At start the window is hidden behind its tray icon; where no tray exists
// it is shown instead and its minimise button and close box minimise it.
// Its close box hides it in the tray. The broker ends through "Service Exit"
// or "종료(&X)" after a question, or without one when an application (or a
// signal) asks the broker to exit: then the window closes for good and says
// so with closed(), on which the program stops the broker.
#pragma once

#include <QWidget>
#include <array>
#include <memory>

#include "broker/brokerlamps.h"
#include "broker/tinstanceinfotr.h"

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMessageBox;
class QPushButton;
class QSocketNotifier;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;
class QTreeView;
class QTreeWidget;

namespace velmora {

class BrokerService;
class LampShape;
class LogListModel;
class TDLGABOUT;

class TMainForm : public QWidget {
    Q_OBJECT

  public:
    static constexpr char kVersion[] = "1.0beta2";
    static constexpr int kTipLimit = 128;

    // The service has started and is shown.
    explicit TMainForm(BrokerService& service, QWidget* parent = nullptr);
    ~TMainForm() override;

    bool InTray() const { return inTray_; }

  signals:
    // The window closed for good: the program stops the broker.
    void closed();

  public slots:
    void OpenFromTray();    // "열기(&O)", the tray icon's click
    void MinimizeToTray();  // BB_EXIT
    void ShowAbout();       // "About ZT Broker...", BitBtn2
    void AskToExit();       // "종료(&X)", BitBtn1
    void RefreshDetail();   // BitBtn3
    void CloseWithoutAsking();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    QWidget* BuildConnectionsPage();
    QWidget* BuildDetailPage();
    QWidget* BuildCriticalPage();
    QWidget* BuildLampBar();
    void BuildMenuAndTray();

    void DrainLog();
    void ApplySnapshot(std::shared_ptr<const BrokerSnapshot> snapshot);
    void Apply(const BrokerSnapshot& snapshot);
    void ApplyInstances(const std::vector<InstanceRow>& rows);
    void ApplyDetail(const DetailList& detail);
    void FillDetail();
    void StepLamps();
    void WakeLamps();
    void UpdateLampsActive();
    void UpdateDetailWanted();
    void OnStartTimer();
    void SetMenuEnabled(bool enabled);
    void SetTrayTip(const QString& tip);
    void FinishClose();
    void Release();

    BrokerService& service_;
    std::unique_ptr<TInstanceInfoTr> statistics_;
    std::shared_ptr<const BrokerSnapshot> latest_;

    QTabWidget* pages_ = nullptr;
    QWidget* detailPage_ = nullptr;
    QLineEdit* brokerName_ = nullptr;
    QLineEdit* receiveQueued_ = nullptr;
    QLineEdit* receiveCps_ = nullptr;
    QLineEdit* sendStandby_ = nullptr;
    QLineEdit* sendCps_ = nullptr;
    QTreeWidget* instances_ = nullptr;
    QLabel* instanceCount_ = nullptr;
    QLabel* cacheHits_ = nullptr;
    QLabel* freeCaches_ = nullptr;
    QTreeView* eventLog_ = nullptr;
    QTreeView* criticalLog_ = nullptr;
    LogListModel* eventModel_ = nullptr;
    LogListModel* criticalModel_ = nullptr;
    QTreeWidget* detail_ = nullptr;
    QCheckBox* autoUpdate_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QLabel* connectedCount_ = nullptr;
    QLabel* notUsedCount_ = nullptr;
    QLabel* otherCount_ = nullptr;
    std::array<LampShape*, BrokerLamps::kLamps> lamps_{};
    QLabel* busyCount_ = nullptr;
    QLabel* resendCount_ = nullptr;
    QLabel* unknownCount_ = nullptr;
    std::array<QIcon, 3> images_;

    QMenu* pop_ = nullptr;
    std::array<QAction*, 3> menuItems_{};
    QSystemTrayIcon* tray_ = nullptr;
    TDLGABOUT* about_ = nullptr;
    QMessageBox* exitQuestion_ = nullptr;
    QTimer* startTimer_ = nullptr;  // TM
    QTimer* lampTimer_ = nullptr;   // TM_STATUS
    QSocketNotifier* lampWake_ = nullptr;

    bool inTray_ = false;
    bool askBeforeExit_ = false;
    bool tipUpdated_ = false;
    bool closing_ = false;   // a close nobody is asked about
    bool finished_ = false;  // closed for good
    bool detailFilled_ = false;
};

}  // namespace velmora
