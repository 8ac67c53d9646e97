// The settings page driven with the mouse and the keyboard: Apply writes
// every key in the designed order and changes the live record the running
// server reads; the questions, notices and what No leaves alone; Default;
// values beyond a control's bounds; a settings file that cannot be written;
// a colour change reaching a connected viewer; every control whole inside
// the page's fixed area; the logon password set and removed on the page,
// with real viewers asked for it.
#include <sys/stat.h>
#include <sys/wait.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "server/config/liveconfig.h"
#include "server/config/passwordhash.h"
#include "server/ui/settingspage.h"
#include "server/ui/tmainform.h"
#include "serverwindowfixture.h"
#include "support/childprogram.h"
#include "support/windows/windowtest.h"
#include "viewer/viewcodes.h"

namespace velmora::serverui::test {
namespace {

using Button = QMessageBox::StandardButton;

// The label shows its whole text on its one line, nothing cut off.
bool HintFits(const QLabel* hint) {
    return hint->fontMetrics().horizontalAdvance(hint->text()) <= hint->contentsRect().width();
}

class SettingsPageTest : public ServerWindowTest {
  protected:
    // Starts the program with the window open.
    void Open() {
        ASSERT_EQ(StartProgram(), WindowProgram::kRunning);
        window_->Open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_->Window()));
    }
    QSpinBox* Spin(const char* name) const { return Find<QSpinBox>(name); }
    void Step(const char* name, int steps) {
        QSpinBox* spin = Spin(name);
        spin->setFocus();
        for (int i = 0; i < std::abs(steps); ++i) {
            QTest::keyClick(spin, steps > 0 ? Qt::Key_Up : Qt::Key_Down);
        }
    }
    // Check boxes and radio buttons take a click on their box or text, as a
    // person clicks them.
    void Click(const char* name) {
        QWidget* widget = Find<QWidget>(name);
        const bool box = qobject_cast<QCheckBox*>(widget) || qobject_cast<QRadioButton*>(widget);
        QTest::mouseClick(widget, Qt::LeftButton, {},
                          box ? QPoint(8, widget->height() / 2) : widget->rect().center());
    }
    // Clicks Apply or Default, answering the boxes that follow in order.
    std::vector<BoxAnswerer::Seen> Press(const char* button, std::vector<Button> answers,
                                         std::string screenshots = {}) {
        BoxAnswerer answerer(std::move(answers), std::move(screenshots));
        Click(button);
        EXPECT_TRUE(WaitFor([&] { return answerer.Done(); }));
        return answerer.Boxes();
    }
    VelmoraConfig Live() const { return program_->Config()->Get(); }
};

std::string Preset(const char* section, int check, int delay, int blocks) {
    return "\n[" + std::string(section) + "]\nFRAME CHECK TIME=" + std::to_string(check) +
           "\nFRAME SERVICE DELAY=" + std::to_string(delay) +
           "\nMAX SEND BLOCK=" + std::to_string(blocks) + "\n";
}

TEST_F(SettingsPageTest, ApplyAfterEveryControlChangedWritesEveryKeyInTheDesignedOrder) {
    settingsText_ = "[BASIC]\nNETWORK=LAN\n[SOCKET]\nPORT=" + std::to_string(port_) + "\n";
    Open();
    EXPECT_FALSE(Find<QPushButton>("BTN_APPLY")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>("BTN_DEFAULT")->isEnabled());

    QSpinBox* port = Spin("E_PORT");
    port->setFocus();
    port->selectAll();
    QTest::keyClicks(port, QString::number(port_ + 2));
    QComboBox* network = Find<QComboBox>("CB_NETWORK");
    network->setFocus();
    for (int i = 0; i < 3; ++i) QTest::keyClick(network, Qt::Key_Down);  // "56kbps Modem"
    ASSERT_EQ(network->currentText(), QStringLiteral("56kbps Modem"));
    Step("E_DESKTOPCHGCHECKTIME", 2);
    Step("E_DESKTOPIMGSENDTIME", 3);
    Step("E_MAXSENDBLOCK", -1);
    Step("E_COMPRESS_LEVEL", -2);
    Click("CHK_POINTERFIRST");  // disabled in the form: the click changes nothing
    Click("RB_NOSEND");
    Click("RB_8");
    Step("E_MAXUSER", 3);
    window_->Window()->Pages()->setCurrentIndex(2);  // CHK_TRACE is on the monitoring page
    QCheckBox* trace = Find<QCheckBox>("CHK_TRACE");
    ASSERT_TRUE(WaitFor([&] { return trace->isVisible(); }));
    Click("CHK_TRACE");
    EXPECT_TRUE(trace->isChecked());
    window_->Window()->Pages()->setCurrentIndex(0);
    EXPECT_FALSE(Find<QCheckBox>("CHK_POINTERFIRST")->isChecked());
    EXPECT_TRUE(Find<QPushButton>("BTN_APPLY")->isEnabled());

    const auto boxes = Press("BTN_APPLY", {Button::Yes, Button::Ok});
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("확인"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("변경된 내용을 적용하시겠습니까?"));
    EXPECT_EQ(boxes[0].icon, QMessageBox::Information);
    EXPECT_EQ(boxes[1].caption, QStringLiteral("확인"));
    EXPECT_EQ(boxes[1].text, QStringLiteral("프로그램을 종료 후 다시 시작하십시오."));

    EXPECT_EQ(SettingsFile(), "[BASIC]\nNETWORK=56K\n[SOCKET]\nPORT=" + std::to_string(port_ + 2) +
                                  "\n" + Preset("LAN", 50, 10, 100) + Preset("ADSL", 50, 10, 100) +
                                  Preset("144K", 50, 10, 100) + Preset("56K", 52, 13, 99) +
                                  Preset("38K", 50, 10, 100) +
                                  "\n[POINTER]\nPOINTER IMAGE PRIORITY PROCESS=0\n"
                                  "\n[CONTROL]\nCONTROL TYPE=3\n"
                                  "\n[COMPRESS]\nDATA COMPRESS LEVEL=4\n"
                                  "\n[TRACE]\nTRACE=1\n"
                                  "\n[COLOR CONVERT]\nCOLOR=8\n"
                                  "\n[USER]\nCONNECTIONS=5\n");
    // The running server reads the applied record.
    const VelmoraConfig live = Live();
    EXPECT_EQ(live.current, (NETWORK_PRESET{52, 13, 99}));
    EXPECT_EQ(live.controlType, 3);
    EXPECT_EQ(live.colorBits, 8);
    EXPECT_EQ(live.maxUsers, 5);
    EXPECT_EQ(program_->Config()->UserLimit(), 5);
    EXPECT_FALSE(Find<QPushButton>("BTN_APPLY")->isEnabled());
}

TEST_F(SettingsPageTest, NoOnTheQuestionWritesNothingAndChangesNoRecord) {
    Open();
    const std::string before = SettingsFile();
    Step("E_MAXUSER", -3);  // 10 -> 7
    Click("RB_NOSEND");
    const auto boxes = Press("BTN_APPLY", {Button::No});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(SettingsFile(), before);
    EXPECT_EQ(Live().controlType, 1);
    EXPECT_EQ(Live().maxUsers, 10);
    EXPECT_TRUE(Find<QPushButton>("BTN_APPLY")->isEnabled()) << "the change still waits";
    // A logging-on viewer meets the limit the page shows, applied or not.
    EXPECT_EQ(program_->Config()->UserLimit(), 7);
}

TEST_F(SettingsPageTest, DefaultOnTheModemTypeShowsItsRowEnablesApplyAndWritesNothing) {
    settingsText_ += "[BASIC]\nNETWORK=56K\n";
    Open();
    EXPECT_EQ(Find<QComboBox>("CB_NETWORK")->currentIndex(), 3);
    const std::string before = SettingsFile();
    Step("E_MAXUSER", -1);  // enables Default
    const auto boxes = Press("BTN_DEFAULT", {Button::Yes}, "serverwindow_default_box");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              QStringLiteral("현재 이미지 정보 설정치를 기본값으로 바꾸시겠습니까?"));
    EXPECT_EQ(boxes[0].caption, QStringLiteral("확인"));
    EXPECT_EQ(boxes[0].icon, QMessageBox::Information);
    EXPECT_EQ(Spin("E_DESKTOPCHGCHECKTIME")->value(), 50);
    EXPECT_EQ(Spin("E_DESKTOPIMGSENDTIME")->value(), 100);
    EXPECT_EQ(Spin("E_MAXSENDBLOCK")->value(), 40);
    EXPECT_TRUE(Find<QPushButton>("BTN_APPLY")->isEnabled());
    EXPECT_EQ(SettingsFile(), before);
    // The live preset holds the defaults already; the values in effect wait
    // for Apply.
    EXPECT_EQ(Live().k56, (NETWORK_PRESET{50, 100, 40}));
    EXPECT_EQ(Live().current, (NETWORK_PRESET{50, 10, 100}));
}

TEST_F(SettingsPageTest, APortChangeAsksForARestartAndTheRunningEngineKeepsItsPort) {
    Open();
    QSpinBox* port = Spin("E_PORT");
    port->setFocus();
    QTest::keyClick(port, Qt::Key_Up);
    const auto boxes = Press("BTN_APPLY", {Button::Yes, Button::Ok}, "serverwindow_restart_box");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].caption, QStringLiteral("확인"));
    EXPECT_EQ(boxes[1].text, QStringLiteral("프로그램을 종료 후 다시 시작하십시오."));
    EXPECT_EQ(boxes[1].icon, QMessageBox::Information);
    EXPECT_NE(SettingsFile().find("PORT=" + std::to_string(port_ + 1)), std::string::npos);
    EXPECT_EQ(program_->Port(), port_);
    auto viewer = ConnectViewer();  // on the port the engine was opened on
    EXPECT_NE(viewer, nullptr);
    // A second Apply without a port change asks no restart.
    Step("E_MAXUSER", -1);
    EXPECT_EQ(Press("BTN_APPLY", {Button::Yes}).size(), 1u);
}

TEST_F(SettingsPageTest, AnUnknownControlTypeLeavesAutoSendCheckedAndApplyStoresOne) {
    settingsText_ += "[CONTROL]\nCONTROL TYPE=7\n";
    Open();
    EXPECT_TRUE(Find<QRadioButton>("RB_AUTOSEND")->isChecked());
    EXPECT_FALSE(Find<QRadioButton>("RB_NOSEND")->isChecked());
    EXPECT_EQ(Live().controlType, 1) << "in effect as the page shows it";
    QListWidget* trace = Find<QListWidget>("LB_TRACE");
    EXPECT_TRUE(WaitFor([&] {
        return !trace
                    ->findItems(QStringLiteral("[CONTROL] CONTROL TYPE \"7\""), Qt::MatchStartsWith)
                    .isEmpty();
    })) << "the replacement is named in the trace list";
    Step("E_MAXUSER", -1);
    Press("BTN_APPLY", {Button::Yes});
    EXPECT_NE(SettingsFile().find("[CONTROL]\nCONTROL TYPE=1\n"), std::string::npos)
        << SettingsFile();
    EXPECT_EQ(Live().controlType, 1);
}

TEST_F(SettingsPageTest, ValuesBeyondTheBoundsShowTheNearestBound) {
    settingsText_ = "[SOCKET]\nPORT=" + std::to_string(port_) +
                    "\n[LAN]\nFRAME CHECK TIME=2\nMAX SEND BLOCK=999\n"
                    "[COMPRESS]\nDATA COMPRESS LEVEL=9\n[USER]\nCONNECTIONS=15\n";
    Open();
    EXPECT_EQ(Spin("E_DESKTOPCHGCHECKTIME")->value(), 5);
    EXPECT_EQ(Spin("E_MAXSENDBLOCK")->value(), 250);
    EXPECT_EQ(Spin("E_COMPRESS_LEVEL")->value(), 6);
    EXPECT_EQ(Spin("E_MAXUSER")->value(), 10);
    // The presets are kept as read; the values the program replaces are in
    // effect as the page shows them.
    EXPECT_EQ(Live().current, (NETWORK_PRESET{2, 10, 999}));
    EXPECT_EQ(Live().compressLevel, 6);
    EXPECT_EQ(Live().maxUsers, 10);
    EXPECT_EQ(program_->Config()->UserLimit(), 10);
    EXPECT_FALSE(Find<QPushButton>("BTN_APPLY")->isEnabled()) << "showing is no change";
}

TEST_F(SettingsPageTest, AReadOnlySettingsFileMakesApplySaySoAndTheLiveRecordStillChanges) {
    Open();
    const std::string path = dir_ + "/ZTVLSRV.INI";
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    const std::string before = SettingsFile();
    Step("E_MAXUSER", -7);  // 10 -> 3
    const auto boxes = Press("BTN_APPLY", {Button::Yes, Button::Ok}, "serverwindow_save_box");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].caption, QStringLiteral("오류"));
    EXPECT_TRUE(boxes[1].text.startsWith(QStringLiteral("설정을 저장하지 못했습니다.")));
    EXPECT_TRUE(boxes[1].text.contains(QString::fromStdString(path)));
    EXPECT_EQ(boxes[1].icon, QMessageBox::Warning);
    EXPECT_EQ(SettingsFile(), before);
    EXPECT_EQ(Live().maxUsers, 3);
}

TEST_F(SettingsPageTest, AColourChangeAppliedReachesAConnectedViewerAtTheNewDepth) {
    Open();
    auto viewer = ConnectViewer();
    ASSERT_NE(viewer, nullptr);
    const TVelmoraView& view = viewer->View();
    ASSERT_EQ(view.Dispatcher().Screen().depth, 24);
    const auto drawn = [&view] {
        ViewImage picture;
        if (!view.Dispatcher().CopyPicture(&picture)) return false;
        const uint32_t* p = picture.Pixels();
        return std::any_of(p, p + size_t(picture.Width()) * size_t(picture.Height()),
                           [](uint32_t pixel) { return (pixel & 0xFFFFFF) != 0; });
    };
    ASSERT_TRUE(WaitFor(drawn)) << "the first picture";

    Click("RB_16");
    Press("BTN_APPLY", {Button::Yes});
    EXPECT_NE(SettingsFile().find("COLOR=16"), std::string::npos);
    // The viewer is told the new depth, which gives it a black picture; only
    // blocks at that depth can draw it again (the view drops any other).
    EXPECT_TRUE(WaitFor([&] { return view.Dispatcher().Screen().depth == 16 && drawn(); }));
    EXPECT_EQ(view.Result(), vrConnected);
}

// The page keeps to the window's fixed area, with nothing to scroll: every
// control and caption lies inside it whole, none is squeezed below the size
// it needs, and none covers another.
TEST_F(SettingsPageTest, EveryControlLiesWholeInThePageAreaAndNoneCoversAnother) {
    Open();
    QWidget* page = window_->Window()->Settings();
    ASSERT_TRUE(WaitFor([&] { return page->isVisible(); }));
    const auto describe = [](const QWidget* w, const QRect& at) {
        QString text = w->objectName();
        if (const auto* label = qobject_cast<const QLabel*>(w)) text += " '" + label->text() + "'";
        if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
            text += " '" + button->text() + "'";
        }
        if (const auto* box = qobject_cast<const QGroupBox*>(w)) text += " '" + box->title() + "'";
        return QStringLiteral("%1 %2 at %3,%4 %5x%6")
            .arg(QString::fromLatin1(w->metaObject()->className()), text)
            .arg(at.x())
            .arg(at.y())
            .arg(at.width())
            .arg(at.height())
            .toStdString();
    };
    struct Placed {
        QWidget* widget;
        QRect at;
    };
    std::vector<Placed> placed;
    for (QWidget* w : page->findChildren<QWidget*>()) {
        // The parts of a spin edit or a list (its line, its arrows) are its
        // own, not the page's.
        bool own = !w->isWindow() && w->isVisibleTo(page);
        for (QWidget* p = w->parentWidget(); own && p != page; p = p->parentWidget()) {
            own = !qobject_cast<QAbstractSpinBox*>(p) && !qobject_cast<QComboBox*>(p);
        }
        if (!own) continue;
        const QRect at(w->mapTo(page, QPoint(0, 0)), w->size());
        EXPECT_TRUE(page->rect().contains(at))
            << describe(w, at) << " leaves the page's " << page->width() << "x" << page->height();
        // What the layout may not go below: a size set on the control, else
        // the size its text and frame need.
        const QSize set = w->minimumSize();
        const QSize needs = w->minimumSizeHint();
        EXPECT_GE(w->width(), set.width() > 0 ? set.width() : needs.width()) << describe(w, at);
        EXPECT_GE(w->height(), set.height() > 0 ? set.height() : needs.height()) << describe(w, at);
        placed.push_back({w, at});
    }
    EXPECT_GT(placed.size(), 30u) << "every control of the page was looked at";
    for (size_t i = 0; i < placed.size(); ++i) {
        for (size_t j = i + 1; j < placed.size(); ++j) {
            const Placed& a = placed[i];
            const Placed& b = placed[j];
            if (a.widget->isAncestorOf(b.widget) || b.widget->isAncestorOf(a.widget)) continue;
            EXPECT_FALSE(a.at.intersects(b.at))
                << describe(a.widget, a.at) << " covers " << describe(b.widget, b.at);
        }
    }
    // The password's hint is one line that fits; the sentence is its tooltip.
    QLabel* hint = Find<QLabel>("LBL_PASSWORD");
    EXPECT_EQ(hint->text(), QStringLiteral("암호 없음: 누구나 접속 가능"));
    EXPECT_EQ(hint->toolTip(), QStringLiteral("암호가 없습니다. 누구나 접속할 수 있습니다."));
    EXPECT_LE(hint->height(), hint->fontMetrics().height() + 2 * hint->frameWidth());
    EXPECT_TRUE(HintFits(hint));
}

// The logon password set on the page: Apply stores only its hash (the file
// private to the user) and the running server asks for it at once: the
// headless viewer with the right password file logs on, one with a wrong
// password is refused; the page's remove button takes the password away.
TEST_F(SettingsPageTest, APasswordAppliedIsStoredAsItsHashAndAskedOfViewersUntilRemoved) {
    Open();
    QLineEdit* field = Find<QLineEdit>("E_PASSWORD");
    QPushButton* remove = Find<QPushButton>("BTN_PASSWORD_REMOVE");
    QLabel* hint = Find<QLabel>("LBL_PASSWORD");
    ASSERT_TRUE(field != nullptr && remove != nullptr && hint != nullptr);
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(remove->isEnabled()) << "no password to remove";

    const QString password = QStringLiteral("열쇠-pw7");
    const std::string utf8 = password.toStdString();
    field->setFocus();
    windowtest::TypeText(field, password);
    EXPECT_EQ(hint->text(), QStringLiteral("적용하면 암호가 설정됩니다."));
    EXPECT_TRUE(HintFits(hint));
    EXPECT_TRUE(Find<QPushButton>("BTN_APPLY")->isEnabled());
    EXPECT_TRUE(windowtest::AwaitShown(window_->Window()));
    EXPECT_FALSE(windowtest::SaveScreenshot(window_->Window(), "serverwindow_password").empty());
    Press("BTN_APPLY", {Button::Yes});

    const std::string file = SettingsFile();
    EXPECT_NE(file.find("\nPASSWORD=$argon2id$"), std::string::npos) << file;
    EXPECT_EQ(file.find(utf8), std::string::npos) << "the password itself is never written";
    EXPECT_EQ(file.find("pw7"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(stat((dir_ + "/ZTVLSRV.INI").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(PasswordMatches(Live().passwordHash, utf8));
    EXPECT_TRUE(field->text().isEmpty()) << "the field is emptied, never filled back";
    EXPECT_TRUE(remove->isEnabled());
    EXPECT_EQ(field->placeholderText(), QStringLiteral("바꾸지 않음"));
    EXPECT_TRUE(windowtest::AwaitShown(window_->Window()));
    EXPECT_FALSE(
        windowtest::SaveScreenshot(window_->Window(), "serverwindow_password_set").empty());

    // The running server asks for the new password at once.
    const struct {
        const char* what;
        std::string typed;
        int exitCode;
        const char* said;
    } viewers[] = {
        {"right", utf8, 0, "connected to 127.0.0.1"},
        {"wrong", "열쇠-pw8", 1, "비밀번호가 맞지 않습니다."},
    };
    int run = 0;
    for (const auto& v : viewers) {
        SCOPED_TRACE(v.what);
        ++run;
        const std::string passwordFile = dir_ + "/password" + std::to_string(run);
        std::ofstream(passwordFile) << v.typed << "\n";
        const std::string log = dir_ + "/viewer" + std::to_string(run) + ".log";
        const std::string broker = brokerName_ + "p" + std::to_string(run);
        ChildProgram viewer;
        std::string error;
        ASSERT_TRUE(viewer.Start({BuildProgram("VelmoraViewer"), "--headless", "127.0.0.1",
                                  "--port", std::to_string(port_), "--broker", broker,
                                  "--password-file", passwordFile, "--duration", "1"},
                                 {}, dir_, log, &error))
            << error;
        EXPECT_TRUE(WaitFor([&] { return !viewer.Running(); }, 60000)) << ReadText(log);
        e2e::StopPrivateBroker(broker);
        ASSERT_FALSE(viewer.Running());
        ASSERT_TRUE(WIFEXITED(viewer.ExitStatus()));
        EXPECT_EQ(WEXITSTATUS(viewer.ExitStatus()), v.exitCode) << ReadText(log);
        EXPECT_NE(ReadText(log).find(v.said), std::string::npos) << ReadText(log);
    }

    // Removed on the page: no key in the file, and the server asks nothing.
    Click("BTN_PASSWORD_REMOVE");
    EXPECT_EQ(hint->text(), QStringLiteral("적용하면 암호가 해제됩니다."));
    EXPECT_TRUE(HintFits(hint));
    EXPECT_FALSE(remove->isEnabled());
    Press("BTN_APPLY", {Button::Yes});
    EXPECT_EQ(SettingsFile().find("PASSWORD"), std::string::npos) << SettingsFile();
    EXPECT_TRUE(Live().passwordHash.empty());
    EXPECT_EQ(hint->text(), QStringLiteral("암호 없음: 누구나 접속 가능"));
    auto viewer = ConnectViewer();
    EXPECT_NE(viewer, nullptr);
}

}  // namespace
}  // namespace velmora::serverui::test
