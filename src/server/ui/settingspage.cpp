/*
 * Builds the settings page from the SettingsControls specs and mirrors a SettingsModel. Every
 * control is created once and stored in controls_ by its id. Each edit goes to model_, and then
 * Changed() publishes the model to the live configuration and ShowState() rewrites every widget
 * from the model. Bind must come first: until then network changes are ignored, nothing is
 * published, and Apply and Default return early. The password row is built by hand outside the
 * specs, and its text is handed to the model as UTF-8 and wiped.
 */
#include "server/ui/settingspage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include "platform/ini_file.h"
#include "server/config/liveconfig.h"
#include "server/config/passwordhash.h"
#include "server/ui/messageboxes.h"

namespace velmora::serverui {
namespace {

using C = SettingsControl;

// This is the gap between groups, columns and buttons; inside a group, Compact sets 1.
constexpr int kSpacing = 4;
// Spin edits and the list as tall as the form's, so the page holds every
// heading in 400 x 371.
constexpr int kControlHeight = 22;

// Applied to every group's rows and to the page, with 6 pixels at the sides, 0 at the top and 2 at
// the bottom.
void Compact(QLayout* layout) {
    layout->setContentsMargins(6, 0, 6, 2);
    layout->setSpacing(1);
}

// Text kept to one line: what does not fit its width ends in "…", while
// text() stays the whole text.
class OneLineLabel : public QLabel {
  public:
    // A minimum width of 0 lets the layout shrink the label below its text, while the height still
    // comes from QLabel.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect area = contentsRect();
        // The text is elided to the contents width at each paint, so resizing the label changes
        // only what is drawn.
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
        style()->drawItemText(&painter, area, int(alignment()), palette(), isEnabled(), shown,
                              foregroundRole());
    }
};

}  // namespace

SettingsPage::SettingsPage(QWidget* parent) : QWidget(parent) {
    // Every control exists before any layout is built, so label() can set buddies and the layouts
    // only place widgets that already exist.
    for (const ControlSpec& spec : SettingsControls()) {
        QWidget* widget = MakeControl(spec);
        controls_[size_t(spec.id)] = widget;
        Connect(spec, widget);
    }
    const auto control = [this](C id) { return Control(id); };
    const auto label = [this](C id) {
        // The buddy lets the label's mnemonic move focus to its control.
        auto* text = new QLabel(Text(Spec(id).text));
        text->setBuddy(Control(id));
        return text;
    };

    // 연결 정보 | 데이터 압축
    auto* connection = new QFormLayout;
    connection->addRow(label(C::E_PORT), control(C::E_PORT));
    auto* compression = new QFormLayout;
    compression->addRow(label(C::E_COMPRESS_LEVEL), control(C::E_COMPRESS_LEVEL));

    // 이미지 정보: the network type and its preset.
    auto* image = new QGridLayout;
    image->addWidget(label(C::CB_NETWORK), 0, 0);
    image->addWidget(control(C::CB_NETWORK), 0, 1);
    int row = 1;
    // These go on rows 1 to 3 under the network list, for example E_MAXSENDBLOCK on row 3, with
    // the controls right-aligned.
    for (C id : {C::E_DESKTOPCHGCHECKTIME, C::E_DESKTOPIMGSENDTIME, C::E_MAXSENDBLOCK}) {
        image->addWidget(label(id), row, 0);
        image->addWidget(control(id), row, 1, Qt::AlignRight);
        ++row;
    }
    // Column 0 takes the extra width, which pushes the value controls to the right edge.
    image->setColumnStretch(0, 1);

    // 제어권 | 색상 변환
    auto* policy = new QVBoxLayout;
    // Once Group puts these in one box they share a parent, so Qt's auto-exclusive radio buttons
    // keep one choice per box (the colour buttons likewise).
    for (C id : {C::RB_AUTOSEND, C::RB_CHKSEND, C::RB_NOSEND}) policy->addWidget(control(id));
    auto* colour = new QHBoxLayout;
    for (C id : {C::RB_24, C::RB_16, C::RB_8}) colour->addWidget(control(id));

    // 사용자 제한 under 색상 변환; 포인터 beside the buttons, under 제어권
    auto* pointer = new QVBoxLayout;
    pointer->addWidget(control(C::CHK_POINTERFIRST));
    userLimitRows_ = new QFormLayout;
    userLimitRows_->addRow(label(C::E_MAXUSER), control(C::E_MAXUSER));
    // The password rows are appended to userLimitRows_, so this must follow the E_MAXUSER row.
    MakePasswordRow();
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(kSpacing);
    buttons->addStretch(1);
    buttons->addWidget(control(C::BTN_DEFAULT));
    buttons->addWidget(control(C::BTN_APPLY));

    auto* page = new QVBoxLayout(this);
    Compact(page);
    page->addLayout(Row(Group("연결 정보", connection), Group("데이터 압축", compression)));
    page->addWidget(Group("이미지 정보", image));
    // The two columns below 이미지 정보 stack on their own, so the rows the
    // password adds under 사용자 제한 take their height from 제어권 (which
    // has room to spare) and the page keeps to its fixed area.
    auto* left = new QVBoxLayout;
    left->setSpacing(kSpacing);
    left->addWidget(Group("제어권", policy), 1);
    left->addWidget(Group("포인터", pointer));
    auto* right = new QVBoxLayout;
    right->setSpacing(kSpacing);
    right->addWidget(Group(" 색상 변환 ", colour));
    right->addWidget(Group("사용자 제한", userLimitRows_));
    // The stretch pushes the Default and Apply buttons to the bottom of the right column.
    right->addStretch(1);
    right->addLayout(buttons);
    auto* lower = new QHBoxLayout;
    lower->setSpacing(kSpacing);
    // The equal stretch factors split the width evenly between the two columns.
    lower->addLayout(left, 1);
    lower->addLayout(right, 1);
    page->addLayout(lower, 1);
}

void SettingsPage::MakePasswordRow() {
    // The password widgets are not among the SettingsControls specs, so ShowState leaves them
    // alone and ShowPassword updates them.
    password_ = new QLineEdit;
    password_->setObjectName("E_PASSWORD");
    password_->setEchoMode(QLineEdit::Password);
    password_->setFixedHeight(kControlHeight);
    // The bytes a password may have; longer Korean text is refused on Apply.
    password_->setMaxLength(int(kMaxPasswordBytes));
    removePassword_ = new QPushButton(Text(kRemovePassword));
    removePassword_->setObjectName("BTN_PASSWORD_REMOVE");
    // As wide as its text: the field beside it needs the room.
    removePassword_->setFixedWidth(
        removePassword_->fontMetrics().horizontalAdvance(removePassword_->text()) + 16);
    passwordHint_ = new OneLineLabel;
    passwordHint_->setObjectName("LBL_PASSWORD");
    auto* text = new QLabel(Text(kPasswordLabel));
    text->setBuddy(password_);
    auto* field = new QHBoxLayout;
    field->setSpacing(kSpacing);
    field->addWidget(password_, 1);
    field->addWidget(removePassword_);
    userLimitRows_->addRow(text, field);
    userLimitRows_->addRow(passwordHint_);

    // textEdited fires only for the user's typing, not for clear() or setText, so clearing the
    // field after Apply does not reach the model.
    connect(password_, &QLineEdit::textEdited, this, [this](const QString& typed) {
        QByteArray utf8 = typed.toUtf8();
        model_.OnPasswordEdited(std::string_view(utf8.constData(), size_t(utf8.size())));
        // The temporary UTF-8 copy is overwritten once the model has taken the text.
        utf8.fill('\0');
        Changed();
    });
    connect(removePassword_, &QPushButton::clicked, this, [this] {
        // clear() emits no textEdited, so the model sees only the removal.
        password_->clear();
        model_.OnRemovePassword();
        Changed();
    });
}

void SettingsPage::ShowPassword() {
    const SettingsState& s = model_.State();
    // Remove is enabled only while a password is stored and its removal is not already pending.
    removePassword_->setEnabled(s.passwordStored && s.passwordChange != PasswordChange::kRemove);
    password_->setPlaceholderText(s.passwordStored ? QStringLiteral("바꾸지 않음")
                                                   : QStringLiteral("없음"));
    // A short line under 사용자 제한, the whole sentence as its tooltip.
    QString hint, tip;
    switch (s.passwordChange) {
        case PasswordChange::kKeep:
            if (s.passwordStored) {
                hint = QStringLiteral("암호 설정됨: 비워 두면 유지");
                tip = QStringLiteral("암호가 설정되어 있습니다. 칸을 비워 두면 그대로 유지됩니다.");
            } else {
                hint = QStringLiteral("암호 없음: 누구나 접속 가능");
                tip = QStringLiteral("암호가 없습니다. 누구나 접속할 수 있습니다.");
            }
            break;
        case PasswordChange::kSet:
            if (s.passwordStored) {
                hint = QStringLiteral("적용하면 새 암호로 바뀝니다.");
                tip = QStringLiteral("적용하면 입력한 암호로 바뀝니다.");
            } else {
                hint = QStringLiteral("적용하면 암호가 설정됩니다.");
                tip = QStringLiteral("적용하면 입력한 암호가 설정됩니다.");
            }
            break;
        case PasswordChange::kRemove:
            hint = QStringLiteral("적용하면 암호가 해제됩니다.");
            tip = QStringLiteral("적용하면 암호가 해제되어 누구나 접속할 수 있습니다.");
            break;
    }
    passwordHint_->setText(hint);
    passwordHint_->setToolTip(tip);
}

// Both sides get stretch 1, so the two groups share the row's width evenly.
QHBoxLayout* SettingsPage::Row(QWidget* left, QWidget* right) {
    auto* row = new QHBoxLayout;
    row->setSpacing(kSpacing);
    row->addWidget(left, 1);
    row->addWidget(right, 1);
    return row;
}

QGroupBox* SettingsPage::Group(const char* title, QLayout* rows) {
    // The box takes ownership of the layout and, through it, of its widgets.
    auto* box = new QGroupBox(Text(title));
    Compact(rows);
    box->setLayout(rows);
    return box;
}

QWidget* SettingsPage::MakeControl(const ControlSpec& spec) {
    QWidget* widget = nullptr;
    switch (spec.kind) {
        case ControlKind::SpinEdit: {
            auto* spin = new QSpinBox;
            spin->setRange(spec.minValue, spec.maxValue);
            spin->setValue(spec.formValue);
            spin->setAlignment(Qt::AlignRight);
            spin->setMinimumWidth(64);
            spin->setFixedHeight(kControlHeight);
            // Not editable by typing: the arrows (buttons, keys, wheel) only.
            if (!spec.editable) spin->findChild<QLineEdit*>()->setReadOnly(true);
            widget = spin;
            break;
        }
        case ControlKind::DropDown: {
            auto* list = new QComboBox;
            // Every drop-down is filled with kNetworkItems, and its index comes from
            // spec.formValue.
            for (const std::string_view item : kNetworkItems) {
                list->addItem(QString::fromUtf8(item.data(), qsizetype(item.size())));
            }
            list->setCurrentIndex(spec.formValue);
            list->setFixedHeight(kControlHeight);
            widget = list;
            break;
        }
        case ControlKind::CheckBox: {
            auto* box = new QCheckBox(Text(spec.text));
            box->setChecked(spec.checked);
            widget = box;
            break;
        }
        case ControlKind::RadioButton: {
            auto* radio = new QRadioButton(Text(spec.text));
            radio->setChecked(spec.checked);
            widget = radio;
            break;
        }
        case ControlKind::Button:
            widget = new QPushButton(Text(spec.text));
            break;
    }
    // The object name comes from the spec name as Latin-1.
    widget->setObjectName(QString::fromLatin1(spec.name));
    widget->setEnabled(spec.enabled);
    return widget;
}

void SettingsPage::Connect(const ControlSpec& spec, QWidget* widget) {
    const C id = spec.id;
    switch (spec.kind) {
        case ControlKind::SpinEdit:
            connect(static_cast<QSpinBox*>(widget), &QSpinBox::valueChanged, this,
                    [this, id](int value) {
                        model_.OnSpinChanged(id, value);
                        Changed();
                    });
            break;
        case ControlKind::DropDown:
            // The network handler needs the live configuration, so it does nothing until Bind.
            connect(static_cast<QComboBox*>(widget), &QComboBox::currentIndexChanged, this,
                    [this](int index) {
                        if (live_ == nullptr) return;
                        model_.OnNetworkChanged(index, *live_);
                        Changed();
                    });
            break;
        case ControlKind::CheckBox:
            connect(static_cast<QCheckBox*>(widget), &QCheckBox::clicked, this,
                    [this, id](bool checked) {
                        model_.OnCheckClicked(id, checked);
                        Changed();
                    });
            break;
        case ControlKind::RadioButton:
            // Each handler takes only the buttons of its own group.
            connect(static_cast<QRadioButton*>(widget), &QRadioButton::clicked, this, [this, id] {
                // Both handlers are called for every radio button.
                model_.OnControlTypeClicked(id);
                model_.OnColorClicked(id);
                Changed();
            });
            break;
        case ControlKind::Button:
            connect(static_cast<QPushButton*>(widget), &QPushButton::clicked, this,
                    id == C::BTN_APPLY ? &SettingsPage::OnApply : &SettingsPage::OnDefault);
            break;
    }
}

QCheckBox* SettingsPage::TakeTraceBox() {
    // The trace check box can be taken only once; a second call returns nullptr.
    if (traceBoxTaken_) return nullptr;
    traceBoxTaken_ = true;
    return static_cast<QCheckBox*>(Control(C::CHK_TRACE));
}

void SettingsPage::Bind(LiveConfig* live, IniFile* ini, std::function<void(int)> changeDepth) {
    live_ = live;
    ini_ = ini;
    changeDepth_ = std::move(changeDepth);
    (void)model_.Load(*ini_);  // the program read the same record from the same file
    // The loaded state is published and then shown, so the live configuration and the widgets
    // start from the file's record.
    model_.Publish(*live_);
    ShowState();
}

void SettingsPage::Changed() {
    // Before Bind only the widgets are refreshed; nothing is published.
    if (live_ != nullptr) model_.Publish(*live_);
    ShowState();
}

void SettingsPage::ShowState() {
    for (const ControlSpec& spec : SettingsControls()) {
        QWidget* widget = Control(spec.id);
        // Without blocking signals, setValue would fire valueChanged, which would call the model
        // and Changed() again and rerun ShowState.
        const QSignalBlocker quiet(widget);
        switch (spec.kind) {
            case ControlKind::SpinEdit:
                static_cast<QSpinBox*>(widget)->setValue(model_.Value(spec.id));
                break;
            case ControlKind::DropDown:
                static_cast<QComboBox*>(widget)->setCurrentIndex(model_.Value(spec.id));
                break;
            case ControlKind::CheckBox:
                static_cast<QCheckBox*>(widget)->setChecked(model_.Checked(spec.id));
                break;
            case ControlKind::RadioButton:
                // Checking one unchecks the others of its box.
                if (model_.Checked(spec.id)) static_cast<QRadioButton*>(widget)->setChecked(true);
                break;
            case ControlKind::Button:
                widget->setEnabled(model_.Enabled(spec.id));
                break;
        }
    }
    ShowPassword();
}

// The steps run in order: confirm, announce the restart when the port changed, apply, refresh the
// page, then report the password, colour and save results.
void SettingsPage::OnApply() {
    if (live_ == nullptr || ini_ == nullptr) return;
    if (!AskYesNo(this, Text(kConfirmCaption), Text(kApplyQuestion))) return;
    // The restart notice is shown before Apply and only when the port field differs.
    if (model_.State().portChanged) {
        Inform(this, Text(kConfirmCaption), Text(kRestartNotice), QMessageBox::Information);
    }
    const SettingsModel::ApplyOutcome outcome = model_.Apply(*live_, *ini_);
    password_->clear();  // the password is never shown again
    Changed();
    if (outcome.passwordResult == phTooLong) {
        Inform(this, Text(kSaveFailedCaption),
               QStringLiteral("암호가 너무 깁니다 (UTF-8로 %1바이트까지). 암호는 바뀌지 "
                              "않았습니다.")
                   .arg(kMaxPasswordBytes),
               QMessageBox::Warning);
    } else if (outcome.passwordResult != phOk) {
        Inform(this, Text(kSaveFailedCaption),
               QStringLiteral("암호를 처리하지 못했습니다 (메모리 부족). 암호는 바뀌지 "
                              "않았습니다."),
               QMessageBox::Warning);
    }
    // The depth callback runs only when the colour setting changed and a callback was bound, and
    // it receives the model's bit count.
    if (outcome.colorChanged && changeDepth_) changeDepth_(outcome.colorBits);
    if (outcome.saveResult != iniOk) {
        // The running server has the new settings; the file keeps the old.
        Inform(this, Text(kSaveFailedCaption),
               QStringLiteral("설정을 저장하지 못했습니다.\n%1\n\n바뀐 설정은 실행 중인 서버에 "
                              "적용되었지만, 프로그램을 다시 시작하면 파일에 남아 있는 이전 "
                              "설정이 쓰입니다.")
                   .arg(Text(ini_->Path())),
               QMessageBox::Warning);
    }
}

// Unlike Apply, this needs only live_, and ini_ is not passed to the model.
void SettingsPage::OnDefault() {
    if (live_ == nullptr) return;
    if (!AskYesNo(this, Text(kConfirmCaption), Text(kDefaultQuestion))) return;
    model_.Default(*live_);
    Changed();
}

}  // namespace velmora::serverui
