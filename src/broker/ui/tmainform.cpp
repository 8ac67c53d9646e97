/*
 * Builds and runs the broker's main window: three tab pages, a lamp bar, a tray icon with its
 * menu, and an About box. Other threads reach the window only through queued calls: the log
 * writer's notify queues DrainLog, the statistics thread's publish queues ApplySnapshot, and the
 * exit handler queues CloseWithoutAsking. The lamps are stepped by a timer that a notifier on the
 * lamps' descriptor wakes. Closing goes through closeEvent or CloseWithoutAsking into FinishClose.
 * Its Release detaches every hook and stops the statistics thread, and the finished_ flag makes
 * that teardown run once.
 */
#include "broker/ui/tmainform.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "broker/brokerservice.h"
#include "broker/ui/brokerpictures.h"
#include "broker/ui/lampshape.h"
#include "broker/ui/loglistmodel.h"
#include "broker/ui/tdlgabout.h"

namespace velmora {
namespace {

// Delay before OnStartTimer, which completes the tray tip and starts the statistics thread.
constexpr int kStartTimerMs = 400;
// Both roles are Qt::UserRole, but they are set on items of different lists, so they never meet.
constexpr int kConnectionRole = Qt::UserRole;  // LV_INSTANCE: the row's connection
constexpr int kImageRole = Qt::UserRole;       // LV_DETAIL: the row's image index

struct Column {
    const char* caption;
    int width;
};

// Captions and pixel widths for LV_INSTANCE. ApplyInstances reads cells 0 to kInstanceColumns-1 of
// each row, one per entry here.
constexpr Column kInstanceColumnsOf[kInstanceColumns] = {
    {"Instance ID", 78},       {"Recv(cps)", 70},
    {"Send(cps)", 70},         {"RecvTotal(Bytes)", 80},
    {"SendTotal(Bytes)", 80},  {"StandbyRecvPacket", 84},
    {"StandbySendPacket", 84}, {"ACKS", 40},
    {"ACKS(s)", 55},           {"CurntPacketID", 100},
    {"PingTime", 60},
};

// Captions and widths for LV_DETAIL. FillDetail puts the slot number in column 0 (No), and
// ApplyDetail fills the other columns.
constexpr Column kDetailColumnsOf[kDetailColumns] = {
    {"No", 40},        {"Status", 70},     {"ErrorCode", 70},
    {"AppId", 80},     {"ServerName", 80}, {"ConnectUserId", 84},
    {"Last Recv", 90}, {"Last Send", 73},  {"Last App Send", 90},
};

// Lamps in the order of the bar, with their captions, objectNames and colours.
struct LampLook {
    Lamp lamp;
    const char* name;
    const char* caption;
    QColor colour;
};

// This order is the order of the bar. BuildLampBar stores each lamp at the index of its Lamp
// value, so StepLamps' lit array maps by Lamp and not by position in the bar.
const LampLook kLampLooks[BrokerLamps::kLamps] = {
    {Lamp::kBusy, "SP_BUSY", "Busy", QColor(220, 30, 30)},
    {Lamp::kResend, "SP_RESEND", "Resend", QColor(30, 170, 60)},
    {Lamp::kSend, "SP_SEND", "Send", QColor(240, 210, 20)},
    {Lamp::kRecv, "SP_RECV", "Recv", QColor(30, 90, 230)},
    {Lamp::kUnknown, "SP_SNG", "Unknown Packet", QColor(220, 30, 30)},
};

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// A read-only report list with whole-row selection.
template <class View>
View* ReportList(const char* name, QWidget* parent) {
    auto* view = new View(parent);
    view->setObjectName(QString::fromLatin1(name));
    view->setRootIsDecorated(false);
    view->setUniformRowHeights(true);
    view->setItemsExpandable(false);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    // Without a stretched last section, every column keeps the width set for it, and the last one
    // does not take up the spare space.
    view->header()->setStretchLastSection(false);
    view->header()->setSectionsMovable(false);
    return view;
}

template <size_t N>
void SetColumns(QTreeWidget* view, const Column (&columns)[N]) {
    QStringList captions;
    for (const Column& c : columns) captions << QString::fromLatin1(c.caption);
    view->setHeaderLabels(captions);
    // Widths are set after the labels, once the columns exist.
    for (size_t i = 0; i < N; ++i) view->setColumnWidth(static_cast<int>(i), columns[i].width);
}

QLineEdit* FigureEdit(const char* name, QWidget* parent, const QColor& colour, bool bold,
                      int width) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setReadOnly(true);
    edit->setFixedWidth(width);
    QPalette p = edit->palette();
    p.setColor(QPalette::Text, colour);
    edit->setPalette(p);
    if (bold) {
        QFont f = edit->font();
        f.setBold(true);
        edit->setFont(f);
    }
    return edit;
}

QLabel* ValueLabel(const char* name, const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

QPushButton* GlyphButton(const char* name, const QString& caption, const char* picture,
                         QWidget* parent) {
    // The icon comes from the named SVG through BrokerIcon, rendered at several sizes.
    auto* button = new QPushButton(BrokerIcon(QString::fromLatin1(picture)), caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

}  // namespace

TMainForm::TMainForm(BrokerService& service, QWidget* parent) : QWidget(parent), service_(service) {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("ZT Broker"));
    setWindowIcon(BrokerIcon(QStringLiteral("broker")));
    // The window's texts are small, so the design's 814 x 498 holds them all.
    QFont small = font();
    small.setPointSize(8);
    setFont(small);
    resize(814, 498);
    // These are looked up by index with DetailRow::image and kImageUnknown, so this order decides
    // which picture each number shows.
    images_ = {BrokerIcon(QStringLiteral("connected")), BrokerIcon(QStringLiteral("notused")),
               BrokerIcon(QStringLiteral("unknown"))};

    auto* whole = new QHBoxLayout(this);
    whole->setContentsMargins(0, 0, 0, 0);
    whole->setSpacing(0);
    auto* strip = new SvgPicture(QStringLiteral("strip"), this);
    strip->setObjectName(QStringLiteral("IMG_STRIP"));
    strip->setFixedWidth(40);
    whole->addWidget(strip);
    auto* right = new QVBoxLayout;
    right->setContentsMargins(4, 4, 4, 2);
    right->setSpacing(2);
    whole->addLayout(right, 1);

    pages_ = new QTabWidget(this);
    pages_->setObjectName(QStringLiteral("PCMAIN"));
    pages_->setTabPosition(QTabWidget::South);
    pages_->addTab(BuildConnectionsPage(), QStringLiteral("Connections "));
    // detailPage_ is kept so that Apply and UpdateDetailWanted can tell when the detail tab is the
    // current one.
    detailPage_ = BuildDetailPage();
    pages_->addTab(detailPage_, QStringLiteral("Connections Detail "));
    pages_->addTab(BuildCriticalPage(), QStringLiteral("Critical Logs "));
    connect(pages_, &QTabWidget::currentChanged, this, [this] { UpdateDetailWanted(); });
    right->addWidget(pages_, 1);
    right->addWidget(BuildLampBar());

    // Made before the menu, the timers and the exit handler, all of which can lead to ShowAbout or
    // CloseWithoutAsking, which use about_.
    about_ = new TDLGABOUT(this);
    BuildMenuAndTray();

    // Status lines: drained whenever a batch begins, and the lines of the
    // start-up at once.
    service_.Log().SetNotify(
        [this] { QMetaObject::invokeMethod(this, &TMainForm::DrainLog, Qt::QueuedConnection); });
    DrainLog();

    lampTimer_ = new QTimer(this);
    lampTimer_->setObjectName(QStringLiteral("TM_STATUS"));
    lampTimer_->setTimerType(Qt::PreciseTimer);
    // While any lamp needs it, the timer steps the lamps every BrokerLamps::kStepMs. StepLamps
    // stops the timer when Step returns false, and WakeLamps starts it again.
    lampTimer_->setInterval(static_cast<int>(BrokerLamps::kStepMs));
    connect(lampTimer_, &QTimer::timeout, this, &TMainForm::StepLamps);
    // The notifier fires when the lamps' descriptor becomes readable, and WakeLamps then starts
    // the step timer. With a negative descriptor, no notifier is made.
    if (service_.Lamps().WakeFd() >= 0) {
        lampWake_ = new QSocketNotifier(service_.Lamps().WakeFd(), QSocketNotifier::Read, this);
        connect(lampWake_, &QSocketNotifier::activated, this, &TMainForm::WakeLamps);
    }

    startTimer_ = new QTimer(this);
    startTimer_->setObjectName(QStringLiteral("TM"));
    startTimer_->setSingleShot(true);
    connect(startTimer_, &QTimer::timeout, this, &TMainForm::OnStartTimer);
    startTimer_->start(kStartTimerMs);

    // The publish callback runs on the statistics thread and only queues ApplySnapshot onto this
    // window's thread. The shared_ptr is copied into the lambda, so the snapshot lives until it is
    // applied.
    statistics_ = std::make_unique<TInstanceInfoTr>(
        service_.Engine(), service_.Lamps(),
        [this](std::shared_ptr<const BrokerSnapshot> snapshot) {
            QMetaObject::invokeMethod(
                this, [this, snapshot] { ApplySnapshot(snapshot); }, Qt::QueuedConnection);
        });
    // Started here; OnStartTimer calls Start again, which does nothing while the thread runs.
    statistics_->Start();

    // With a system tray, the window starts hidden behind its icon; otherwise it is shown.
    // UpdateLampsActive then enables the lamps only outside the tray.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        inTray_ = true;
        tray_->show();
    } else {
        show();
    }
    UpdateLampsActive();

    // An application's exit request (or a signal) closes the window without
    // a question.
    service_.SetExitHandler([this] {
        QMetaObject::invokeMethod(this, &TMainForm::CloseWithoutAsking, Qt::QueuedConnection);
    });
}

// Covers destruction without a close event, so the service hooks are detached before the members
// they call into are gone.
TMainForm::~TMainForm() {
    Release();
}

QWidget* TMainForm::BuildConnectionsPage() {
    // The page is made without a parent; addTab in the constructor reparents it into pages_.
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("TS_CONNECTIONS"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);

    auto* top = new QHBoxLayout;
    auto* info = new QGroupBox(QStringLiteral(" Broker Information "), page);
    auto* grid = new QGridLayout(info);
    grid->setContentsMargins(8, 4, 8, 6);
    grid->setVerticalSpacing(4);
    grid->addWidget(new QLabel(QStringLiteral("[Broker Name]"), info), 0, 0);
    brokerName_ = FigureEdit("E_BROKERNAME", info, QColor(0, 0, 255), true, 170);
    // Apply replaces the placeholder "..." with the service name. Apply tests for exactly this
    // text, so the name is written only once.
    brokerName_->setText(QStringLiteral("..."));
    grid->addWidget(brokerName_, 1, 0);
    grid->setColumnMinimumWidth(1, 16);
    grid->addWidget(new QLabel(QStringLiteral("RecvStandbyPkt:"), info), 0, 2, Qt::AlignRight);
    receiveQueued_ = FigureEdit("E_TOTALRCVPACKET", info, QColor(255, 0, 0), false, 80);
    grid->addWidget(receiveQueued_, 0, 3);
    grid->addWidget(new QLabel(QStringLiteral("Recv(cps):"), info), 0, 4, Qt::AlignRight);
    // The window's palette is read at build time, so these two edits use the default text colour.
    receiveCps_ = FigureEdit("E_RCVCPS", info, palette().color(QPalette::Text), false, 80);
    grid->addWidget(receiveCps_, 0, 5);
    grid->addWidget(new QLabel(QStringLiteral("SendStandbyPkt:"), info), 1, 2, Qt::AlignRight);
    sendStandby_ = FigureEdit("E_SENDSDBY", info, QColor(255, 0, 0), false, 80);
    grid->addWidget(sendStandby_, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Send(cps):"), info), 1, 4, Qt::AlignRight);
    sendCps_ = FigureEdit("E_SENDCPS", info, palette().color(QPalette::Text), false, 80);
    grid->addWidget(sendCps_, 1, 5);
    grid->setColumnStretch(6, 1);
    top->addWidget(info, 1);

    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(2);
    auto* exit = GlyphButton("BitBtn1", QStringLiteral("Service Exit"), "exit", page);
    auto* about = GlyphButton("BitBtn2", QStringLiteral("About..."), "info", page);
    auto* minimize = GlyphButton("BB_EXIT", QStringLiteral("   Minimaize"), "minimize", page);
    for (QPushButton* b : {exit, about, minimize}) {
        b->setFixedWidth(120);
        buttons->addWidget(b);
    }
    // Service Exit asks first, through askBeforeExit_. Minimize hides the window to the tray
    // without a question.
    connect(exit, &QPushButton::clicked, this, &TMainForm::AskToExit);
    connect(about, &QPushButton::clicked, this, &TMainForm::ShowAbout);
    connect(minimize, &QPushButton::clicked, this, &TMainForm::MinimizeToTray);
    top->addLayout(buttons);
    layout->addLayout(top);

    auto* connections = new QGroupBox(QStringLiteral(" Instance Connection Information "), page);
    auto* connectionsLayout = new QVBoxLayout(connections);
    connectionsLayout->setContentsMargins(6, 4, 6, 4);
    connectionsLayout->setSpacing(2);
    instances_ = ReportList<QTreeWidget>("LV_INSTANCE", connections);
    SetColumns(instances_, kInstanceColumnsOf);
    // Columns from 1 on hold the numbers that ApplyInstances aligns right, so their headers match;
    // column 0 stays left-aligned.
    for (int c = 1; c < kInstanceColumns; ++c)
        instances_->headerItem()->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    connectionsLayout->addWidget(instances_, 1);
    auto* counts = new QHBoxLayout;
    counts->addWidget(new QLabel(QStringLiteral("Instance Count :"), connections));
    instanceCount_ = ValueLabel("L_IC", QStringLiteral("0"), connections);
    counts->addWidget(instanceCount_);
    counts->addSpacing(24);
    counts->addWidget(new QLabel(QStringLiteral("Cache Hit Count :"), connections));
    cacheHits_ = ValueLabel("L_CACHE", QStringLiteral("0"), connections);
    counts->addWidget(cacheHits_);
    counts->addSpacing(24);
    counts->addWidget(new QLabel(QStringLiteral("Free Caches:"), connections));
    freeCaches_ = ValueLabel("L_FCHE", QStringLiteral("0"), connections);
    counts->addWidget(freeCaches_);
    counts->addStretch(1);
    connectionsLayout->addLayout(counts);
    layout->addWidget(connections, 5);

    auto* events = new QGroupBox(QStringLiteral(" Event Log "), page);
    auto* eventsLayout = new QHBoxLayout(events);
    eventsLayout->setContentsMargins(6, 4, 6, 4);
    eventLog_ = ReportList<QTreeView>("LV_LOG", events);
    // The model is parented to its view and observes the log writer's event list. It is destroyed
    // with the view and unregisters itself then.
    eventModel_ = new LogListModel(service_.Log().Events(), eventLog_);
    eventLog_->setModel(eventModel_);
    eventLog_->setColumnWidth(0, 130);
    eventLog_->setColumnWidth(1, 700);
    eventsLayout->addWidget(eventLog_, 1);
    auto* clear = GlyphButton("BitBtn4", QStringLiteral("Clear"), "clear", events);
    // Clears the service's event list itself, not only the view.
    connect(clear, &QPushButton::clicked, this, [this] { service_.Log().Events().Clear(); });
    eventsLayout->addWidget(clear, 0, Qt::AlignTop);
    layout->addWidget(events, 6);
    return page;
}

QWidget* TMainForm::BuildDetailPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("TS_DETAIL"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(4, 4, 4, 4);
    auto* group = new QGroupBox(QStringLiteral(" Connections Detail "), page);
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->setContentsMargins(6, 4, 6, 4);
    auto* top = new QHBoxLayout;
    refresh_ = GlyphButton("BitBtn3", QStringLiteral("Refresh(&U)"), "refresh", group);
    // Refresh reads the engine on the window thread. The button is disabled while AutoUpdate lets
    // the statistics thread deliver the rows instead.
    connect(refresh_, &QPushButton::clicked, this, &TMainForm::RefreshDetail);
    top->addWidget(refresh_);
    autoUpdate_ = new QCheckBox(QStringLiteral("AutoUpdate"), group);
    autoUpdate_->setObjectName(QStringLiteral("CHK_AUTO"));
    // toggled also drives UpdateDetailWanted, so the statistics thread reads detail rows only
    // while this box is checked, the window is visible and this tab is current.
    connect(autoUpdate_, &QCheckBox::toggled, this, [this](bool on) {
        refresh_->setEnabled(!on);
        UpdateDetailWanted();
    });
    top->addWidget(autoUpdate_);
    top->addStretch(1);
    groupLayout->addLayout(top);
    detail_ = ReportList<QTreeWidget>("LV_DETAIL", group);
    SetColumns(detail_, kDetailColumnsOf);
    groupLayout->addWidget(detail_, 1);
    auto* counts = new QHBoxLayout;
    counts->addWidget(new QLabel(QStringLiteral("Connected:"), group));
    connectedCount_ = ValueLabel("LL1", QStringLiteral("0"), group);
    counts->addWidget(connectedCount_);
    counts->addSpacing(24);
    counts->addWidget(new QLabel(QStringLiteral("Not Used:"), group));
    notUsedCount_ = ValueLabel("LL2", QStringLiteral("0"), group);
    counts->addWidget(notUsedCount_);
    counts->addSpacing(24);
    auto* otherCaption = new QLabel(QStringLiteral("Error or Unknown:"), group);
    otherCount_ = ValueLabel("LL3", QStringLiteral("0"), group);
    // The error count and its caption are turned red through WindowText.
    for (QLabel* red : {otherCaption, otherCount_}) {
        QPalette p = red->palette();
        p.setColor(QPalette::WindowText, QColor(255, 0, 0));
        red->setPalette(p);
    }
    counts->addWidget(otherCaption);
    counts->addWidget(otherCount_);
    counts->addStretch(1);
    groupLayout->addLayout(counts);
    layout->addWidget(group);
    return page;
}

QWidget* TMainForm::BuildCriticalPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("TS_CRITICAL"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(4, 4, 4, 4);
    auto* group = new QGroupBox(QStringLiteral(" Critical Logs "), page);
    auto* groupLayout = new QHBoxLayout(group);
    groupLayout->setContentsMargins(6, 4, 6, 4);
    criticalLog_ = ReportList<QTreeView>("LV_CRI", group);
    // Same pattern as LV_LOG, but observing the critical list.
    criticalModel_ = new LogListModel(service_.Log().Critical(), criticalLog_);
    criticalLog_->setModel(criticalModel_);
    criticalLog_->setColumnWidth(0, 130);
    criticalLog_->setColumnWidth(1, 700);
    groupLayout->addWidget(criticalLog_, 1);
    auto* clear = GlyphButton("BitBtn5", QStringLiteral("Clear"), "clear", group);
    connect(clear, &QPushButton::clicked, this, [this] { service_.Log().Critical().Clear(); });
    groupLayout->addWidget(clear, 0, Qt::AlignTop);
    layout->addWidget(group);
    return page;
}

QWidget* TMainForm::BuildLampBar() {
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("PN_STATUS"));
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(4);
    for (const LampLook& look : kLampLooks) {
        auto* lamp = new LampShape(look.colour, bar);
        lamp->setObjectName(QString::fromLatin1(look.name));
        // Stored by the lamp's enum value, so lamps_ follows Lamp order whatever the order of
        // kLampLooks.
        lamps_[static_cast<size_t>(look.lamp)] = lamp;
        layout->addWidget(lamp);
        layout->addWidget(new QLabel(QString::fromLatin1(look.caption), bar));
        layout->addSpacing(6);
    }
    layout->addStretch(1);
    // Adds a caption, a value label and spacing in bar order, and returns the label for the
    // caller's member.
    const auto count = [&](const char* caption, const char* name) {
        layout->addWidget(new QLabel(QString::fromLatin1(caption), bar));
        QLabel* value = ValueLabel(name, QStringLiteral("000"), bar);
        value->setMinimumWidth(28);
        layout->addWidget(value);
        layout->addSpacing(6);
        return value;
    };
    busyCount_ = count("Busy Count:", "L_BUSYCOUNT");
    resendCount_ = count("Resend Count:", "L_RESENDCOUNT");
    unknownCount_ = count("Unknown Count:", "L_UNKNOWNCOUNT");
    auto* clear = new QToolButton(bar);
    clear->setObjectName(QStringLiteral("SB_CLEAR"));
    clear->setText(QStringLiteral("R"));
    clear->setFixedSize(20, 18);
    // Resets the service's counters and, at the same moment, the shown labels, so they read 000
    // before the next snapshot arrives.
    connect(clear, &QToolButton::clicked, this, [this] {
        service_.Lamps().ClearCounts();
        for (QLabel* label : {busyCount_, resendCount_, unknownCount_})
            label->setText(QStringLiteral("000"));
    });
    layout->addWidget(clear);
    return bar;
}

void TMainForm::BuildMenuAndTray() {
    pop_ = new QMenu(this);
    pop_->setObjectName(QStringLiteral("POP"));
    // menuItems_ keeps the three actions so that SetMenuEnabled can disable them while a modal box
    // is open.
    menuItems_[0] = pop_->addAction(QStringLiteral("열기(&O)"), this, &TMainForm::OpenFromTray);
    pop_->addSeparator();
    menuItems_[1] =
        pop_->addAction(QStringLiteral("About ZT Broker..."), this, &TMainForm::ShowAbout);
    pop_->addSeparator();
    menuItems_[2] = pop_->addAction(QStringLiteral("종료(&X)"), this, &TMainForm::AskToExit);
    menuItems_[0]->setObjectName(QStringLiteral("MI_OPEN"));
    menuItems_[1]->setObjectName(QStringLiteral("MI_ABOUT"));
    menuItems_[2]->setObjectName(QStringLiteral("MI_EXIT"));

    tray_ = new QSystemTrayIcon(BrokerIcon(QStringLiteral("broker")), this);
    tray_->setObjectName(QStringLiteral("TRAY"));
    tray_->setContextMenu(pop_);
    SetTrayTip(QStringLiteral("ZT Broker ") + QString::fromLatin1(kVersion));
    // Only a plain click (Trigger) opens the window; the context menu handles right-clicks.
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger) OpenFromTray();
    });
}

void TMainForm::SetTrayTip(const QString& tip) {
    // A tip longer than kTipLimit characters is cut to that length.
    tray_->setToolTip(tip.left(kTipLimit));
}

void TMainForm::OnStartTimer() {
    // Returns at once while the service's UiFlag is off; Release turns it off at teardown.
    if (!service_.UiFlag()) return;
    // The tip gains the service name once a manager exists. tipUpdated_ keeps it from being
    // rebuilt.
    if (service_.Manager() != nullptr && !tipUpdated_) {
        SetTrayTip(QStringLiteral("ZT Broker ") + QString::fromLatin1(kVersion) +
                   QStringLiteral("\nName:") + Text(service_.Name()));
        tipUpdated_ = true;
    }
    statistics_->Start();
    statistics_->SetNice(5);
}

void TMainForm::OpenFromTray() {
    inTray_ = false;
    tray_->hide();
    showNormal();
    raise();
    activateWindow();
    // The lamps become active again now that the window is out of the tray.
    UpdateLampsActive();
}

void TMainForm::MinimizeToTray() {
    // Without a tray, the window is minimized normally. inTray_ stays false, and the lamps keep
    // running.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        showMinimized();
        return;
    }
    inTray_ = true;
    // The lamps are turned off before hiding, because they cannot be seen behind the icon.
    UpdateLampsActive();
    hide();
    SetTrayTip(QStringLiteral("ZT Broker 1.0\nName:") + Text(service_.Name()));
    tray_->show();
}

void TMainForm::SetMenuEnabled(bool enabled) {
    for (QAction* item : menuItems_) item->setEnabled(enabled);
}

void TMainForm::ShowAbout() {
    // The tray menu is disabled while the modal About box runs, so About or Exit cannot be chosen
    // again from inside exec().
    SetMenuEnabled(false);
    about_->exec();
    SetMenuEnabled(true);
}

void TMainForm::AskToExit() {
    // The flag makes closeEvent ask its Yes/No question instead of minimizing. closeEvent resets
    // the flag after the answer.
    askBeforeExit_ = true;
    close();
}

void TMainForm::CloseWithoutAsking() {
    // Returns once teardown has run, so a second exit request does nothing.
    if (finished_) return;
    // closing_ makes closeEvent skip both the question and the minimize-to-tray path.
    closing_ = true;
    if (exitQuestion_ != nullptr) {
        // The question is open: the close it asks about happens now.
        exitQuestion_->done(QMessageBox::Yes);
        return;
    }
    // An open About box is rejected, so its exec() in ShowAbout returns before the window closes.
    if (about_->isVisible()) about_->reject();
    close();
    if (!finished_) FinishClose();  // a window that was never shown may see no close
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // Closes asked for by CloseWithoutAsking, and closes after teardown, go straight to the
    // accepting tail below.
    if (!finished_ && !closing_) {
        if (askBeforeExit_) {
            SetMenuEnabled(false);
            QMessageBox question(QMessageBox::Information, QStringLiteral("알림"),
                                 QStringLiteral("ZT Broker 서비스를 종료하시겠습니까?"),
                                 QMessageBox::Yes | QMessageBox::No, this);
            question.setObjectName(QStringLiteral("MB_EXIT"));
            question.setDefaultButton(QMessageBox::No);
            // exitQuestion_ lets CloseWithoutAsking answer this box with Yes if an exit request
            // arrives while it is open. The pointer is only valid during exec().
            exitQuestion_ = &question;
            const int answer = question.exec();
            exitQuestion_ = nullptr;
            askBeforeExit_ = false;
            // If closing_ was set during exec(), an exit request arrived, and the window closes
            // even when the answer was not Yes.
            if (answer != QMessageBox::Yes && !closing_) {
                SetMenuEnabled(true);
                event->ignore();
                return;
            }
        } else if (event->spontaneous()) {
            // The close box puts the window back behind its icon.
            event->ignore();
            MinimizeToTray();
            return;
        }
    }
    // Reached on Yes, on a forced close, and on a non-spontaneous close() without the question.
    // The timers stop before teardown so no step runs afterwards.
    startTimer_->stop();
    lampTimer_->stop();
    event->accept();
    FinishClose();
}

void TMainForm::FinishClose() {
    if (finished_) return;
    Release();
    // closed is emitted only once, after Release has detached everything.
    emit closed();
}

void TMainForm::Release() {
    // Set first, so FinishClose, CloseWithoutAsking, closeEvent and WakeLamps see the teardown
    // from here on.
    finished_ = true;
    // Nothing reaches this window any more: no line, lamp, figure or request.
    service_.SetUiFlag(false);
    service_.Lamps().SetActive(false);
    service_.SetExitHandler(nullptr);
    service_.Log().SetNotify(nullptr);
    // Stop returns only after the thread has ended, so no publish call queues another
    // ApplySnapshot. Snapshots already queued are dropped by the UiFlag check in ApplySnapshot.
    if (statistics_) statistics_->Stop();
    if (tray_ != nullptr) tray_->hide();
}

void TMainForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The detail rows are made on the first show, not at construction.
    if (!detailFilled_) FillDetail();
    // Snapshots that arrived while the window was hidden were stored but not applied. The newest
    // one is shown now, so the window does not open with old figures.
    if (latest_) Apply(*latest_);
    // Visibility has changed, so whether the thread collects detail rows may change too; hideEvent
    // does the same.
    UpdateDetailWanted();
}

void TMainForm::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    UpdateDetailWanted();
}

void TMainForm::DrainLog() {
    (void)service_.Log().Drain();
}

void TMainForm::ApplySnapshot(std::shared_ptr<const BrokerSnapshot> snapshot) {
    // Snapshots queued before Release are dropped once the UiFlag is off.
    if (!service_.UiFlag()) return;
    // Kept even while hidden, so showEvent can apply the newest one.
    latest_ = std::move(snapshot);
    if (isVisible()) Apply(*latest_);
}

void TMainForm::Apply(const BrokerSnapshot& s) {
    const BrokerFiguresText& f = s.figures;
    cacheHits_->setText(Text(f.cacheHits));
    freeCaches_->setText(Text(f.keptSlots));
    busyCount_->setText(Text(f.busy));
    resendCount_->setText(Text(f.resend));
    unknownCount_->setText(Text(f.unknown));
    if (brokerName_->text() == QStringLiteral("...")) brokerName_->setText(Text(service_.Name()));
    receiveQueued_->setText(Text(f.receiveQueued));
    sendStandby_->setText(Text(f.sendStandby));
    sendCps_->setText(Text(f.sendCps));
    receiveCps_->setText(Text(f.receiveCps));
    ApplyInstances(s.instances);
    // Detail rows are applied only when the snapshot carries them and they are still wanted. A
    // queued snapshot can arrive after the box was unchecked or the tab changed.
    if (s.hasDetail && autoUpdate_->isChecked() && pages_->currentWidget() == detailPage_)
        ApplyDetail(s.detail);
}

void TMainForm::ApplyInstances(const std::vector<InstanceRow>& rows) {
    // Existing items are found by connection id and updated in place, so the view keeps its
    // selection and scroll position instead of being rebuilt each period.
    QHash<qulonglong, QTreeWidgetItem*> shown;
    for (int i = 0; i < instances_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = instances_->topLevelItem(i);
        shown.insert(item->data(0, kConnectionRole).toULongLong(), item);
    }
    QSet<qulonglong> current;
    for (const InstanceRow& row : rows) {
        const auto id = static_cast<qulonglong>(row.connection);
        current.insert(id);
        // Example: the shown ids are {1,2} and the rows are {2,3}. Item 2 gets new texts, item 3
        // is created and appended, and item 1 is deleted below, which leaves 2 items.
        QTreeWidgetItem* item = shown.value(id, nullptr);
        const bool fresh = item == nullptr;
        if (fresh) {
            item = new QTreeWidgetItem;
            item->setData(0, kConnectionRole, id);
            for (int c = 1; c < kInstanceColumns; ++c)
                item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
        }
        for (int c = 0; c < kInstanceColumns; ++c)
            item->setText(c, Text(row.cells[static_cast<size_t>(c)]));
        if (fresh) instances_->addTopLevelItem(item);  // complete before anyone sees it
    }
    for (auto it = shown.cbegin(); it != shown.cend(); ++it) {
        // Deleting a QTreeWidgetItem also removes it from its tree.
        if (!current.contains(it.key())) delete it.value();
    }
    // Counted after the deletions above.
    instanceCount_->setText(QString::number(instances_->topLevelItemCount()));
}

void TMainForm::FillDetail() {
    // One row per instance slot, numbered from 1, each with the unknown image until ApplyDetail
    // sets it. The rows are added in one call, not one by one.
    detailFilled_ = true;
    QList<QTreeWidgetItem*> items;
    items.reserve(kInstanceSlots);
    for (int i = 0; i < kInstanceSlots; ++i) {
        auto* item = new QTreeWidgetItem;
        item->setText(0, QString::number(i + 1));
        for (int c = 1; c < kDetailColumns; ++c) item->setText(c, QString());
        item->setIcon(0, images_[kImageUnknown]);
        // The role holds the image index, so ApplyDetail changes the icon only when the index
        // differs.
        item->setData(0, kImageRole, kImageUnknown);
        items << item;
    }
    detail_->addTopLevelItems(items);
}

void TMainForm::RefreshDetail() {
    // Reads the engine synchronously on the window thread, unlike the snapshots, which come from
    // the statistics thread.
    ApplyDetail(CollectDetail(service_.Engine()));
}

void TMainForm::ApplyDetail(const DetailList& list) {
    if (!detailFilled_) FillDetail();
    // Only the first min(items, list rows) items are written. For example, with 3 list rows, items
    // from index 3 on keep their earlier texts.
    const int rows = std::min(detail_->topLevelItemCount(), static_cast<int>(list.rows.size()));
    for (int i = 0; i < rows; ++i) {
        const DetailRow& row = list.rows[static_cast<size_t>(i)];
        QTreeWidgetItem* item = detail_->topLevelItem(i);
        if (item->data(0, kImageRole).toInt() != row.image) {
            item->setData(0, kImageRole, row.image);
            item->setIcon(
                0, row.image == kImageNone ? QIcon() : images_[static_cast<size_t>(row.image)]);
        }
        // Column 0 keeps the slot number that FillDetail wrote.
        for (int c = 1; c < kDetailColumns; ++c)
            item->setText(c, Text(row.cells[static_cast<size_t>(c)]));
    }
    connectedCount_->setText(QString::number(list.connected));
    notUsedCount_->setText(QString::number(list.notUsed));
    otherCount_->setText(QString::number(list.others));
}

void TMainForm::UpdateDetailWanted() {
    // Returns while statistics_ has not been made yet.
    if (!statistics_) return;
    statistics_->SetDetailWanted(isVisible() && autoUpdate_->isChecked() &&
                                 pages_->currentWidget() == detailPage_);
}

void TMainForm::UpdateLampsActive() {
    // The lamps run only while the UI flag is on and the window is not behind its tray icon.
    service_.Lamps().SetActive(service_.UiFlag() && !inTray_);
}

void TMainForm::WakeLamps() {
    // Called first, so the wake is taken whether or not the timer is already running.
    service_.Lamps().TakeWake();
    if (!lampTimer_->isActive() && !finished_) {
        // One step happens right away, then the timer carries on. If the timer is already active,
        // its next tick picks up the change.
        StepLamps();
        if (!finished_) lampTimer_->start();
    }
}

void TMainForm::StepLamps() {
    std::array<bool, BrokerLamps::kLamps> lit{};
    // Step fills lit for each lamp and returns whether stepping must go on; false stops the timer
    // until the next wake.
    const bool keep = service_.Lamps().Step(lit);
    // Also behind the icon (where no lamp rises), so none stays lit there.
    for (size_t i = 0; i < lit.size(); ++i) lamps_[i]->SetLit(lit[i]);
    if (!keep) lampTimer_->stop();
}

}  // namespace velmora
