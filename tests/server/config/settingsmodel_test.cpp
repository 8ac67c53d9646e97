/*
 * Tests the model behind the settings page. Load reads the settings file into a record and into
 * the values the page controls show, and the model tracks edits, Default, Apply and the enabled
 * state of the buttons. Apply puts the edited values into a LiveConfig, writes the file and
 * reports the result, so Load must come before editing and Apply. Values are clamped to each
 * control's bounds when shown, some fields keep what was read, and the password is stored only as
 * a hash.
 */
#include "server/config/settingsmodel.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/ini_file.h"
#include "server/config/passwordhash.h"
#include "support/tempfolder.h"

namespace velmora {
namespace {

using C = SettingsControl;

class Settings : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = MakeTempDir("velmora-settings-");
        ASSERT_FALSE(dir_.empty());
        path_ = dir_ + "/" + kConfigFileName;
    }
    void TearDown() override { RemoveTree(dir_); }
    // The folder is fresh for each test, so the file exists only once a test writes it.
    void WriteFile(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
    std::string FileText() const {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // A missing file is an accepted load result here, so tests without a file get defaults; a
    // fresh IniFile is read each call, so it reflects what Apply last wrote.
    IniFile Loaded() const {
        IniFile ini(path_);
        EXPECT_GE(ini.Load(), iniNoFile);
        return ini;
    }

    std::string dir_, path_;
};

TEST_F(Settings, NoFileGivesTheDesignedDefaults) {
    const IniFile ini = Loaded();
    SettingsModel model;
    const VelmoraConfig c = model.Load(ini);
    EXPECT_EQ(c.network, "LAN");
    EXPECT_EQ(c.port, 8888);
    // Every network type's preset reads as kAbsentPreset when its section is missing, while
    // current falls back to {50, 10, 100}.
    for (int type = 0; type < kNetworkTypes; ++type) EXPECT_EQ(c.Preset(type), kAbsentPreset);
    EXPECT_EQ(c.current, (NETWORK_PRESET{50, 10, 100}));
    EXPECT_EQ(c.controlType, 1);
    EXPECT_EQ(c.compressLevel, 6);
    EXPECT_EQ(c.colorBits, 16);
    EXPECT_EQ(c.maxUsers, 2);
    EXPECT_EQ(c.pointerFirst, 0);
    EXPECT_EQ(c.trace, 0);

    // Combo index 0 is LAN, the same order the network names use in the cases below.
    EXPECT_EQ(model.Value(C::CB_NETWORK), 0);
    EXPECT_EQ(model.Value(C::E_PORT), 8888);
    EXPECT_EQ(model.Value(C::E_DESKTOPCHGCHECKTIME), 50);
    EXPECT_EQ(model.Value(C::E_DESKTOPIMGSENDTIME), 10);
    EXPECT_EQ(model.Value(C::E_MAXSENDBLOCK), 100);
    EXPECT_EQ(model.Value(C::E_COMPRESS_LEVEL), 6);
    EXPECT_EQ(model.Value(C::E_MAXUSER), 2);
    EXPECT_TRUE(model.Checked(C::RB_16));
    EXPECT_FALSE(model.Checked(C::RB_24));
    EXPECT_TRUE(model.Checked(C::RB_AUTOSEND));
    // Apply and Default start disabled because nothing has been edited yet.
    EXPECT_FALSE(model.Enabled(C::BTN_APPLY));
    EXPECT_FALSE(model.Enabled(C::BTN_DEFAULT));
}

// Each type's section holds other values, so the preset put into effect
// shows which one was selected.
TEST_F(Settings, NetworkNameSelectsItsPresetAndAnUnknownNameTheLanOne) {
    const struct {
        const char* network;
        int selection;
    } cases[] = {
        {"LAN", 0},          {"ADSL", 1},   {"144kbps Modem", 2}, {"56K", 3},
        {"38kbps Modem", 4}, {"Cable", -1}, {"adsl", -1},         {"", -1},
    };
    for (const auto& c : cases) {
        // Each section holds a check time of 11 × (its index + 1), so the value in effect shows
        // which preset was chosen: for "56K", index 3 gives 44.
        WriteFile(std::string("[BASIC]\nNETWORK=") + c.network +
                  "\n[LAN]\nFRAME CHECK TIME=11\n[ADSL]\nFRAME CHECK TIME=22\n"
                  "[144K]\nFRAME CHECK TIME=33\n[56K]\nFRAME CHECK TIME=44\n"
                  "[38K]\nFRAME CHECK TIME=55\n");
        SettingsModel model;
        const VelmoraConfig config = model.Load(Loaded());
        EXPECT_EQ(model.Value(C::CB_NETWORK), c.selection) << c.network;
        // An unknown name, including a different case or empty text, shows as no selection (-1)
        // but puts the LAN preset into effect.
        const int effective = c.selection < 0 ? 0 : c.selection;
        EXPECT_EQ(config.current.frameCheckTime, 11 * (effective + 1)) << c.network;
        EXPECT_EQ(model.Value(C::E_DESKTOPCHGCHECKTIME), 11 * (effective + 1)) << c.network;
    }
}

// The presets and the port are kept as read and shown clamped; the user
// limit, the level and the control type are taken as the page shows them.
TEST_F(Settings, ValuesBeyondTheBoundsAreShownClampedAndOnlyPresetsAndPortKeptAsRead) {
    // Each value here is outside its control's bounds: port 50 is under 100, check time 2000 is
    // over 1000, block 3 is under 10, level 9 is over 6, users 0 is under 1, and control type 257
    // is not 1 to 3.
    WriteFile(
        "[SOCKET]\nPORT=50\n[LAN]\nFRAME CHECK TIME=2000\nMAX SEND BLOCK=3\n"
        "[COMPRESS]\nDATA COMPRESS LEVEL=9\n[USER]\nCONNECTIONS=0\n[CONTROL]\nCONTROL TYPE=257\n");
    SettingsModel model;
    const VelmoraConfig c = model.Load(Loaded());
    EXPECT_EQ(c.port, 50);
    // The port and the preset values stay in the record as read, and only the page shows them
    // clamped (50 shows as 100).
    EXPECT_EQ(model.Value(C::E_PORT), 100);
    EXPECT_EQ(c.current.frameCheckTime, 2000);
    EXPECT_EQ(model.Value(C::E_DESKTOPCHGCHECKTIME), 1000);
    EXPECT_EQ(c.current.maxSendBlock, 3);
    EXPECT_EQ(model.Value(C::E_MAXSENDBLOCK), 10);
    // Level, user limit and control type are stored as the page shows them, so the record holds
    // the clamped value too.
    EXPECT_EQ(c.compressLevel, 6);
    EXPECT_EQ(model.Value(C::E_COMPRESS_LEVEL), 6);
    EXPECT_EQ(c.maxUsers, 1);
    EXPECT_EQ(model.Value(C::E_MAXUSER), 1);
    EXPECT_EQ(c.controlType, 1);  // 257, not 1..3: the checked button's 1
    EXPECT_TRUE(model.Checked(C::RB_AUTOSEND));
}

TEST_F(Settings, UnknownControlTypeKeepsTheFormsButtonAndApplyStoresOne) {
    WriteFile("[CONTROL]\nCONTROL TYPE=7\n");
    SettingsModel model;
    // LiveConfig starts from the loaded record, so an unknown control type already counts as 1
    // there.
    LiveConfig live(model.Load(Loaded()));
    EXPECT_EQ(live.ControlType(), 1) << "in effect as the page shows it";
    EXPECT_TRUE(model.Checked(C::RB_AUTOSEND));
    EXPECT_FALSE(model.Checked(C::RB_NOSEND));
    IniFile ini = Loaded();
    EXPECT_EQ(model.Apply(live, ini).saveResult, iniOk);
    EXPECT_EQ(live.ControlType(), 1);
    // Apply writes the 1 that the page shows, replacing the 7 in the file.
    EXPECT_EQ(Loaded().ReadInteger("CONTROL", "CONTROL TYPE", 0), 1);
}

TEST_F(Settings, ColourDepthWithoutPixelFormatReadsAsSixteen) {
    // 12 is not a depth the page offers, so it reads as 16 and the 16-bit button is checked.
    WriteFile("[COLOR CONVERT]\nCOLOR=12\n");
    SettingsModel model;
    EXPECT_EQ(model.Load(Loaded()).colorBits, 16);
    EXPECT_TRUE(model.Checked(C::RB_16));
}

TEST_F(Settings, DefaultFillsTheSelectedPresetWithoutWritingTheFile) {
    const std::string text = "[BASIC]\nNETWORK=56K\n[56K]\nFRAME CHECK TIME=70\n";
    WriteFile(text);
    SettingsModel model;
    LiveConfig live(model.Load(Loaded()));
    // Default puts the designed 56K values {50, 100, 40} into the page and into live's 56K record,
    // but not into the preset in effect or the file.
    model.Default(live);
    EXPECT_EQ(model.Value(C::E_DESKTOPCHGCHECKTIME), 50);
    EXPECT_EQ(model.Value(C::E_DESKTOPIMGSENDTIME), 100);
    EXPECT_EQ(model.Value(C::E_MAXSENDBLOCK), 40);
    EXPECT_TRUE(model.Enabled(C::BTN_APPLY));
    EXPECT_EQ(live.Get().k56, (NETWORK_PRESET{50, 100, 40}));
    EXPECT_EQ(live.Current(), (NETWORK_PRESET{70, 10, 100}));  // in effect only after Apply
    EXPECT_EQ(FileText(), text);

    IniFile ini = Loaded();
    // Only Apply makes the defaulted preset the current one.
    model.Apply(live, ini);
    EXPECT_EQ(live.Current(), (NETWORK_PRESET{50, 100, 40}));
}

TEST_F(Settings, ChangingTheNetworkShowsThatTypesStoredPresetAndEnablesApplyOnly) {
    WriteFile("[ADSL]\nFRAME CHECK TIME=30\nFRAME SERVICE DELAY=31\nMAX SEND BLOCK=32\n");
    SettingsModel model;
    LiveConfig live(model.Load(Loaded()));
    // Choosing ADSL shows the values stored in its section and enables only Apply; a network
    // change alone does not enable Default.
    model.OnNetworkChanged(1, live);
    EXPECT_EQ(model.Value(C::CB_NETWORK), 1);
    EXPECT_EQ(model.Value(C::E_DESKTOPCHGCHECKTIME), 30);
    EXPECT_EQ(model.Value(C::E_DESKTOPIMGSENDTIME), 31);
    EXPECT_EQ(model.Value(C::E_MAXSENDBLOCK), 32);
    EXPECT_TRUE(model.Enabled(C::BTN_APPLY));
    EXPECT_FALSE(model.Enabled(C::BTN_DEFAULT));
}

// Every control into the record and the file, in the designed key order; a
// modem type read back after a restart is the type that was applied.
TEST_F(Settings, ApplyStoresEveryControlAndSaveWritesEachKeyInOrder) {
    SettingsModel model;
    LiveConfig live(model.Load(Loaded()));
    // A port edit sets portChanged, which makes Apply return showRestartNotice.
    model.OnSpinChanged(C::E_PORT, 9000);
    model.OnNetworkChanged(2, live);
    model.OnSpinChanged(C::E_DESKTOPCHGCHECKTIME, 120);
    // The spin clamps 2 to its minimum of 5, and that 5 is what ends up in effect and in the file.
    model.OnSpinChanged(C::E_DESKTOPIMGSENDTIME, 2);  // below its bound: 5
    model.OnSpinChanged(C::E_MAXSENDBLOCK, 60);
    model.OnSpinChanged(C::E_COMPRESS_LEVEL, 3);
    model.OnSpinChanged(C::E_MAXUSER, 5);
    model.OnControlTypeClicked(C::RB_NOSEND);
    model.OnColorClicked(C::RB_8);
    model.OnCheckClicked(C::CHK_TRACE, true);
    EXPECT_TRUE(model.State().portChanged);
    EXPECT_TRUE(model.Enabled(C::BTN_DEFAULT));

    IniFile ini = Loaded();
    const auto outcome = model.Apply(live, ini);
    EXPECT_TRUE(outcome.showRestartNotice);
    EXPECT_TRUE(outcome.colorChanged);
    EXPECT_EQ(outcome.colorBits, 8);
    EXPECT_EQ(outcome.saveResult, iniOk);
    // After Apply, Apply is disabled again and the port and colour change flags are cleared.
    EXPECT_FALSE(model.Enabled(C::BTN_APPLY));
    EXPECT_FALSE(model.State().portChanged);
    EXPECT_FALSE(model.State().colorChanged);
    EXPECT_EQ(live.Current(), (NETWORK_PRESET{120, 5, 60}));

    // The network is saved by its section name (144K), not by the text shown in the combo. Presets
    // not edited are written with the defaults, and RB_NOSEND is stored as control type 3.
    EXPECT_EQ(FileText(),
              "[BASIC]\nNETWORK=144K\n\n[SOCKET]\nPORT=9000\n\n"
              "[LAN]\nFRAME CHECK TIME=50\nFRAME SERVICE DELAY=10\nMAX SEND BLOCK=100\n\n"
              "[ADSL]\nFRAME CHECK TIME=50\nFRAME SERVICE DELAY=10\nMAX SEND BLOCK=100\n\n"
              "[144K]\nFRAME CHECK TIME=120\nFRAME SERVICE DELAY=5\nMAX SEND BLOCK=60\n\n"
              "[56K]\nFRAME CHECK TIME=50\nFRAME SERVICE DELAY=10\nMAX SEND BLOCK=100\n\n"
              "[38K]\nFRAME CHECK TIME=50\nFRAME SERVICE DELAY=10\nMAX SEND BLOCK=100\n\n"
              "[POINTER]\nPOINTER IMAGE PRIORITY PROCESS=0\n\n[CONTROL]\nCONTROL TYPE=3\n\n"
              "[COMPRESS]\nDATA COMPRESS LEVEL=3\n\n[TRACE]\nTRACE=1\n\n"
              "[COLOR CONVERT]\nCOLOR=8\n\n[USER]\nCONNECTIONS=5\n");

    // A new model loading the written file restores the same selection, preset and check states.
    SettingsModel restarted;
    const VelmoraConfig reread = restarted.Load(Loaded());
    EXPECT_EQ(restarted.Value(C::CB_NETWORK), 2);
    EXPECT_EQ(reread.current, (NETWORK_PRESET{120, 5, 60}));
    EXPECT_TRUE(restarted.Checked(C::RB_NOSEND));
    EXPECT_TRUE(restarted.Checked(C::RB_8));
    EXPECT_TRUE(restarted.Checked(C::CHK_TRACE));
}

TEST_F(Settings, ApplyReportsAFileThatCannotBeWritten) {
    SettingsModel model;
    // The folder does not exist, so loading gives iniNoFile and saving must fail.
    IniFile ini(dir_ + "/missing-directory/" + kConfigFileName);
    ASSERT_EQ(ini.Load(), iniNoFile);
    LiveConfig live(model.Load(ini));
    model.OnSpinChanged(C::E_MAXUSER, 4);
    const auto outcome = model.Apply(live, ini);
    EXPECT_EQ(outcome.saveResult, iniWriteFailed);
    // The edit takes effect in live even though the save failed, and no restart notice is given
    // for a port that was not changed.
    EXPECT_EQ(live.MaxUsers(), 4);  // in effect even though not stored
    EXPECT_FALSE(outcome.showRestartNotice);
}

// The password field: only a typed password changes the stored one, typing
// after a removal sets rather than removes, and a password too long for the
// logon request keeps the stored one (only the other settings are applied).
TEST_F(Settings, OnlyAUsablePasswordTypedReplacesTheStoredOne) {
    std::string stored;
    ASSERT_EQ(HashPassword("old-pw", &stored, CheapestPasswordCost()), phOk);
    WriteFile("[USER]\nPASSWORD=" + stored + "\n");
    IniFile ini = Loaded();
    SettingsModel model;
    LiveConfig live(model.Load(ini));
    EXPECT_TRUE(model.State().passwordStored);
    EXPECT_EQ(model.State().passwordChange, PasswordChange::kKeep);

    // Typing sets kSet, clearing the field goes back to kKeep, and typing after a removal is a new
    // password rather than a removal.
    model.OnPasswordEdited("x");
    EXPECT_EQ(model.State().passwordChange, PasswordChange::kSet);
    model.OnPasswordEdited("");  // typed and deleted: kept
    EXPECT_EQ(model.State().passwordChange, PasswordChange::kKeep);
    model.OnRemovePassword();
    model.OnPasswordEdited("y");  // typing after the removal sets it
    EXPECT_EQ(model.State().passwordChange, PasswordChange::kSet);

    // A password one byte too long gives phTooLong, so the stored hash stays, while the user limit
    // edited alongside it is still saved.
    model.OnPasswordEdited(std::string(kMaxPasswordBytes + 1, 'p'));
    model.OnSpinChanged(C::E_MAXUSER, 4);
    const auto outcome = model.Apply(live, ini);
    EXPECT_EQ(outcome.passwordResult, phTooLong);
    EXPECT_EQ(outcome.saveResult, iniOk);
    EXPECT_EQ(live.PasswordHash(), stored);
    EXPECT_NE(FileText().find("PASSWORD=" + stored), std::string::npos) << FileText();
    EXPECT_NE(FileText().find("CONNECTIONS=4"), std::string::npos) << FileText();
    EXPECT_TRUE(model.State().passwordStored);
    EXPECT_EQ(model.State().passwordChange, PasswordChange::kKeep);

    // After a removal, Apply returns phOk, empties live's hash, deletes the PASSWORD key and
    // clears passwordStored.
    model.OnRemovePassword();
    EXPECT_EQ(model.Apply(live, ini).passwordResult, phOk);
    EXPECT_TRUE(live.PasswordHash().empty());
    EXPECT_EQ(FileText().find("PASSWORD"), std::string::npos) << FileText();
    EXPECT_FALSE(model.State().passwordStored);
}

TEST(SettingsControls, CarryTheFormsBoundsAndTexts) {
    const struct {
        C id;
        int min, max, form;
    } spins[] = {{C::E_PORT, 100, 65535, 8888},          {C::E_DESKTOPCHGCHECKTIME, 5, 1000, 50},
                 {C::E_DESKTOPIMGSENDTIME, 5, 1000, 10}, {C::E_MAXSENDBLOCK, 10, 250, 100},
                 {C::E_COMPRESS_LEVEL, 1, 6, 1},         {C::E_MAXUSER, 1, 10, 2}};
    // Bounds and form values per spin; E_COMPRESS_LEVEL's form value is 1, while the default in
    // effect on a fresh load is 6.
    for (const auto& s : spins) {
        EXPECT_EQ(Spec(s.id).minValue, s.min) << Spec(s.id).name;
        EXPECT_EQ(Spec(s.id).maxValue, s.max) << Spec(s.id).name;
        EXPECT_EQ(Spec(s.id).formValue, s.form) << Spec(s.id).name;
    }
    // The controls table is indexed by id, so entry i must carry id i.
    for (int i = 0; i < kSettingsControls; ++i) {
        EXPECT_EQ(static_cast<int>(SettingsControls()[static_cast<size_t>(i)].id), i);
    }
    EXPECT_STREQ(Spec(C::RB_NOSEND).text, "제어 권 주지 않음");
    EXPECT_TRUE(Spec(C::E_PORT).editable);
    // The port spin accepts typed text, but the user-limit spin does not.
    EXPECT_FALSE(Spec(C::E_MAXUSER).editable);
}

}  // namespace
}  // namespace velmora
