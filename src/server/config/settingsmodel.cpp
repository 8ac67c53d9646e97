/*
 * Holds the settings page's values and moves them between the INI file, the shared LiveConfig
 * record and the page. Load fills the state from the file and clears the change flags. The
 * handlers update the state, and most of them enable Apply or Default. Apply copies the state into
 * the live record under its lock, and Save then writes the whole record to the file. kControls
 * gives each control's bounds, and Clamp applies them to every spin value before it is stored.
 */
#include "server/config/settingsmodel.h"

#include <algorithm>

#include "platform/ini_file.h"
#include "server/config/passwordhash.h"

namespace velmora {
namespace {

using C = SettingsControl;
using K = ControlKind;

// clang-format off
constexpr std::array<ControlSpec, kSettingsControls> kControls = {{
    {C::E_PORT, "E_PORT", K::SpinEdit, "Port :", 100, 65535, 8888, true, true, false},
    {C::CB_NETWORK, "CB_NETWORK", K::DropDown, "네트워크:", 0, kNetworkTypes - 1, -1, false, true, false},
    {C::E_DESKTOPCHGCHECKTIME, "E_DESKTOPCHGCHECKTIME", K::SpinEdit, "바탕화면 변경 검사시간(ms):", 5, 1000, 50, false, true, false},
    {C::E_DESKTOPIMGSENDTIME, "E_DESKTOPIMGSENDTIME", K::SpinEdit, "이미지 전송 지연시간(ms):", 5, 1000, 10, false, true, false},
    {C::E_MAXSENDBLOCK, "E_MAXSENDBLOCK", K::SpinEdit, "최대 전송 블럭 수:", 10, 250, 100, false, true, false},
    {C::E_COMPRESS_LEVEL, "E_COMPRESS_LEVEL", K::SpinEdit, "이미지 압축 정도:", 1, 6, 1, false, true, false},
    {C::CHK_POINTERFIRST, "CHK_POINTERFIRST", K::CheckBox, "포인터 이미지 우선 처리", 0, 0, 0, false, false, false},
    {C::RB_AUTOSEND, "RB_AUTOSEND", K::RadioButton, "요청 시 자동 이양", 0, 0, 0, false, true, true},
    {C::RB_CHKSEND, "RB_CHKSEND", K::RadioButton, "요청 시 이양 여부 확인", 0, 0, 0, false, false, false},
    {C::RB_NOSEND, "RB_NOSEND", K::RadioButton, "제어 권 주지 않음", 0, 0, 0, false, true, false},
    {C::RB_24, "RB_24", K::RadioButton, "24 bit", 0, 0, 0, false, true, true},
    {C::RB_16, "RB_16", K::RadioButton, "16 bit", 0, 0, 0, false, true, false},
    {C::RB_8, "RB_8", K::RadioButton, "8 bit", 0, 0, 0, false, true, false},
    {C::E_MAXUSER, "E_MAXUSER", K::SpinEdit, "최대(명):", kUserLimitMin, kUserLimitMax, 2, false, true, false},
    {C::CHK_TRACE, "CHK_TRACE", K::CheckBox, "추적", 0, 0, 0, false, true, false},
    {C::BTN_DEFAULT, "BTN_DEFAULT", K::Button, "초기값(&D)", 0, 0, 0, false, false, false},
    {C::BTN_APPLY, "BTN_APPLY", K::Button, "적용(&A)", 0, 0, 0, false, false, false},
}};
// clang-format on

int Clamp(SettingsControl spin, int value) {
    // The bounds come from the control's row in kControls. For check boxes, radio buttons and
    // buttons both bounds are 0, so any value clamps to 0. For E_PORT, 70000 gives 65535 and 50
    // gives 100.
    const ControlSpec& s = Spec(spin);
    return std::clamp(value, s.minValue, s.maxValue);
}

// The radio buttons of the control-right policy and of the colour depth, in
// the order of their values.
constexpr C kControlButtons[] = {C::RB_AUTOSEND, C::RB_CHKSEND, C::RB_NOSEND};
// kColorButtons[i] and kColorBits[i] pair by index: RB_16 is index 1, so it means 16 bits.
constexpr C kColorButtons[] = {C::RB_24, C::RB_16, C::RB_8};
constexpr uint8_t kColorBits[] = {24, 16, 8};

}  // namespace

const std::array<ControlSpec, kSettingsControls>& SettingsControls() {
    return kControls;
}

// Indexes kControls by the enum's value, which works only because the rows are listed in the
// enum's order. A new control needs its row at the same position and a larger kSettingsControls.
const ControlSpec& Spec(SettingsControl control) {
    return kControls[static_cast<size_t>(control)];
}

// Only the spin edits and CB_NETWORK have a number; every other control gives 0.
int SettingsModel::Value(SettingsControl spin) const {
    switch (spin) {
        case C::E_PORT:
            return state_.port;
        case C::CB_NETWORK:
            return state_.network;
        case C::E_DESKTOPCHGCHECKTIME:
            return state_.frameCheckTime;
        case C::E_DESKTOPIMGSENDTIME:
            return state_.frameServiceDelay;
        case C::E_MAXSENDBLOCK:
            return state_.maxSendBlock;
        case C::E_COMPRESS_LEVEL:
            return state_.compressLevel;
        case C::E_MAXUSER:
            return state_.maxUsers;
        default:
            return 0;
    }
}

// A radio button is checked when it equals the one button remembered for its group, so exactly one
// per group reads as checked. Spin edits and buttons read false.
bool SettingsModel::Checked(SettingsControl control) const {
    if (control == C::CHK_POINTERFIRST) return state_.pointerFirst;
    if (control == C::CHK_TRACE) return state_.trace;
    return control == state_.controlButton || control == state_.colorButton;
}

// Only the two buttons change state. Every other control keeps its form's flag from kControls, so
// CHK_POINTERFIRST and RB_CHKSEND stay disabled.
bool SettingsModel::Enabled(SettingsControl control) const {
    if (control == C::BTN_APPLY) return state_.applyEnabled;
    if (control == C::BTN_DEFAULT) return state_.defaultEnabled;
    return Spec(control).enabled;
}

// Each preset field is clamped to its spin edit's bounds, so a stored check time of 2000 ms shows
// as 1000. The preset itself is not changed.
void SettingsModel::ShowPreset(const NETWORK_PRESET& preset) {
    state_.frameCheckTime = Clamp(C::E_DESKTOPCHGCHECKTIME, preset.frameCheckTime);
    state_.frameServiceDelay = Clamp(C::E_DESKTOPIMGSENDTIME, preset.frameServiceDelay);
    state_.maxSendBlock = Clamp(C::E_MAXSENDBLOCK, preset.maxSendBlock);
}

void SettingsModel::EnableButtons() {
    state_.applyEnabled = true;
    state_.defaultEnabled = true;
}

VelmoraConfig SettingsModel::Load(const IniFile& ini) {
    const VelmoraConfig config = ReadConfig(ini);
    // NetworkIndex gives -1 for a name of no known type, which leaves the drop-down with no
    // selection.
    state_.network = NetworkIndex(config.network);
    state_.port = Clamp(C::E_PORT, config.port);
    ShowPreset(config.current);  // the selected type's preset, or LAN without a selection
    state_.pointerFirst = config.pointerFirst != 0;
    // controlType 1, 2 and 3 map to RB_AUTOSEND, RB_CHKSEND and RB_NOSEND.
    if (config.controlType >= 1 && config.controlType <= 3) {
        state_.controlButton = kControlButtons[config.controlType - 1];
    }  // another value leaves the buttons as they are
    state_.compressLevel = Clamp(C::E_COMPRESS_LEVEL, config.compressLevel);
    state_.trace = config.trace != 0;
    // A depth other than 24, 16 or 8 matches no entry and keeps the colour button checked before.
    for (int i = 0; i < 3; ++i) {
        if (config.colorBits == kColorBits[i]) state_.colorButton = kColorButtons[i];
    }
    state_.maxUsers = Clamp(C::E_MAXUSER, config.maxUsers);
    // Only whether a hash exists is kept in the state; the hash itself stays in the returned
    // record.
    state_.passwordStored = !config.passwordHash.empty();
    state_.passwordChange = PasswordChange::kKeep;
    // A password typed before the reload is overwritten and dropped, so an Apply right after Load
    // keeps the stored hash.
    ForgetPassword(&typedPassword_);
    state_.applyEnabled = false;
    state_.defaultEnabled = false;
    state_.portChanged = false;
    return config;
}

void SettingsModel::OnSpinChanged(SettingsControl spin, int value) {
    // The value is clamped before it is stored, so a typed 0 in E_MAXUSER is kept as the lowest
    // bound. E_PORT also sets portChanged, which makes Apply ask for a restart.
    const int shown = Clamp(spin, value);
    switch (spin) {
        case C::E_PORT:
            state_.port = shown;
            state_.portChanged = true;
            break;
        case C::E_DESKTOPCHGCHECKTIME:
            state_.frameCheckTime = shown;
            break;
        case C::E_DESKTOPIMGSENDTIME:
            state_.frameServiceDelay = shown;
            break;
        case C::E_MAXSENDBLOCK:
            state_.maxSendBlock = shown;
            break;
        case C::E_COMPRESS_LEVEL:
            state_.compressLevel = shown;
            break;
        case C::E_MAXUSER:
            state_.maxUsers = shown;
            break;
        // CB_NETWORK lands here too; its changes go through OnNetworkChanged.
        default:
            return;  // not a spin edit
    }
    EnableButtons();
}

// -1 clears the selection and keeps the shown preset. Indexes 0 to 4 show that type's preset as
// the live record holds it, which may differ from the file after Default. Only Apply is enabled
// here.
void SettingsModel::OnNetworkChanged(int index, const LiveConfig& live) {
    if (index < -1 || index >= kNetworkTypes) return;
    state_.network = index;
    state_.applyEnabled = true;
    if (index >= 0) ShowPreset(live.Get().Preset(index));
}

// A control that is not one of the three buttons changes nothing and leaves Apply and Default as
// they were.
void SettingsModel::OnControlTypeClicked(SettingsControl radio) {
    for (C button : kControlButtons) {
        if (radio == button) {
            state_.controlButton = radio;
            EnableButtons();
        }
    }
}

// colorChanged stays set until Apply reports it, even if the user clicks back to the depth shown
// before.
void SettingsModel::OnColorClicked(SettingsControl radio) {
    for (C button : kColorButtons) {
        if (radio == button) {
            state_.colorButton = radio;
            state_.colorChanged = true;
            EnableButtons();
        }
    }
}

void SettingsModel::OnCheckClicked(SettingsControl check, bool checked) {
    if (check == C::CHK_POINTERFIRST) state_.pointerFirst = checked;
    if (check == C::CHK_TRACE) state_.trace = checked;
}

SettingsModel::~SettingsModel() {
    // Overwrites a typed password still held, so it does not remain in freed memory.
    ForgetPassword(&typedPassword_);
}

void SettingsModel::OnPasswordEdited(std::string_view text) {
    // The old text is overwritten before the new one is copied in. Emptying the field turns a
    // pending kSet back into kKeep but leaves a pending kRemove. Apply is not disabled again.
    ForgetPassword(&typedPassword_);
    typedPassword_.assign(text);
    if (!text.empty()) {
        state_.passwordChange = PasswordChange::kSet;
        state_.applyEnabled = true;
    } else if (state_.passwordChange == PasswordChange::kSet) {
        state_.passwordChange = PasswordChange::kKeep;
    }
}

// kRemove holds until a non-empty edit turns it into kSet, or until Apply or Load resets it to
// kKeep.
void SettingsModel::OnRemovePassword() {
    ForgetPassword(&typedPassword_);
    state_.passwordChange = PasswordChange::kRemove;
    state_.applyEnabled = true;
}

SettingsModel::ApplyOutcome SettingsModel::Apply(LiveConfig& live, IniFile& ini) {
    ApplyOutcome outcome{};
    outcome.showRestartNotice = state_.portChanged;
    outcome.passwordResult = phOk;
    std::string hash;
    PasswordChange password = state_.passwordChange;
    if (password == PasswordChange::kSet) {
        // The hash is computed before the lock is taken, because hashing takes tens of
        // milliseconds and Update's change must not block. A failed hash turns the change into
        // kKeep, so the stored hash survives.
        outcome.passwordResult = HashPassword(typedPassword_, &hash);
        if (outcome.passwordResult != phOk) password = PasswordChange::kKeep;
    }
    // The typed text is dropped whatever the result, so after phTooLong the user must type the
    // password again.
    ForgetPassword(&typedPassword_);
    const SettingsState& s = state_;
    live.Update([&s, password, &hash](VelmoraConfig& c) {
        if (password == PasswordChange::kSet) c.passwordHash = hash;
        if (password == PasswordChange::kRemove) c.passwordHash.clear();
        // The model keeps the port within 100..65535, so the 16-bit cast keeps its value.
        c.port = static_cast<uint16_t>(s.port);
        // With no type selected, the network name, the presets and current stay as they are in the
        // record.
        if (s.network >= 0) {
            c.network = std::string(kNetworkNames[static_cast<size_t>(s.network)]);
            // The edited values go into the selected type's preset and also become current, which
            // the running threads read on every pass.
            NETWORK_PRESET& preset = c.Preset(s.network);
            preset = {static_cast<uint16_t>(s.frameCheckTime),
                      static_cast<uint16_t>(s.frameServiceDelay),
                      static_cast<uint16_t>(s.maxSendBlock)};
            c.current = preset;
        }
        c.pointerFirst = s.pointerFirst ? 1 : 0;
        // Each radio group maps back by index: RB_CHKSEND at index 1 stores controlType 2, and
        // RB_16 stores 16.
        for (uint8_t i = 0; i < 3; ++i) {
            if (s.controlButton == kControlButtons[i]) c.controlType = static_cast<uint8_t>(i + 1);
            if (s.colorButton == kColorButtons[i]) c.colorBits = kColorBits[i];
        }
        c.compressLevel = static_cast<uint8_t>(s.compressLevel);
        c.trace = s.trace ? 1 : 0;
        c.maxUsers = static_cast<int16_t>(s.maxUsers);
    });
    // The live record keeps the new values even when the write fails. Save writes the whole
    // record, so a preset reset by Default for another type is written too.
    outcome.saveResult = Save(live, ini);
    outcome.colorChanged = state_.colorChanged;
    // The depth is read back from the record, so it is the value the threads will see.
    outcome.colorBits = live.ColorBits();
    state_.colorChanged = false;
    state_.portChanged = false;
    state_.applyEnabled = false;
    // passwordStored follows the record: after a failed hash, a hash stored before still shows as
    // stored.
    state_.passwordStored = !live.PasswordHash().empty();
    state_.passwordChange = PasswordChange::kKeep;
    return outcome;
}

// Only the preset row changes, not current, so the running threads keep their values until Apply
// copies the shown ones into current. Without a selected type nothing is reset, but Apply is still
// enabled.
void SettingsModel::Default(LiveConfig& live) {
    const int type = state_.network;
    if (type >= 0) {
        const NETWORK_PRESET defaults = kDefaultPresets[static_cast<size_t>(type)];
        live.Update([type, defaults](VelmoraConfig& c) { c.Preset(type) = defaults; });
        ShowPreset(defaults);
    }
    state_.applyEnabled = true;
}

// Get copies the record under the lock, so the file gets one whole record even while another
// thread updates it.
int SettingsModel::Save(const LiveConfig& live, IniFile& ini) {
    return WriteConfig(live.Get(), ini);
}

}  // namespace velmora
