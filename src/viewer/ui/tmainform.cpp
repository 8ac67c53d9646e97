/*
 * Main window of the viewer. It has the address row, a miniature of the selected server's screen,
 * the list of called servers and the member list of the selected meeting. Call opens a TViewer for
 * each call. users_, the rows of userList_ and entryWindows_ share one index per server and are
 * kept in step. A half-second timer refreshes the miniature and members and destroys closed
 * windows once their views end. Closing works in stages: closeEvent refuses and stops every view,
 * ShutdownTick waits until all windows are destroyed, a worker thread stops the broker, and
 * BrokerStopped finally lets the close through.
 */
#include "viewer/ui/tmainform.h"

#include <string.h>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMetaObject>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "clientif/brokerlock.h"
#include "clientif/ztclientif.h"
#include "platform/tick.h"
#include "viewer/brokerlink.h"
#include "viewer/tvelmoraview.h"
#include "viewer/ui/messagebox.h"
#include "viewer/ui/tviewer.h"
#include "viewer/ui/viewbridge.h"
#include "viewer/ui/viewericons.h"
#include "viewer/viewcodes.h"

namespace velmora {
namespace {

// The client area without the menu bar; the constructor adds the menu bar's height to the fixed
// window height.
constexpr int kClientWidth = 262;
constexpr int kClientHeight = 531;
// Size of the miniature picture; its frame is 2 pixels larger so that a 1-pixel border surrounds
// the labels placed at (1, 1).
constexpr int kMiniWidth = 185;
constexpr int kMiniHeight = 145;
// Period of MiniTick. Only one closed window is destroyed per tick, so three pending windows take
// at least three ticks.
constexpr int kMiniTickMs = 500;
// Period of ShutdownTick while closing waits for the views to end.
constexpr int kShutdownPollMs = 20;

// The window's colours: dark grey, yellow list text, the miniature panel's
// teal, grey buttons with white text.
const char kStyle[] = R"(
QWidget#MainPanel { background: rgb(30, 30, 30); }
QWidget#MainPanel QLabel { color: white; }
QWidget#MainPanel QCheckBox { color: white; }
QFrame#PNL_MINI { background: rgb(51, 102, 102); border: 1px solid rgb(75, 75, 75); }
QTreeWidget { background: rgb(30, 30, 30); color: yellow; border: 1px solid rgb(75, 75, 75);
              alternate-background-color: rgb(36, 36, 36); }
QTreeWidget::item:selected { background: rgb(51, 102, 102); color: yellow; }
QHeaderView { background: rgb(75, 75, 75); }
QHeaderView::section { background: rgb(75, 75, 75); color: white; border: 0;
                       border-right: 1px solid rgb(30, 30, 30); padding: 2px 4px; }
QPushButton { background: rgb(75, 75, 75); color: white; border: 1px solid rgb(105, 105, 105);
              border-radius: 3px; padding: 3px 10px; }
QPushButton:hover { background: rgb(90, 90, 90); }
QPushButton:pressed { background: rgb(60, 60, 60); }
QPushButton:disabled { color: rgb(135, 135, 135); border-color: rgb(80, 80, 80); }
QLineEdit { background: rgb(48, 48, 48); color: white; border: 1px solid rgb(90, 90, 90);
            border-radius: 2px; padding: 2px 4px; selection-background-color: rgb(51, 102, 102); }
QLineEdit:disabled { color: rgb(150, 150, 150); }
)";
// Applied both to the menu bar and to the status bar, which lie outside the styled main panel.
const char kBarStyle[] = R"(
QMenuBar { background: rgb(30, 30, 30); color: white; }
QMenuBar::item:selected { background: rgb(75, 75, 75); }
QMenu { background: rgb(45, 45, 45); color: white; border: 1px solid rgb(75, 75, 75); }
QMenu::item:selected { background: rgb(75, 75, 75); }
QStatusBar { background: rgb(30, 30, 30); color: white; border-top: 1px solid rgb(60, 60, 60); }
)";

// A flat report list: no tree decoration, single selection, 16-pixel icons and fixed column order.
// Callers set the resize mode of each column afterwards.
QTreeWidget* ReportList(QWidget* parent, const char* name, const QStringList& columns) {
    auto* list = new QTreeWidget(parent);
    list->setObjectName(name);
    list->setColumnCount(columns.size());
    list->setHeaderLabels(columns);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setIconSize(QSize(16, 16));
    list->header()->setStretchLastSection(false);
    list->header()->setSectionsMovable(false);
    return list;
}

}  // namespace

// With no directory in the settings, the list of called servers is kept in the current directory.
TMainForm::TMainForm(MainFormSettings settings)
    : settings_(std::move(settings)),
      users_(settings_.directory.empty() ? QDir::currentPath().toStdString() : settings_.directory),
      keyBoard_(settings_.keyClock) {
    setObjectName("MainForm");
    // A single border with the system menu and the minimise box.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("VelmoraViewer 0.7"));
    setWindowIcon(ProgramIcon());
    // The control answers' message, registered once at start.
    (void)ZtmcControlEvent::Type();
    // stateIcons_ is indexed by a user's image number from 1 to 3; slot 0 is never filled here.
    for (int image = 1; image <= 3; ++image) stateIcons_[image] = UserStateIcon(image);
    // The controls must exist before LoadUsers, which writes to status_, address_ and userList_.
    // The menus must exist before the fixed size is set, because the menu bar's height is part of
    // it.
    BuildControls();
    BuildMenus();
    // 262 x 531 below the menu bar (the menu is outside the client area).
    setFixedSize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
    LoadUsers();
}

// The broker stopper thread captures this and queues BrokerStopped, so it is joined before
// anything else is torn down.
TMainForm::~TMainForm() {
    if (brokerStopper_.joinable()) brokerStopper_.join();
    // Kept passwords are zeroed in memory before the map is destroyed.
    for (auto& [address, password] : passwords_) {
        if (!password.empty()) explicit_bzero(password.data(), password.size());
    }
    // Windows still here (a test, or a program ended without closing):
    // their views stop now.
    for (TViewer* window : windows_) window->RequestViewStop();
    // Iterates over a copy, so a change to windows_ while a window is deleted cannot disturb the
    // loop.
    for (TViewer* window : std::vector<TViewer*>(windows_)) delete window;
}

void TMainForm::BuildControls() {
    auto* panel = new QWidget(this);
    panel->setObjectName("MainPanel");
    panel->setStyleSheet(QString::fromLatin1(kStyle));
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(7, 7, 7, 4);
    layout->setSpacing(5);

    auto* callRow = new QHBoxLayout;
    callRow->setSpacing(4);
    address_ = new QLineEdit(panel);
    address_->setObjectName("E_IP");
    address_->setToolTip(QStringLiteral("연결할 대상의 IP주소를 입력합니다."));
    connect_ = new QPushButton(QStringLiteral("호출"), panel);
    connect_->setObjectName("SB_CONNECT");
    connect_->setToolTip(QStringLiteral("대상을 호출합니다."));
    callRow->addWidget(address_, 1);
    callRow->addWidget(connect_);
    layout->addLayout(callRow);

    // The logo and the miniature share the same geometry inside the frame. The miniature starts
    // hidden, and MiniTick shows it over the logo while an open entry is selected.
    auto* mini = new QFrame(panel);
    mini->setObjectName("PNL_MINI");
    mini->setFixedSize(kMiniWidth + 2, kMiniHeight + 2);
    logo_ = new QLabel(mini);
    logo_->setObjectName("IMG_LOGO");
    logo_->setGeometry(1, 1, kMiniWidth, kMiniHeight);
    logo_->setPixmap(LogoPicture(kMiniWidth, kMiniHeight));
    logo_->setToolTip(QStringLiteral("이건 그냥 폼입니다."));
    miniature_ = new QLabel(mini);
    miniature_->setObjectName("IMG_MINISCR");
    miniature_->setGeometry(1, 1, kMiniWidth, kMiniHeight);
    miniature_->setAlignment(Qt::AlignCenter);
    miniature_->setStyleSheet(QStringLiteral("background: rgb(51, 102, 102);"));
    miniature_->hide();
    viewScreen_ = new QCheckBox(QStringLiteral("화면보기"), panel);
    viewScreen_->setObjectName("CHK_VIEWSCR");
    viewScreen_->setChecked(true);
    auto* miniRow = new QHBoxLayout;
    miniRow->addStretch(1);
    miniRow->addWidget(mini);
    miniRow->addStretch(1);
    layout->addLayout(miniRow);
    layout->addWidget(viewScreen_);

    // Column 0 holds the address and is what a double click calls; column 1 holds the login time.
    userList_ =
        ReportList(panel, "LV_USER", {QStringLiteral("연결대상"), QStringLiteral("로그인시간")});
    // The address takes what the time leaves.
    userList_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    userList_->header()->setSectionResizeMode(1, QHeaderView::Fixed);
    userList_->setColumnWidth(1, 100);
    layout->addWidget(userList_, 5);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    disconnect_ = new QPushButton(QStringLiteral("끊기"), panel);
    disconnect_->setObjectName("E_DISCONNECT");
    disconnect_->setToolTip(QStringLiteral("연결을 종료합니다."));
    disconnect_->setEnabled(false);
    deleteUser_ = new QPushButton(QStringLiteral("삭제"), panel);
    deleteUser_->setObjectName("BTN_DELETEUSER");
    deleteUser_->setToolTip(QStringLiteral("등록된 사용자를 삭제합니다."));
    deleteUser_->setEnabled(false);
    buttons->addWidget(disconnect_);
    buttons->addWidget(deleteUser_);
    layout->addLayout(buttons);

    auto* membersLabel = new QLabel(QStringLiteral("[모임 참가자]"), panel);
    membersLabel->setObjectName("LBL_MEMBER");
    layout->addWidget(membersLabel);
    members_ = ReportList(panel, "LV_MEMBER", {QStringLiteral("제어권"), QStringLiteral("참가자")});
    members_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    members_->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    members_->setColumnWidth(1, 155);
    // The member list is display only; it is rebuilt by UpdateMembers.
    members_->setSelectionMode(QAbstractItemView::NoSelection);
    layout->addWidget(members_, 4);

    // Work pictures of the pointer shapes that make no cursor; never shown.
    pointer_ = new QLabel(panel);
    pointer_->setObjectName("IMG_POINTER");
    pointer_->setFixedSize(64, 64);
    pointer_->hide();
    auto* pointerBack = new QLabel(panel);
    pointerBack->setObjectName("IMG_POINTERBACK");
    pointerBack->setFixedSize(64, 128);
    pointerBack->hide();

    setCentralWidget(panel);
    status_ = new QStatusBar(this);
    status_->setObjectName("SB");
    status_->setSizeGripEnabled(false);
    status_->setStyleSheet(QString::fromLatin1(kBarStyle));
    setStatusBar(status_);

    // Created idle; EnsureMiniTimer starts it, and MiniTick stops it once no window is left.
    miniTimer_ = new QTimer(this);
    miniTimer_->setObjectName("TM_MINI");
    miniTimer_->setInterval(kMiniTickMs);
    // Started only by closeEvent.
    shutdownTimer_ = new QTimer(this);
    shutdownTimer_->setInterval(kShutdownPollMs);

    // The button passes even empty text, which Call ignores. The Enter key checks for empty text
    // itself.
    connect(connect_, &QPushButton::clicked, this,
            [this] { Call(address_->text(), CallFrom::kConnectButton); });
    connect(address_, &QLineEdit::returnPressed, this, [this] {
        if (!address_->text().isEmpty()) Call(address_->text(), CallFrom::kEnterKey);
    });
    // A double click calls the address in column 0 of the row.
    connect(userList_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        if (item != nullptr) Call(item->text(0), CallFrom::kDoubleClick);
    });
    connect(userList_, &QTreeWidget::itemSelectionChanged, this, &TMainForm::SelectionChanged);
    connect(disconnect_, &QPushButton::clicked, this, &TMainForm::Disconnect);
    connect(deleteUser_, &QPushButton::clicked, this, &TMainForm::DeleteUser);
    connect(miniTimer_, &QTimer::timeout, this, &TMainForm::MiniTick);
    connect(shutdownTimer_, &QTimer::timeout, this, &TMainForm::ShutdownTick);
}

void TMainForm::BuildMenus() {
    menuBar()->setStyleSheet(QString::fromLatin1(kBarStyle));
    QMenu* call = menuBar()->addMenu(QStringLiteral("호출(&C)"));
    call->setObjectName("MENU_CALL");
    QAction* exit = call->addAction(QStringLiteral("나가기(&X)"));
    exit->setObjectName("MENU_EXIT");
    // Exit goes through close(), so it takes the same staged shutdown as the title-bar close.
    connect(exit, &QAction::triggered, this, &QWidget::close);
    QMenu* tools = menuBar()->addMenu(QStringLiteral("도구(&T)"));
    tools->setObjectName("MENU_TOOLS");
    // Note: the options have no action yet, as designed.
    QAction* options = tools->addAction(QStringLiteral("옵션(&O)..."));
    options->setObjectName("MENU_OPTIONS");
}

// --- The called servers --------------------------------------------------------

void TMainForm::LoadUsers() {
    users_.Load();
    // The list lives in the current directory; one that cannot be written
    // is said once at start, and calls work without being remembered.
    std::string why;
    // A file that cannot be written is reported in the status bar and on stderr, and loading goes
    // on.
    if (!users_.CanSave(&why)) {
        status_->showMessage(QStringLiteral("ZTVL.INI에 쓸 수 없습니다: ") +
                             QString::fromStdString(users_.Path()));
        std::fprintf(stderr,
                     "VelmoraViewer: the called addresses cannot be saved: %s cannot be written "
                     "(%s); calls work, but are not remembered\n",
                     users_.Path().c_str(), why.c_str());
    }
    // The address row starts with the last address called.
    address_->setText(QString::fromStdString(users_.Current()));
    userList_->clear();
    // One null window slot per loaded entry, parallel to the rows added below. Nothing is open at
    // load, so every row gets the closed icon.
    entryWindows_.assign(static_cast<size_t>(users_.Count()), nullptr);
    QList<QTreeWidgetItem*> items;
    items.reserve(users_.Count());
    for (int i = 0; i < users_.Count(); ++i) {
        auto* item = new QTreeWidgetItem(
            QStringList{QString::fromStdString(users_.At(i).address), QString()});
        item->setIcon(0, stateIcons_[ViewerUsers::kImageClosed]);
        items.append(item);
    }
    // In one insertion: a list of thousands loads at once.
    userList_->addTopLevelItems(items);
}

// Makes room for a new entry: an empty row, a null window slot at index, and then ShowEntry writes
// the address, time and icon of users_ entry index into row index.
void TMainForm::AddEntryItem(int index) {
    userList_->addTopLevelItem(new QTreeWidgetItem(QStringList{QString(), QString()}));
    entryWindows_.insert(entryWindows_.begin() + index, nullptr);
    ShowEntry(index);
}

// A missing row is skipped quietly. The user's image number selects the icon.
void TMainForm::ShowEntry(int index) {
    QTreeWidgetItem* item = userList_->topLevelItem(index);
    if (item == nullptr) return;
    const ViewerUser& user = users_.At(index);
    item->setText(0, QString::fromStdString(user.address));
    item->setText(1, QString::fromStdString(user.loginTime));
    item->setIcon(0, stateIcons_[user.image]);
}

// Gives -1 when nothing is selected. With single selection, the first selected item is the only
// one.
int TMainForm::SelectedEntry() const {
    const QList<QTreeWidgetItem*> selected = userList_->selectedItems();
    return selected.isEmpty() ? -1 : userList_->indexOfTopLevelItem(selected.first());
}

// An out-of-range index, including -1, gives null. A QPointer slot also reads null once its window
// has been deleted.
TViewer* TMainForm::EntryWindow(int index) const {
    if (index < 0 || index >= static_cast<int>(entryWindows_.size())) return nullptr;
    return entryWindows_[static_cast<size_t>(index)].data();
}

void TMainForm::SelectionChanged() {
    const int index = SelectedEntry();
    deleteUser_->setEnabled(index >= 0);
    // Disconnect is offered only for an entry whose image is not the closed one.
    disconnect_->setEnabled(index >= 0 && users_.At(index).image != ViewerUsers::kImageClosed);
    if (index >= 0) address_->setText(QString::fromStdString(users_.At(index).address));
}

// Empty addresses are ignored, and so are calls made while closing. An entry that is already open
// only brings its window forward and shows a notice; no second connection is made.
void TMainForm::Call(const QString& address, CallFrom from) {
    if (address.isEmpty() || shuttingDown_) return;
    const int index = users_.Find(address.toStdString());
    if (index >= 0 && users_.At(index).image != ViewerUsers::kImageClosed) {
        if (TViewer* open = EntryWindow(index); open != nullptr) {
            open->showNormal();
            open->raise();
        }
        ShowMessageBox(this, QMessageBox::Information, QStringLiteral("확인"),
                       QStringLiteral("이미 열려 있는 데스크탑 입니다."));
        return;
    }
    // The password comes from passwords_, which is filled by CallAgain; otherwise it stays empty.
    // A link factory in the settings replaces the broker link.
    ViewParams params;
    params.target.brokerName = settings_.brokerName;
    params.target.connectTimeoutMs = settings_.connectTimeoutMs;
    params.endDelayMs = settings_.viewEndDelayMs;
    if (const auto known = passwords_.find(address); known != passwords_.end()) {
        params.password = known->second;
    }
    std::unique_ptr<ViewLink> link = settings_.makeLink ? settings_.makeLink() : MakeBrokerLink();
    auto* window =
        new TViewer(*this, address, params, std::move(link), from == CallFrom::kConnectButton);
    // The window is tracked in windows_ from the start. It reaches users_ and entryWindows_ only
    // through UserConnected.
    windows_.push_back(window);
    window->show();
    window->setWindowTitle(address + QStringLiteral(" 와 연결 중..."));
    (void)window->StartView();
    // The call controls stay disabled until the window reports CallEnded.
    ConnectControls(false);
    status_->showMessage(window->windowTitle());
    // Failing to record the current address is only written to stderr; the call goes on.
    if (users_.SetCurrent(address.toStdString()) != iniOk) {
        std::fprintf(stderr, "VelmoraViewer: cannot write %s\n", users_.Path().c_str());
    }
    EnsureMiniTimer();
}

// The old kept password is zeroed before being overwritten. The flag is mapped back to a CallFrom,
// and only kConnectButton changes what the window is told.
void TMainForm::CallAgain(const QString& address, const std::string& password,
                          bool byConnectButton) {
    std::string& kept = passwords_[address];
    if (!kept.empty()) explicit_bzero(kept.data(), kept.size());
    kept = password;
    Call(address, byConnectButton ? CallFrom::kConnectButton : CallFrom::kEnterKey);
}

void TMainForm::ConnectControls(bool enabled) {
    userList_->setEnabled(enabled);
    address_->setEnabled(enabled);
    connect_->setEnabled(enabled);
}

// An empty status clears the bar. Disconnect is enabled after a successful call only when the call
// did not come from the connect button.
void TMainForm::CallEnded(TViewer* window, bool connected, const QString& status) {
    ConnectControls(true);
    if (status.isEmpty()) {
        status_->clearMessage();
    } else {
        status_->showMessage(status);
    }
    if (connected && !window->ByConnectButton()) disconnect_->setEnabled(true);
}

// The login time is formatted as two-digit year, month, day, hours and minutes. A new address adds
// a row, a known one refreshes its row, and either way the window is recorded in that entry's
// slot.
void TMainForm::UserConnected(const QString& address, TViewer* window) {
    bool added = false;
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yy-MM-dd hh:mm"));
    const int index = users_.Connected(address.toStdString(), now.toStdString(), &added);
    if (added) {
        AddEntryItem(index);
    } else {
        ShowEntry(index);
    }
    entryWindows_[static_cast<size_t>(index)] = window;
}

void TMainForm::SaveUsers() {
    if (users_.Save() != iniOk) {
        status_->showMessage(QStringLiteral("ZTVL.INI에 쓸 수 없습니다: ") +
                             QString::fromStdString(users_.Path()));
    }
}

// An address that users_ does not know gives -1 and is ignored.
void TMainForm::UserDisconnected(const QString& address) {
    const int index = users_.Disconnected(address.toStdString());
    if (index < 0) return;
    entryWindows_[static_cast<size_t>(index)] = nullptr;
    ShowEntry(index);
    if (SelectedEntry() == index) disconnect_->setEnabled(false);
}

void TMainForm::UserControlChanged(const QString& address, bool holds) {
    const int index = users_.ControlChanged(address.toStdString(), holds);
    if (index >= 0) ShowEntry(index);
}

// The slot is cleared before the window is closed, so the entry no longer refers to a window that
// is going away.
void TMainForm::Disconnect() {
    const int index = SelectedEntry();
    if (index < 0) return;
    TViewer* window = EntryWindow(index);
    entryWindows_[static_cast<size_t>(index)] = nullptr;
    disconnect_->setEnabled(false);
    if (window != nullptr) window->close();
}

// The window, the users_ entry, the slot and the row are removed in this order at the same index,
// keeping the three lists aligned. SelectionChanged then updates the buttons for whatever row is
// now selected.
void TMainForm::DeleteUser() {
    const int index = SelectedEntry();
    if (index < 0) return;
    if (TViewer* window = EntryWindow(index); window != nullptr) window->close();
    users_.Remove(index);
    entryWindows_.erase(entryWindows_.begin() + index);
    delete userList_->takeTopLevelItem(index);
    SaveUsers();
    SelectionChanged();
}

// --- The remote-screen windows ---------------------------------------------------

void TMainForm::ConnectionLost(TViewer* window) {
    // Note: the design stops the whole miniature timer here, which would
    // also stop every other meeting's miniature and member list and leave
    // closed windows undestroyed; only this window's miniature stops.
    lost_.insert(window);
}

void TMainForm::ClearMembers() {
    members_->clear();
}

// Queued for MiniTick, which destroys it once its view has ended; the timer is started in case it
// was idle.
void TMainForm::AddPendingClose(TViewer* window) {
    pending_.push_back(window);
    EnsureMiniTimer();
}

// Scaled to the label's 64 x 64 while keeping its aspect ratio.
void TMainForm::ShowPointerPicture(const QImage& picture) {
    pointer_->setPixmap(QPixmap::fromImage(picture.scaled(64, 64, Qt::KeepAspectRatio)));
}

// Never restarted during shutdown; ShutdownTick takes over destruction then.
void TMainForm::EnsureMiniTimer() {
    if (!miniTimer_->isActive() && !shuttingDown_) miniTimer_->start();
}

// Every reference to the window is dropped before it is deleted: windows_, pending_, lost_, the
// miniature source and any entry slot.
void TMainForm::DestroyWindow(TViewer* window) {
    windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
    pending_.erase(std::remove(pending_.begin(), pending_.end(), window), pending_.end());
    lost_.remove(window);
    if (miniatureOf_ == window) miniatureOf_ = nullptr;
    for (QPointer<TViewer>& entry : entryWindows_) {
        if (entry == window) entry = nullptr;
    }
    delete window;
}

// Only the front of pending_ is checked. A window whose view has not ended holds back those queued
// after it.
void TMainForm::MiniTick() {
    // One closed window destroyed per tick, once its view has ended (its
    // thread then needs no waiting for).
    if (!pending_.empty() && pending_.front()->ViewEnded()) DestroyWindow(pending_.front());

    const int index = SelectedEntry();
    TViewer* window = EntryWindow(index);
    if (index < 0) {
        miniature_->hide();
    } else if (users_.At(index).image == ViewerUsers::kImageClosed || window == nullptr) {
        miniature_->hide();
        members_->clear();
    } else {
        miniature_->show();
        // A window whose connection was lost keeps its last miniature, but its member list is
        // still refreshed.
        if (viewScreen_->isChecked() && !lost_.contains(window)) UpdateMiniature(window);
        UpdateMembers(window);
    }
    // The timer runs while there is something to show or to destroy.
    if (windows_.empty()) miniTimer_->stop();
}

// drawn counts the blocks and drags received. For example, 40 blocks and 2 drags give 42; if the
// next tick still sees 42 for the same window and a picture is shown, nothing is rescaled.
void TMainForm::UpdateMiniature(TViewer* window) {
    TVelmoraView* view = window->View();
    if (view == nullptr) return;
    // Only a picture that changed since the last miniature is scaled again
    // (what the view received tells), straight from the back buffer under
    // its lock: reading it once costs less than copying it first.
    const ViewFigures figures = view->Figures();
    const uint64_t drawn = figures.blocks + figures.drags;
    if (window == miniatureOf_ && drawn == miniatureDrawn_ && !miniature_->pixmap().isNull()) {
        return;
    }
    // The QImage only wraps the back buffer's pixels, 4 bytes per pixel. scaled() produces its own
    // copy, so all reading is done while the picture lock is held.
    QImage scaled;
    view->Dispatcher().WithPicture([&](const ViewPicture& picture, const PointerShape&) {
        const ViewImage& back = picture.BackBuffer();
        if (back.Empty()) return;
        scaled = QImage(reinterpret_cast<const uchar*>(back.Pixels()), back.Width(), back.Height(),
                        back.Width() * 4, QImage::Format_RGB32)
                     .scaled(miniature_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    });
    // An empty back buffer leaves the old picture and the recorded count unchanged, so the next
    // tick tries again.
    if (scaled.isNull()) return;
    miniatureOf_ = window;
    miniatureDrawn_ = drawn;
    miniature_->setPixmap(QPixmap::fromImage(scaled));
}

// No members empties the list; the list is rebuilt only when the count differs, and members
// holding control get the control icon.
void TMainForm::UpdateMembers(TViewer* window) {
    TVelmoraView* view = window->View();
    if (view == nullptr) return;
    const MemberList& list = view->Dispatcher().Members();
    const int count = list.Count();
    if (count == 0) {
        members_->clear();
        return;
    }
    // A list of the same size is left as it is, even when the control right
    // moved within it (as designed).
    if (members_->topLevelItemCount() == count) return;
    members_->clear();
    QList<QTreeWidgetItem*> rows;
    for (const MemberList::Member& member : list.Members()) {
        auto* row =
            new QTreeWidgetItem(QStringList{QString(), QString::fromStdString(member.name)});
        if (member.holdsControl) row->setIcon(0, stateIcons_[ViewerUsers::kImageControl]);
        rows.append(row);
    }
    members_->addTopLevelItems(rows);
}

// --- Closing ----------------------------------------------------------------------

void TMainForm::closeEvent(QCloseEvent* event) {
    // finished_ is set only by BrokerStopped, and that is the only path on which a close is
    // accepted.
    if (finished_) {
        event->accept();
        return;
    }
    event->ignore();
    // Further close requests during shutdown are dropped.
    if (shuttingDown_) return;
    shuttingDown_ = true;
    miniTimer_->stop();
    centralWidget()->setEnabled(false);
    menuBar()->setEnabled(false);
    status_->showMessage(QStringLiteral("종료하는 중..."));
    // Every window closes; their views end together, each on its thread.
    for (TViewer* window : std::vector<TViewer*>(windows_)) {
        window->close();
        window->RequestViewStop();
    }
    shutdownTimer_->start();
}

// Destroys every window whose view has ended. The broker is stopped only once no window remains.
void TMainForm::ShutdownTick() {
    for (TViewer* window : std::vector<TViewer*>(windows_)) {
        if (window->ViewEnded()) DestroyWindow(window);
    }
    if (!windows_.empty()) return;
    shutdownTimer_->stop();
    // The broker is stopped off this thread (the library's wait polls), so
    // the window keeps painting meanwhile; the wait is bounded.
    const std::string name = settings_.brokerName;
    // Name and limit are copied into the thread. this is still captured, to queue the result back
    // to the GUI thread.
    const uint32_t limit = settings_.brokerStopLimitMs;
    brokerStopper_ = std::thread([this, name, limit] {
        // The stop limit is written into the library settings before ZtifStopBroker, which bounds
        // its wait.
        ZtifSettings settings = ZtifGetSettings();
        settings.stopLimitMs = limit;
        ZtifSetSettings(settings);
        ZtifStopBroker(name.c_str());
        const std::string lock = BrokerLock::LockPath(name);
        // The broker counts as gone when it has no lock path or its lock shows no live broker.
        const bool gone = lock.empty() || !BrokerLock::IsBrokerAlive(lock);
        QMetaObject::invokeMethod(
            this, [this, gone] { BrokerStopped(gone); }, Qt::QueuedConnection);
    });
}

// Stops everything without the event loop. If the stopper thread already runs, it is only joined,
// and its queued BrokerStopped is left unhandled here. Otherwise views are polled every 5 ms until
// all end or limitMs passes.
void TMainForm::EndWithoutDisplay(uint32_t limitMs) {
    const uint32_t start = Tick();
    if (brokerStopper_.joinable()) {
        // Closing had already come to the broker.
        brokerStopper_.join();
        return;
    }
    for (TViewer* window : windows_) window->RequestViewStop();
    while (TickSince(start) < limitMs &&
           std::any_of(windows_.begin(), windows_.end(),
                       [](const TViewer* window) { return !window->ViewEnded(); })) {
        SleepMs(5);
    }
    ZtifSettings settings = ZtifGetSettings();
    // Whatever remains of the budget goes to the broker, at least 1 ms. With a limit of 3000 and
    // 1200 elapsed, 1800 is left; with 3500 elapsed, min clamps the subtraction to 0, which
    // becomes 1.
    settings.stopLimitMs = std::max<uint32_t>(limitMs - std::min(limitMs, TickSince(start)), 1);
    ZtifSetSettings(settings);
    ZtifStopBroker(settings_.brokerName.c_str());
}

// The thread has finished by the time this queued call runs, so the join does not block.
void TMainForm::BrokerStopped(bool brokerGone) {
    if (brokerStopper_.joinable()) brokerStopper_.join();
    // finished_ must be set before close() so that closeEvent accepts it.
    const auto finish = [this] {
        finished_ = true;
        close();
        emit Finished(0);
    };
    if (brokerGone) {
        finish();
        return;
    }
    // The limit is shown in seconds with up to 3 significant digits, so 2500 ms reads as 2.5.
    const QString seconds = QString::number(settings_.brokerStopLimitMs / 1000.0, 'g', 3);
    status_->showMessage(QStringLiteral("브로커가 %1초 안에 끝나지 않았습니다 (%2)")
                             .arg(seconds, QString::fromStdString(settings_.brokerName)));
    std::fprintf(stderr,
                 "VelmoraViewer: the broker %s did not exit within %s s; it is left running\n",
                 settings_.brokerName.c_str(), seconds.toStdString().c_str());
    // When the broker is still running, the window stays for lingerMs, showing the notice, before
    // it finishes.
    QTimer::singleShot(static_cast<int>(settings_.lingerMs), this, finish);
}

}  // namespace velmora
