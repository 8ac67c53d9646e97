// The server's main window, TMainForm: caption "ZT Velmora Server 0.7", a
// fixed 400 x 371 window with system menu and minimise box, the menu
// "파일(&F)" with MI_EXIT "서비스 종료(&X)", the pages (tabs on the right):
// " 환경설정 " (SettingsPage), "사용자 정보" (UsersPage), " 감시현황 "
// (TracePage), and the status bar SB with "상태" and the sharing panel.
//
// The window only shows: the program (WindowProgram) decides what the close
// box and the menu do, through closeBoxPressed and exitRequested.
#pragma once

#include <QMainWindow>

class QAction;
class QLabel;
class QTabWidget;

namespace velmora::serverui {

class SettingsPage;
class TracePage;
class UsersPage;

class TMainForm : public QMainWindow {
    Q_OBJECT

  public:
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 371;
    static constexpr const char* kCaption = "ZT Velmora Server 0.7";

    explicit TMainForm(QWidget* parent = nullptr);

    SettingsPage* Settings() const { return settings_; }
    UsersPage* Users() const { return users_; }
    TracePage* Trace() const { return trace_; }
    QTabWidget* Pages() const { return pages_; }

    // The status bar's second panel: what the capture thread reports.
    void ShowSharing(const QString& text);
    QString SharingText() const;

  signals:
    void closeBoxPressed();
    void exitRequested();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    SettingsPage* settings_ = nullptr;
    UsersPage* users_ = nullptr;
    TracePage* trace_ = nullptr;
    QTabWidget* pages_ = nullptr;
    QLabel* sharing_ = nullptr;
};

}  // namespace velmora::serverui
