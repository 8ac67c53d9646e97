/*
 * Builds the server's main window and lets others decide what its buttons do. The file menu's exit
 * item is re-emitted as exitRequested, and the close box as closeBoxPressed. The three pages sit
 * in a tab widget with the tabs on the east side. The status bar has a fixed "상태" panel followed
 * by the sharing panel, which ShowSharing sets and SharingText reads back.
 */
#include "server/ui/tmainform.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QTabWidget>

#include "server/ui/icons.h"
#include "server/ui/messageboxes.h"
#include "server/ui/settingspage.h"
#include "server/ui/tracepage.h"
#include "server/ui/userspage.h"

namespace velmora::serverui {

TMainForm::TMainForm(QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("TMainForm"));
    setWindowTitle(Text(kCaption));
    setWindowIcon(ProgramIcon());

    QMenu* file = menuBar()->addMenu(QStringLiteral("파일(&F)"));
    file->setObjectName(QStringLiteral("MI_FILE"));
    QAction* exit = file->addAction(QStringLiteral("서비스 종료(&X)"));
    exit->setObjectName(QStringLiteral("MI_EXIT"));
    connect(exit, &QAction::triggered, this, &TMainForm::exitRequested);

    settings_ = new SettingsPage;
    users_ = new UsersPage;
    // The settings page must exist first: TakeTraceBox hands over the trace check box that the
    // settings page made with its other controls, and the trace page puts it in its own layout.
    trace_ = new TracePage(settings_->TakeTraceBox());
    pages_ = new QTabWidget;
    pages_->setObjectName(QStringLiteral("PAGES"));
    pages_->setTabPosition(QTabWidget::East);
    pages_->setDocumentMode(false);
    pages_->addTab(settings_, QStringLiteral(" 환경설정 "));
    pages_->addTab(users_, QStringLiteral("사용자 정보"));
    pages_->addTab(trace_, QStringLiteral(" 감시현황 "));
    setCentralWidget(pages_);

    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("SB"));
    bar->setSizeGripEnabled(false);
    auto* state = new QLabel(QStringLiteral("상태"));
    state->setObjectName(QStringLiteral("SB_STATE"));
    state->setMinimumWidth(60);
    sharing_ = new QLabel;
    sharing_->setObjectName(QStringLiteral("SB_SHARING"));
    bar->addWidget(state);
    // Stretch 1 gives the sharing panel all the width left after the "상태" panel, which is at least
    // 60 pixels.
    bar->addWidget(sharing_, 1);

    // The size is fixed and the size grip is off, so the window stays 400 x 371.
    setFixedSize(kWidth, kHeight);
}

void TMainForm::ShowSharing(const QString& text) {
    sharing_->setText(text);
}

QString TMainForm::SharingText() const {
    return sharing_->text();
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // The window is never destroyed by its close box; the program decides
    // between hiding it (tray) and minimising it (no tray).
    event->ignore();
    // The event is ignored before the signal, so Qt neither hides nor closes the window unless a
    // receiver does.
    emit closeBoxPressed();
}

}  // namespace velmora::serverui
