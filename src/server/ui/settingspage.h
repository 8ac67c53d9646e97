// The " 환경설정 " page: every control of the settings model, made from its
// table (names, captions, bounds, enabled states), placed under the
// design's headings, and bound to the model: a user's change calls the
// model's handler and the page then shows the model's state; Apply and
// Default ask first, as designed. The monitoring page shows CHK_TRACE, which
// is made here with the other settings controls (TakeTraceBox).
//
// The model holds the rules; this page only asks, shows and hands on:
// Apply's record goes to the live copy the running threads read and to
// "ZTVLSRV.INI", a colour change to the program's colour-depth change.
#pragma once

#include <QWidget>
#include <array>
#include <functional>

#include "server/config/settingsmodel.h"

class QCheckBox;
class QFormLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLayout;
class QLineEdit;
class QPushButton;

namespace velmora {

class IniFile;
class LiveConfig;

namespace serverui {

class SettingsPage : public QWidget {
    Q_OBJECT

  public:
    // Texts of the page's own (a failed save, the logon password).
    static constexpr const char* kSaveFailedCaption = "오류";
    static constexpr const char* kPasswordLabel = "접속 암호";
    static constexpr const char* kRemovePassword = "해제";

    explicit SettingsPage(QWidget* parent = nullptr);

    // The running server: its live record and settings file, and what a
    // colour change is handed to. Loads the file into the controls.
    void Bind(LiveConfig* live, IniFile* ini, std::function<void(int depth)> changeDepth);

    // CHK_TRACE, for the monitoring page to place (once).
    QCheckBox* TakeTraceBox();

    const SettingsModel& Model() const { return model_; }
    QWidget* Control(SettingsControl id) const { return controls_[size_t(id)]; }

    // Shows the model's state in every control, without calling a handler.
    void ShowState();

  private:
    QWidget* MakeControl(const ControlSpec& spec);
    void Connect(const ControlSpec& spec, QWidget* widget);
    void Changed();
    void OnApply();
    void OnDefault();
    // The logon password's row under "사용자 제한": a masked field (never
    // filled from the stored hash), a button that removes the password, and
    // a line saying what Apply will do.
    void MakePasswordRow();
    void ShowPassword();
    QGroupBox* Group(const char* title, QLayout* rows);
    static QHBoxLayout* Row(QWidget* left, QWidget* right);

    SettingsModel model_;
    std::array<QWidget*, kSettingsControls> controls_{};
    QFormLayout* userLimitRows_ = nullptr;
    QLineEdit* password_ = nullptr;          // E_PASSWORD
    QPushButton* removePassword_ = nullptr;  // BTN_PASSWORD_REMOVE
    QLabel* passwordHint_ = nullptr;         // LBL_PASSWORD
    bool traceBoxTaken_ = false;

    LiveConfig* live_ = nullptr;
    IniFile* ini_ = nullptr;
    std::function<void(int)> changeDepth_;
};

}  // namespace serverui
}  // namespace velmora
