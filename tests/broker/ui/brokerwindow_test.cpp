// The broker's window driven as a person uses it, on the private X server
// with a tray host: a real broker (engine and instance manager) in this
// process, shown, with real applications (this process, through the
// client-interface library) connected through it to real server engines
// that echo. What the program does after the window closed for good (stop
// the manager and the engine) the tests do themselves.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "broker/brokerservice.h"
#include "broker/ui/lampshape.h"
#include "broker/ui/tdlgabout.h"
#include "broker/ui/tmainform.h"
#include "clientif/ztclientif.h"
#include "support/brokerfixture.h"
#include "support/echo_server.h"
#include "support/named_mutexes.h"
#include "support/tempfolder.h"
#include "support/windows/windowtest.h"
#include "transport/ztpacket.h"
#include "transport/ztudp.h"

namespace velmora::test {
namespace {

using windowtest::Control;
using windowtest::XServer;

constexpr int kBound = 20000;  // a generous limit on every wait, never a figure

QString Cell(const QAbstractItemView* view, int row, int column) {
    return view->model()->index(row, column).data().toString();
}

QString Header(const QAbstractItemView* view, int column) {
    return view->model()->headerData(column, Qt::Horizontal).toString();
}

int Rows(const QAbstractItemView* view) {
    return view->model()->rowCount();
}

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// "???-" and a number, spelt so that no trigraph warning is raised.
QString Unnamed(int value) {
    return QStringLiteral("?\?\?-") + QString::number(value);
}

// The widget as the X server shows it once its last changes are painted.
std::string SaveScreenshot(QWidget* widget, const std::string& name) {
    widget->repaint();
    return windowtest::SaveScreenshot(widget, name);
}

// Answers the next modal box when it shows (its event loop runs the timer):
// `act` gets it and closes it.
void WhenModalShows(std::function<void(QWidget*)> act) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        act(modal);
    });
    timer->start();
}

class BrokerWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        runtimeDir_ = MakeTempDir("velmora-brokerwindow-");
        ASSERT_FALSE(runtimeDir_.empty());
        setenv("ZTVL_ROOT", runtimeDir_.c_str(), 1);
        static int serial = 0;
        name_ = "bw" + std::to_string(getpid()) + "_" + std::to_string(++serial);
        ZtifResetForTesting();
        service_ = std::make_unique<BrokerService>(name_, true, ShortSettings());
        ASSERT_EQ(service_->Start(), ZTCLIENT::kStarted) << service_->StartError();
    }

    void TearDown() override {
        for (ZTIF_CONNECTION* c : applications_) (void)ZtifDisconnect(c);
        form_.reset();
        if (service_) service_->Stop();
        service_.reset();
        ZtifResetForTesting();
        servers_.clear();
        BrokerLock::RemoveSharedObjects(name_);
        RemoveNamedMutexes(name_);
        RemoveTree(runtimeDir_);
        unsetenv("ZTVL_ROOT");
    }

    void MakeWindow() {
        form_ = std::make_unique<TMainForm>(*service_);
        closed_ = std::make_unique<QSignalSpy>(form_.get(), &TMainForm::closed);
    }

    // Opens the window from its tray icon's menu.
    void Open() {
        Control<QAction>(form_.get(), "MI_OPEN")->trigger();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    }

    ZTIF_CONNECTION* Application() {
        if (servers_.empty()) {
            servers_.push_back(std::make_unique<EchoServer>());
            EXPECT_TRUE(servers_.back()->Start());
        }
        ZTIF_CONNECTION* c =
            ZtifConnect(name_.c_str(), "127.0.0.1", servers_[0]->Port(), 4, 1, 10000);
        EXPECT_NE(c, nullptr) << ZtifLastErrorText();
        if (c != nullptr) applications_.push_back(c);
        return c;
    }

    static bool Echo(ZTIF_CONNECTION* c, int32_t size) {
        std::vector<uint8_t> message(static_cast<size_t>(size), 0x5A), echo(message.size());
        return ZtifSend(c, message.data(), size, 0, 10000) == size &&
               ZtifReceive(c, echo.data(), size, 10000) == size && echo == message;
    }

    void Forget(ZTIF_CONNECTION* c) {
        (void)ZtifDisconnect(c);
        applications_.erase(std::find(applications_.begin(), applications_.end(), c));
    }

    QString Label(const char* name) { return Control<QLabel>(form_.get(), name)->text(); }
    QTreeView* View(const char* name) { return Control<QTreeView>(form_.get(), name); }

    std::string LogFile() const { return ReadText(runtimeDir_ + "/ZTBRK.LOG"); }

    // A datagram for a slot that is not connected, as a confused peer sends.
    void SendUnknownPacket() {
        ZTPACKET packet{};
        packet.framePackets = 1;
        packet.connectionKey = 321;
        SocketHandle socket(OpenUdpSocket(LoopbackAddressRaw(), 0));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = LoopbackAddressRaw();
        to.sin_port = service_->Engine().DataPortRaw();
        ASSERT_EQ(sendto(socket.Get(), &packet, sizeof(packet), 0,
                         reinterpret_cast<const sockaddr*>(&to), sizeof(to)),
                  static_cast<ssize_t>(sizeof(packet)));
    }

    std::string runtimeDir_;
    std::string name_;
    std::unique_ptr<BrokerService> service_;
    std::unique_ptr<TMainForm> form_;
    std::unique_ptr<QSignalSpy> closed_;
    std::vector<std::unique_ptr<EchoServer>> servers_;
    std::vector<ZTIF_CONNECTION*> applications_;
};

TEST_F(BrokerWindow, StartsBehindItsTrayIconAndOpensAsDesigned) {
    MakeWindow();
    auto* tray = Control<QSystemTrayIcon>(form_.get(), "TRAY");
    ASSERT_NE(tray, nullptr);
    EXPECT_TRUE(tray->isVisible());
    EXPECT_FALSE(form_->isVisible());
    EXPECT_EQ(tray->toolTip(), QStringLiteral("ZT Broker 1.0beta2"));
    const QString named =
        QStringLiteral("ZT Broker 1.0beta2\nName:") + QString::fromStdString(name_);
    EXPECT_TRUE(QTest::qWaitFor([&] { return tray->toolTip() == named; }, kBound));

    QStringList menu;
    for (QAction* a : Control<QMenu>(form_.get(), "POP")->actions())
        menu << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(menu, (QStringList{"열기(&O)", "-", "About ZT Broker...", "-", "종료(&X)"}));

    Open();
    EXPECT_FALSE(tray->isVisible()) << "an open window has no icon";
    EXPECT_EQ(form_->windowTitle(), QStringLiteral("ZT Broker"));
    EXPECT_EQ(form_->size(), QSize(814, 498));
    auto* pages = Control<QTabWidget>(form_.get(), "PCMAIN");
    ASSERT_NE(pages, nullptr);
    EXPECT_EQ(pages->tabPosition(), QTabWidget::South);
    ASSERT_EQ(pages->count(), 3);
    EXPECT_EQ(pages->tabText(0), QStringLiteral("Connections "));
    EXPECT_EQ(pages->tabText(1), QStringLiteral("Connections Detail "));
    EXPECT_EQ(pages->tabText(2), QStringLiteral("Critical Logs "));

    struct Button {
        const char* name;
        const char* caption;
    };
    for (const Button& b : {Button{"BitBtn1", "Service Exit"}, Button{"BitBtn2", "About..."},
                            Button{"BB_EXIT", "   Minimaize"}, Button{"BitBtn3", "Refresh(&U)"},
                            Button{"BitBtn4", "Clear"}, Button{"BitBtn5", "Clear"}}) {
        auto* button = Control<QPushButton>(form_.get(), b.name);
        ASSERT_NE(button, nullptr) << b.name;
        EXPECT_EQ(button->text(), QString::fromUtf8(b.caption)) << b.name;
        EXPECT_FALSE(button->icon().isNull()) << b.name << " has its glyph";
    }
    EXPECT_EQ(Control<QCheckBox>(form_.get(), "CHK_AUTO")->text(), QStringLiteral("AutoUpdate"));
    EXPECT_EQ(Control<QToolButton>(form_.get(), "SB_CLEAR")->text(), QStringLiteral("R"));
    for (const char* edit :
         {"E_BROKERNAME", "E_TOTALRCVPACKET", "E_RCVCPS", "E_SENDSDBY", "E_SENDCPS"})
        EXPECT_TRUE(Control<QLineEdit>(form_.get(), edit)->isReadOnly()) << edit;
    for (const char* lamp : {"SP_BUSY", "SP_RESEND", "SP_SEND", "SP_RECV", "SP_SNG"})
        EXPECT_NE(Control<LampShape>(form_.get(), lamp), nullptr) << lamp;
    for (const char* count : {"L_BUSYCOUNT", "L_RESENDCOUNT", "L_UNKNOWNCOUNT"})
        EXPECT_EQ(Label(count), QStringLiteral("000")) << count;

    struct Columns {
        const char* view;
        std::vector<std::pair<const char*, int>> columns;
    };
    const Columns lists[] = {
        {"LV_INSTANCE",
         {{"Instance ID", 78},
          {"Recv(cps)", 70},
          {"Send(cps)", 70},
          {"RecvTotal(Bytes)", 80},
          {"SendTotal(Bytes)", 80},
          {"StandbyRecvPacket", 84},
          {"StandbySendPacket", 84},
          {"ACKS", 40},
          {"ACKS(s)", 55},
          {"CurntPacketID", 100},
          {"PingTime", 60}}},
        {"LV_DETAIL",
         {{"No", 40},
          {"Status", 70},
          {"ErrorCode", 70},
          {"AppId", 80},
          {"ServerName", 80},
          {"ConnectUserId", 84},
          {"Last Recv", 90},
          {"Last Send", 73},
          {"Last App Send", 90}}},
        {"LV_LOG", {{"Date/Time", 130}, {"Events", 700}}},
        {"LV_CRI", {{"Date/Time", 130}, {"Events", 700}}},
    };
    for (const Columns& list : lists) {
        QTreeView* view = View(list.view);
        ASSERT_NE(view, nullptr) << list.view;
        EXPECT_EQ(view->editTriggers(), QAbstractItemView::NoEditTriggers) << list.view;
        EXPECT_EQ(view->selectionBehavior(), QAbstractItemView::SelectRows) << list.view;
        ASSERT_EQ(view->model()->columnCount(), static_cast<int>(list.columns.size()));
        for (size_t c = 0; c < list.columns.size(); ++c) {
            const int column = static_cast<int>(c);
            EXPECT_EQ(Header(view, column), QString::fromLatin1(list.columns[c].first));
            EXPECT_EQ(view->columnWidth(column), list.columns[c].second)
                << list.view << " " << list.columns[c].first;
        }
    }
    // The start-up lines of the engine are in the event log.
    QTreeView* events = View("LV_LOG");
    EXPECT_TRUE(QTest::qWaitFor([&] { return Rows(events) >= 2; }, kBound));
    EXPECT_EQ(Cell(events, 0, 1), QStringLiteral("ZTBROKER:서비스를 시작 했습니다."));

    // The first showing filled all 500 slots of the detail list.
    QTreeView* detail = View("LV_DETAIL");
    ASSERT_EQ(Rows(detail), 500);
    EXPECT_EQ(Cell(detail, 0, 0), QStringLiteral("1"));
    EXPECT_EQ(Cell(detail, 499, 0), QStringLiteral("500"));
    EXPECT_EQ(detail->model()->index(7, 0).data(Qt::UserRole).toInt(), kImageUnknown);
    EXPECT_FALSE(detail->model()->index(7, 0).data(Qt::DecorationRole).isNull());

    auto* brokerName = Control<QLineEdit>(form_.get(), "E_BROKERNAME");
    EXPECT_TRUE(QTest::qWaitFor([&] { return brokerName->text() == QString::fromStdString(name_); },
                                kBound));
    EXPECT_FALSE(SaveScreenshot(form_.get(), "broker_window_connections").empty());

    QTest::mouseClick(Control<QPushButton>(form_.get(), "BB_EXIT"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form_->isVisible(); }, kBound));
    EXPECT_TRUE(form_->InTray());
    EXPECT_TRUE(tray->isVisible());
    EXPECT_EQ(tray->toolTip(),
              QStringLiteral("ZT Broker 1.0\nName:") + QString::fromStdString(name_));
    EXPECT_EQ(closed_->count(), 0);
}

// The window manager's close (Alt+F4 in openbox) puts the window back behind
// its icon; the broker goes on.
TEST_F(BrokerWindow, TheCloseBoxHidesTheWindowInTheTray) {
    MakeWindow();
    Open();
    const std::string id = std::to_string(form_->winId());
    ASSERT_EQ(XServer().Run({"xdotool", "windowactivate", "--sync", id, "key", "alt+F4"}), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form_->isVisible() && form_->InTray(); }, kBound));
    EXPECT_TRUE(Control<QSystemTrayIcon>(form_.get(), "TRAY")->isVisible());
    EXPECT_EQ(closed_->count(), 0);
    EXPECT_TRUE(service_->UiFlag());
}

// Without a tray host the window shows at start, and minimising (its button
// or its close box) leaves it on the task bar instead.
TEST_F(BrokerWindow, WithoutATrayTheWindowShowsAtStartAndMinimises) {
    XServer().StopTrayHost();
    MakeWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    EXPECT_FALSE(form_->InTray());
    QTest::mouseClick(Control<QPushButton>(form_.get(), "BB_EXIT"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return form_->isMinimized(); }, kBound));
    EXPECT_EQ(closed_->count(), 0);
}

TEST_F(BrokerWindow, EventLinesGoOnTopCriticalOnesAlsoToTheirListAndFile) {
    MakeWindow();
    Open();
    QTreeView* events = View("LV_LOG");
    QTreeView* critical = View("LV_CRI");
    ZTCLIENT& engine = service_->Engine();
    for (int i = 1; i <= 1001; ++i) engine.Logf(false, "event %d", i);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Cell(events, 0, 1) == "event 1001"; }, kBound));
    EXPECT_EQ(Rows(events), 1000);
    EXPECT_EQ(Cell(events, 999, 1), QStringLiteral("event 2")) << "the oldest was pushed out";

    engine.Log("MANAGER:연결자 5 (이)가 연결이 끊어졌습니다.", true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Rows(critical) == 1; }, kBound));
    EXPECT_EQ(Cell(critical, 0, 1), QStringLiteral("MANAGER:연결자 5 (이)가 연결이 끊어졌습니다."));
    EXPECT_EQ(Cell(events, 0, 1), Cell(critical, 0, 1));
    const std::string line =
        Cell(critical, 0, 0).toStdString() + "MANAGER:연결자 5 (이)가 연결이 끊어졌습니다.\r\n";
    EXPECT_EQ(LogFile(), line);

    QTest::mouseClick(Control<QPushButton>(form_.get(), "BitBtn4"), Qt::LeftButton);
    EXPECT_EQ(Rows(events), 0);
    EXPECT_EQ(Rows(critical), 1) << "the critical list keeps its own rows";
    for (int i = 2; i <= 1002; ++i) engine.Logf(true, "critical %d", i);
    // A line of any length and bytes, as a misbehaving peer might cause.
    engine.LogChannel().Write(1, std::string(100000, 'x') + "\r\n\xFF\xFE end");
    EXPECT_TRUE(QTest::qWaitFor([&] { return Cell(critical, 0, 1).endsWith("\u2026"); }, kBound));
    EXPECT_EQ(Rows(critical), 1000);
    EXPECT_EQ(Cell(critical, 1, 1), QStringLiteral("critical 1002"));
    EXPECT_EQ(Rows(events), 1000) << "the cleared list fills up to its own limit";
    const QString longRow = Cell(critical, 0, 1);
    EXPECT_FALSE(longRow.contains(QLatin1Char('\n')));
    EXPECT_LE(longRow.size(), 1025);

    // Each critical line is one line of the file.
    const std::string file = LogFile();
    EXPECT_EQ(Occurrences(file, "\r\n"), 1003u);
    EXPECT_EQ(file.find('\n'), file.find("\r\n") + 1) << "no line break inside a line";

    Control<QTabWidget>(form_.get(), "PCMAIN")->setCurrentIndex(2);
    EXPECT_FALSE(SaveScreenshot(form_.get(), "broker_window_critical_logs").empty());
}

// A ZTBRK.LOG that cannot be written (here a folder of that name) costs the
// file its lines; the lists still get them and the broker goes on.
TEST_F(BrokerWindow, ALogFileThatCannotBeWrittenCostsOnlyTheFile) {
    std::filesystem::create_directory(runtimeDir_ + "/ZTBRK.LOG");
    MakeWindow();
    Open();
    service_->Engine().Log("ZTBROKER:서버에 로그온 하지 못했습니다. 응답이 없습니다.", true);
    QTreeView* critical = View("LV_CRI");
    EXPECT_TRUE(QTest::qWaitFor([&] { return Rows(critical) == 1; }, kBound));
    EXPECT_EQ(Cell(critical, 0, 1),
              QStringLiteral("ZTBROKER:서버에 로그온 하지 못했습니다. 응답이 없습니다."));
    ZTIF_CONNECTION* a = Application();
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(Echo(a, 5000));
    EXPECT_TRUE(std::filesystem::is_directory(runtimeDir_ + "/ZTBRK.LOG"));
}

TEST_F(BrokerWindow, InstanceRowsFollowTheConnectionsWithSlashFirstAndColonAfter) {
    MakeWindow();
    Open();
    auto* instances = Control<QTreeWidget>(form_.get(), "LV_INSTANCE");
    QStringList captionsAtInsertion;
    QObject::connect(instances->model(), &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int first, int last) {
                         for (int r = first; r <= last; ++r)
                             captionsAtInsertion << Cell(instances, r, 0);
                     });
    ZTIF_CONNECTION* a = Application();
    ASSERT_NE(a, nullptr);
    const QString port = QString::number(servers_[0]->Port());
    const QString slash = QString::number(a->connectionKey) + "(127.0.0.1/" + port + ")";
    const QString colon = QString::number(a->connectionKey) + "(127.0.0.1:" + port + ")";
    EXPECT_TRUE(QTest::qWaitFor([&] { return Rows(instances) == 1; }, kBound));
    EXPECT_EQ(captionsAtInsertion, QStringList{slash});
    EXPECT_TRUE(QTest::qWaitFor([&] { return Cell(instances, 0, 0) == colon; }, kBound));
    EXPECT_EQ(Label("L_IC"), QStringLiteral("1"));

    ZTIF_CONNECTION* b = Application();
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Label("L_IC") == "2"; }, kBound));
    ASSERT_TRUE(Echo(a, 50000));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return Cell(instances, 0, 3).toLongLong() >= 50000; }, kBound))
        << "RecvTotal(Bytes) counts what the server sent";
    EXPECT_GE(Cell(instances, 0, 4).toLongLong(), 50000) << "SendTotal(Bytes)";
    EXPECT_TRUE(Cell(instances, 0, 1).endsWith("Kb"));
    EXPECT_EQ(Control<QLineEdit>(form_.get(), "E_RCVCPS")->text().right(2), QStringLiteral("Kb"));
    EXPECT_FALSE(SaveScreenshot(form_.get(), "broker_window_connections_rows").empty());

    Forget(a);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Label("L_IC") == "1"; }, kBound));
    ASSERT_EQ(Rows(instances), 1);
    EXPECT_TRUE(Cell(instances, 0, 0).startsWith(QString::number(b->connectionKey) + "("));
}

TEST_F(BrokerWindow, TheDetailPageNamesEverySlotsStateAndCountsThem) {
    MakeWindow();
    Open();
    ZTIF_CONNECTION* a = Application();
    ASSERT_NE(a, nullptr);
    SetSlotState(service_->Engine().Slot(499), nsCreating);   // a state without a name
    service_->Engine().Slot(498).errorCode = nleSetUpFailed;  // an error without a name

    auto* pages = Control<QTabWidget>(form_.get(), "PCMAIN");
    QTest::mouseClick(pages->tabBar(), Qt::LeftButton, {}, pages->tabBar()->tabRect(1).center());
    ASSERT_EQ(pages->currentIndex(), 1);
    QTreeView* detail = View("LV_DETAIL");
    auto* refresh = Control<QPushButton>(form_.get(), "BitBtn3");
    QTest::mouseClick(refresh, Qt::LeftButton);
    EXPECT_EQ(Cell(detail, 499, 1), Unnamed(7));
    EXPECT_EQ(detail->model()->index(499, 0).data(Qt::UserRole).toInt(), kImageUnknown);
    EXPECT_EQ(Cell(detail, 498, 1), QStringLiteral("nsNotUse"));
    EXPECT_EQ(Cell(detail, 498, 2), Unnamed(-18));
    const int row = a->slotIndex;
    EXPECT_EQ(Cell(detail, row, 1), QStringLiteral("nsConnected"));
    EXPECT_EQ(detail->model()->index(row, 0).data(Qt::UserRole).toInt(), kImageConnected);
    EXPECT_EQ(Cell(detail, row, 4), "127.0.0.1:" + QString::number(servers_[0]->Port()));
    EXPECT_EQ(Cell(detail, row, 5), QStringLiteral("4"));
    EXPECT_EQ(Label("LL1"), QStringLiteral("1"));
    EXPECT_EQ(Label("LL2"), QStringLiteral("498"));
    EXPECT_EQ(Label("LL3"), QStringLiteral("1"));

    auto* automatic = Control<QCheckBox>(form_.get(), "CHK_AUTO");
    QTest::mouseClick(automatic, Qt::LeftButton);
    ASSERT_TRUE(automatic->isChecked());
    EXPECT_FALSE(refresh->isEnabled());
    SetSlotState(service_->Engine().Slot(497), nsBrokerExit);  // not slot 0: no exit
    EXPECT_TRUE(QTest::qWaitFor([&] { return Cell(detail, 497, 1) == Unnamed(8); }, kBound));
    EXPECT_TRUE(QTest::qWaitFor([&] { return Label("LL3") == "2"; }, kBound));
    EXPECT_FALSE(SaveScreenshot(form_.get(), "broker_window_connections_detail").empty());
    QTest::mouseClick(automatic, Qt::LeftButton);
    EXPECT_TRUE(refresh->isEnabled());
    for (int32_t i : {497, 499}) SetSlotState(service_->Engine().Slot(i), nsNotUse);
}

TEST_F(BrokerWindow, LampsLightForTrafficAndUnknownPacketsAndTheCountsClear) {
    MakeWindow();
    Open();
    auto* unknown = Control<LampShape>(form_.get(), "SP_SNG");
    auto* send = Control<LampShape>(form_.get(), "SP_SEND");
    auto* receive = Control<LampShape>(form_.get(), "SP_RECV");
    QSignalSpy unknownSpy(unknown, &LampShape::colourChanged);
    QSignalSpy sendSpy(send, &LampShape::colourChanged);
    QSignalSpy receiveSpy(receive, &LampShape::colourChanged);
    auto* lampTimer = form_->findChild<QTimer*>("TM_STATUS");
    ASSERT_NE(lampTimer, nullptr);
    EXPECT_FALSE(lampTimer->isActive()) << "no lamp lit: no timer";

    SendUnknownPacket();
    EXPECT_TRUE(QTest::qWaitFor([&] { return Label("L_UNKNOWNCOUNT") == "001"; }, kBound));
    ASSERT_GE(unknownSpy.count(), 1);
    EXPECT_EQ(unknownSpy.at(0).at(0).value<QColor>(), unknown->LitColour());
    EXPECT_EQ(unknown->LitColour(), QColor(220, 30, 30)) << "red";
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !unknown->IsLit() && !lampTimer->isActive(); }, kBound))
        << "dark again, and the timer stopped";

    ZTIF_CONNECTION* a = Application();
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(Echo(a, 20000));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return sendSpy.count() >= 1 && receiveSpy.count() >= 1; }, kBound));
    EXPECT_EQ(sendSpy.at(0).at(0).value<QColor>(), QColor(240, 210, 20)) << "yellow";
    EXPECT_EQ(receiveSpy.at(0).at(0).value<QColor>(), QColor(30, 90, 230)) << "blue";

    QTest::mouseClick(Control<QToolButton>(form_.get(), "SB_CLEAR"), Qt::LeftButton);
    EXPECT_EQ(Label("L_UNKNOWNCOUNT"), QStringLiteral("000"));
    EXPECT_EQ(service_->Lamps().CurrentCounts().unknown, 0u);

    // Behind the icon nothing lights or counts.
    QTest::mouseClick(Control<QPushButton>(form_.get(), "BB_EXIT"), Qt::LeftButton);
    const uint32_t before = service_->Engine().Statistics().unknownPackets;
    SendUnknownPacket();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return service_->Engine().Statistics().unknownPackets > before; }, kBound));
    EXPECT_EQ(service_->Lamps().CurrentCounts().unknown, 0u);
}

TEST_F(BrokerWindow, ServiceExitAsksNoKeepsTheBrokerYesEndsItsConnections) {
    MakeWindow();
    Open();
    ZTIF_CONNECTION* a = Application();
    ASSERT_NE(a, nullptr);
    QString title, text;
    bool defaultNo = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    const auto answer = [&](QMessageBox::StandardButton button) {
        WhenModalShows([&, button](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            title = box->windowTitle();
            text = box->text();
            defaultNo = box->defaultButton() == box->button(QMessageBox::No);
            icon = box->icon();
            box->button(button)->click();
        });
    };

    answer(QMessageBox::No);
    QTest::mouseClick(Control<QPushButton>(form_.get(), "BitBtn1"), Qt::LeftButton);
    EXPECT_EQ(title, QStringLiteral("알림"));
    EXPECT_EQ(text, QStringLiteral("ZT Broker 서비스를 종료하시겠습니까?"));
    EXPECT_TRUE(defaultNo);
    EXPECT_EQ(icon, QMessageBox::Information);
    EXPECT_EQ(closed_->count(), 0);
    EXPECT_TRUE(form_->isVisible());
    EXPECT_TRUE(Control<QAction>(form_.get(), "MI_EXIT")->isEnabled());
    EXPECT_TRUE(Echo(a, 3000)) << "the broker still serves";

    // "종료(&X)" from the menu asks the same.
    title.clear();
    answer(QMessageBox::Yes);
    Control<QAction>(form_.get(), "MI_EXIT")->trigger();
    EXPECT_EQ(title, QStringLiteral("알림"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return closed_->count() == 1; }, kBound));
    EXPECT_FALSE(form_->isVisible());
    EXPECT_FALSE(service_->UiFlag());
    service_->Stop();  // what the program does next
    EXPECT_TRUE(QTest::qWaitFor([&] { return ZtifPeek(a) < 0; }, kBound))
        << "the application sees its connection end";
    EXPECT_LT(ZtifSend(a, "x", 1, 0, 100), 0);
}

// An application's ZtifStopBroker (or a signal) closes the window without a
// question, also while the question or the About box is open.
TEST_F(BrokerWindow, AnExitRequestClosesTheWindowWithoutAQuestion) {
    struct Case {
        const char* what;
        const char* button;  // what is open when the request comes
    };
    const Case cases[] = {{"window in the tray", nullptr},
                          {"question open", "BitBtn1"},
                          {"About box open", "BitBtn2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.button != nullptr) {
            // A fresh broker for each case after the first.
            TearDown();
            SetUp();
        }
        MakeWindow();
        ZTIF_CONNECTION* a = Application();
        ASSERT_NE(a, nullptr);
        std::thread stopper;
        if (c.button == nullptr) {
            stopper = std::thread([this] { ZtifStopBroker(name_.c_str()); });
        } else {
            Open();
            WhenModalShows([&](QWidget*) {
                stopper = std::thread([this] { ZtifStopBroker(name_.c_str()); });
            });
            QTest::mouseClick(Control<QPushButton>(form_.get(), c.button), Qt::LeftButton);
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return closed_->count() == 1; }, kBound));
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        service_->Stop();  // what the program does next: the list goes, the stopper returns
        ASSERT_TRUE(stopper.joinable());
        stopper.join();
        Forget(a);  // frees the handle; the broker has gone
    }
}

TEST_F(BrokerWindow, TheAboutBoxShowsTheBuildAndTheHistory) {
    MakeWindow();  // behind its icon: the box comes from the tray menu
    QString title, lastBuild, history;
    QSize size;
    bool menuEnabled = true;
    WhenModalShows([&](QWidget* modal) {
        auto* about = qobject_cast<TDLGABOUT*>(modal);
        ASSERT_NE(about, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(about));
        title = about->windowTitle();
        size = about->size();
        lastBuild = Control<QLabel>(about, "LB_LAST")->text();
        history = Control<QPlainTextEdit>(about, "MM_HISTORY")->toPlainText();
        menuEnabled = Control<QAction>(form_.get(), "MI_ABOUT")->isEnabled();
        EXPECT_TRUE(Control<QPlainTextEdit>(about, "MM_HISTORY")->isReadOnly());
        EXPECT_FALSE(SaveScreenshot(about, "broker_window_about").empty());
        QTest::mouseClick(Control<QPushButton>(about, "BTN_CLOSE"), Qt::LeftButton);
    });
    Control<QAction>(form_.get(), "MI_ABOUT")->trigger();
    EXPECT_EQ(title, QStringLiteral("About ZT Broker ?"));
    EXPECT_EQ(size, QSize(424, 441));
    EXPECT_EQ(lastBuild, QStringLiteral("2003.07.24"));
    EXPECT_EQ(history, QStringLiteral(
                           "2003.04.14  시스템 종료시 종료확인 메시지 안나오도록 함.\n"
                           "2003.07.17  Unknown Packet 메시지 변경.\n"
                           "2003.07.19  서버 및 응용프로그램쪽의 수명 관리자에 시간함수 버그해결(\n"
                           "연결 후 데이터를 송수신하지 않으면 끊어지는 현상).\n"
                           "2003.07.22  LOG일짜 수정함.\n"
                           "2003.07.24  한개의 브로커에서 복수의 서버에 접근하도록 바꿈.\n"
                           "2003.07.30  CLIENT IF에 연결 상태정보 추가함."));
    EXPECT_FALSE(menuEnabled) << "the menu items wait while the box is open";
    EXPECT_TRUE(Control<QAction>(form_.get(), "MI_ABOUT")->isEnabled());
    EXPECT_EQ(closed_->count(), 0);
}

// Thousands of status lines a second from the engine's threads: the window
// keeps handling its events and takes the lines in batches; both lists stay
// capped and every critical line that was taken reaches the file.
TEST_F(BrokerWindow, AFloodOfStatusLinesKeepsTheWindowResponsiveAndTheListsCapped) {
    MakeWindow();
    Open();
    QTreeView* events = View("LV_LOG");
    QTreeView* critical = View("LV_CRI");
    int batches = 0;
    QObject::connect(events->model(), &QAbstractItemModel::rowsInserted, [&] { ++batches; });
    int heartbeats = 0;
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { ++heartbeats; });
    heartbeat.start(10);

    std::atomic<bool> stop{false};
    std::atomic<int> written{0}, criticalWritten{0};
    std::thread flood([&] {
        ZTCLIENT& engine = service_->Engine();
        for (int i = 0; !stop.load(); ++i) {
            const bool isCritical = i % 3 == 0;
            engine.Logf(isCritical, "flood %d", i);
            written.store(i + 1);
            if (isCritical) criticalWritten.fetch_add(1);
        }
    });
    // The window goes on with its own events while the lines pour in.
    EXPECT_TRUE(QTest::qWaitFor([&] { return heartbeats >= 20 && batches >= 5; }, kBound));
    stop.store(true);
    flood.join();
    const QString last = "flood " + QString::number(written.load() - 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Cell(events, 0, 1) == last; }, kBound));
    EXPECT_EQ(Rows(events), 1000);
    EXPECT_EQ(Rows(critical), 1000);
    EXPECT_GT(written.load(), 3000);
    EXPECT_LT(batches, written.load() / 10) << "lines are taken in batches";

    const size_t lines = Occurrences(LogFile(), "flood ");
    const auto wrote = static_cast<size_t>(criticalWritten.load());
    EXPECT_LE(lines, wrote);
    EXPECT_GE(lines + service_->Log().Dropped(), wrote) << "only a stuck window drops lines";
}

}  // namespace
}  // namespace velmora::test
