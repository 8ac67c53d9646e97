/*
 * Ties the tray icon, its pop-up menu and the main window to a ServerProgram, and carries the
 * server's reports from ServerEvents to the pages. Start sets a wake-up that queues Drain on this
 * object's thread, starts the server, binds the settings page, shows the icon or the window, and
 * arms the start-up timer. Exit is the one shut-down path: exiting_ makes it run once. Open,
 * OnCloseBox and the timer also check exiting_, so nothing reappears during or after the
 * shut-down. Reported error boxes wait in boxes_ and are shown one at a time.
 */
#include "server/ui/windowprogram.h"

#include <QAction>
#include <QApplication>
#include <QFont>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <cstdio>

#include "server/app/serverprogram.h"
#include "server/ui/icons.h"
#include "server/ui/messageboxes.h"
#include "server/ui/settingspage.h"
#include "server/ui/tmainform.h"
#include "server/ui/tracepage.h"
#include "server/ui/userspage.h"

namespace velmora::serverui {
namespace {

constexpr const char* kErrorCaption = "오류";

void PrintError(const std::string& line) {
    std::fprintf(stderr, "VelmoraServer: %s\n", line.c_str());
    std::fflush(stderr);
}

// Codes not listed here fall to the general sentence with the error. The two ports are the
// configured one and the next, so port 5500 gives "5500, 5501".
QString StartFailureText(int code, const ServerProgram& program, const std::string& error) {
    switch (code) {
        case ServerProgram::kPortUnavailable:
            return QStringLiteral(
                       "UDP 포트 %1, %2을(를) 열 수 없습니다.\n"
                       "다른 프로그램이 이 포트를 쓰고 있습니다. \"ZTVLSRV.INI\"의 [SOCKET] PORT를 "
                       "바꾼 뒤 다시 시작하십시오.")
                .arg(program.Port())
                .arg(int(program.Port()) + 1);
        case ServerProgram::kBadPort:
            return QStringLiteral(
                       "\"ZTVLSRV.INI\"의 [SOCKET] PORT 값 \"%1\"은(는) 쓸 수 없는 포트입니다.\n"
                       "1에서 65534 사이의 값을 적은 뒤 다시 시작하십시오.")
                .arg(Text(program.PortText()));
        case ServerProgram::kNoDisplay:
            return QStringLiteral("공유할 X 디스플레이에 연결할 수 없습니다.\n%1").arg(Text(error));
        case ServerProgram::kNoRuntimeDir:
            return QStringLiteral("실행 폴더를 쓸 수 없어 서버를 시작할 수 없습니다.\n%1")
                .arg(Text(error));
        default:
            return QStringLiteral("서버를 시작할 수 없습니다.\n%1").arg(Text(error));
    }
}

}  // namespace

WindowProgram::WindowProgram(ServerProgram& program, ServerEvents& events, QObject* parent)
    : QObject(parent), program_(program), events_(events) {
    // The window and its boxes in the Korean font.
    QApplication::setFont(QFont(QStringLiteral("NanumGothic"), 9));
    window_ = std::make_unique<TMainForm>();
    connect(window_.get(), &TMainForm::closeBoxPressed, this, &WindowProgram::OnCloseBox);
    connect(window_.get(), &TMainForm::exitRequested, this, [this] { Exit(0); });

    // The menu is owned by the window and the tray icon by this object, so both are deleted with
    // their owners.
    pop_ = new QMenu(window_.get());
    pop_->setObjectName(QStringLiteral("POP"));
    QAction* open = pop_->addAction(QStringLiteral("열기(&O)"));
    open->setObjectName(QStringLiteral("MIOPEN"));
    pop_->addSeparator();
    QAction* info = pop_->addAction(QStringLiteral("About ZT Velmora..."));
    info->setObjectName(QStringLiteral("MIINFO"));
    pop_->addSeparator();
    QAction* exit = pop_->addAction(QStringLiteral("종료(&X)"));
    exit->setObjectName(QStringLiteral("MIEXIT"));
    connect(open, &QAction::triggered, this, &WindowProgram::Open);
    connect(info, &QAction::triggered, this, &WindowProgram::About);
    connect(exit, &QAction::triggered, this, [this] { Exit(0); });

    tray_ = new QSystemTrayIcon(ProgramIcon(), this);
    tray_->setObjectName(QStringLiteral("TRAY"));
    tray_->setToolTip(Text(kTrayTip));
    tray_->setContextMenu(pop_);  // a right click pops it up at the pointer
    // Only Trigger, a single left click, opens the window; the context menu handles right clicks.
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger) Open();
    });

    startUpTimer_.setObjectName(QStringLiteral("TM"));
    startUpTimer_.setInterval(kStartUpPollMs);
    // The timer is single-shot: OnStartUpTimer restarts it itself while start-up is pending, so no
    // poll fires on top of one still showing a box.
    startUpTimer_.setSingleShot(true);
    connect(&startUpTimer_, &QTimer::timeout, this, &WindowProgram::OnStartUpTimer);
}

// Muting comes first so that the wake function cannot queue Drain onto a destroyed object.
// Shutdown runs only if Start succeeded and Exit has not already run it.
WindowProgram::~WindowProgram() {
    // Nothing may wake this object once it is gone.
    events_.Mute();
    if (running_) {
        exiting_ = true;
        program_.Shutdown();
    }
}

int WindowProgram::Start() {
    // The wake function may be called from server threads; the queued call runs Drain later on
    // this object's thread. It is set before program_.Start so that reports made during start-up
    // are not lost.
    events_.SetWake(
        [this] { QMetaObject::invokeMethod(this, &WindowProgram::Drain, Qt::QueuedConnection); });
    std::string error;
    const int started = program_.Start(&error);
    if (started != ServerProgram::kStarted) {
        ShowStartFailure(started, error);
        return 1;
    }
    running_ = true;
    // Binding happens only after a successful start; a colour-depth change from the page is
    // forwarded to the running program.
    window_->Settings()->Bind(program_.Config(), program_.Ini(),
                              [this](int depth) { program_.ChangeColourDepth(depth); });
    // Tray availability is checked once here; Open and OnCloseBox rely on this stored value
    // afterwards.
    trayAvailable_ = QSystemTrayIcon::isSystemTrayAvailable();
    if (trayAvailable_) {
        tray_->show();
    } else {
        PrintError(
            "no system tray on this display: the window stays open, and its close box "
            "minimises it");
        window_->show();
    }
    startUpTimer_.start();
    return kRunning;
}

void WindowProgram::ShowStartFailure(int code, const std::string& error) {
    PrintError(error);
    Inform(nullptr, Text(kErrorCaption), StartFailureText(code, program_, error),
           QMessageBox::Critical);
}

void WindowProgram::Open() {
    if (exiting_) return;
    // The icon is shown only while the window is hidden; OnCloseBox puts it back.
    if (trayAvailable_) tray_->hide();
    window_->showNormal();
    window_->raise();
    window_->activateWindow();
}

void WindowProgram::OnCloseBox() {
    if (exiting_) return;
    if (trayAvailable_) {
        window_->hide();
        tray_->setToolTip(Text(kTrayTip));
        tray_->show();
    } else {
        window_->showMinimized();
    }
}

void WindowProgram::About() {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("About ZT Velmora..."),
                    QStringLiteral("%1\n\n이 컴퓨터의 데스크탑을 최대 10명의 사용자와 공유합니다.\n"
                                   "UDP 포트 %2, %3에서 연결을 받습니다.")
                        .arg(Text(TMainForm::kCaption))
                        .arg(program_.Port())
                        .arg(int(program_.Port()) + 1),
                    QMessageBox::Ok, window_->isVisible() ? window_.get() : nullptr);
    box.setIconPixmap(ProgramIcon().pixmap(48, 48));
    box.button(QMessageBox::Ok)->setText(QStringLiteral("확인"));
    box.exec();
}

void WindowProgram::Drain() {
    // One call takes everything queued so far. The status panel changes only when the batch
    // carries a status.
    ServerEvents::Batch batch = events_.Take();
    if (batch.hasStatus) window_->ShowSharing(Text(batch.status));
    window_->Trace()->Append(batch.trace);
    for (const ServerEvents::UserEvent& user : batch.users) {
        // The table returns the row the event touched, and the page redraws that row.
        const int row = user.connected ? users_.Connected(user.name, user.time)
                                       : users_.Disconnected(user.name);
        window_->Users()->ShowRow(users_, row);
    }
    for (ServerEvents::ErrorBox& box : batch.errors) {
        PrintError(box.caption + ": " + box.text);
        boxes_.push_back(std::move(box));
    }
    ShowErrorBoxes();
}

void WindowProgram::ShowErrorBoxes() {
    // One box at a time: a report that comes while one is open waits for it.
    if (boxOpen_) return;
    boxOpen_ = true;
    // A Drain that runs while a box is open sees boxOpen_ and returns, leaving its boxes queued.
    // This loop shows them next. Once exiting_ is set, the boxes still queued are not shown.
    while (!boxes_.empty() && !exiting_) {
        const ServerEvents::ErrorBox box = boxes_.front();
        boxes_.pop_front();
        Inform(nullptr, Text(box.caption), Text(box.text), QMessageBox::Critical);
    }
    boxOpen_ = false;
}

void WindowProgram::OnStartUpTimer() {
    if (exiting_) return;
    // The capture thread's box comes first, and the shut-down waits for it.
    Drain();
    // A box still open, or a shut-down under way, postpones the check by another 300 ms.
    if (boxOpen_ || exiting_) {
        startUpTimer_.start();
        return;
    }
    // A negative status is a failed start and 1 means running; any other value, such as 0, means
    // still starting, so the timer is restarted.
    const int status = program_.Status();
    if (status < 0) {
        PrintError("the screen source could not be started; shutting down");
        Exit(1);
    } else if (status != 1) {
        startUpTimer_.start();
    }
}

void WindowProgram::Exit(int exitCode) {
    if (exiting_) return;
    exiting_ = true;
    startUpTimer_.stop();
    // Shutdown comes before Mute and Drain, so the sessions' last reports are already in the inbox
    // when the final Drain reads them.
    if (running_) program_.Shutdown();  // sessions end; their reports only land in the inbox
    running_ = false;
    events_.Mute();
    Drain();  // the ended sessions, for a window that is still looked at
    tray_->hide();
    window_->hide();
    // The caller ends the event loop with exitCode on this signal.
    emit finished(exitCode);
}

}  // namespace velmora::serverui
