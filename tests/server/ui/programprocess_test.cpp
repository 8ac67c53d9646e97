// VelmoraServer's tray program as a process of its own, and its start-up
// failures: a second copy leaves the first alone and exits with 0; SIGTERM
// shuts it down in order; the display going away ends it in order with 1; a
// port that cannot be bound, or one the file gives that no server can take,
// is shown in a box naming it and the start fails; a screen source that
// does not start shows the capture thread's box and shuts the program down.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <cerrno>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/tick.h"
#include "server/screen/tscreencapture.h"
#include "serverwindowfixture.h"
#include "support/childprogram.h"
#include "support/processinfo.h"
#include "support/tempfolder.h"
#include "support/udpports.h"
#include "support/windows/windowtest.h"
#include "support/xvfb.h"
#include "viewer/viewcodes.h"

namespace velmora::serverui::test {
namespace {

bool Gone(pid_t pid) {
    return kill(pid, 0) != 0 && errno == ESRCH;
}

// A tray program in a folder of its own (settings, runtime directory, port
// pair), sharing a synthetic screen, on `display`.
class ServerProcess {
  public:
    // With shareDisplay, the program shares the desktop it shows its icon on
    // (the x11 screen source) instead of the synthetic screen.
    bool Start(const std::string& display, std::string* error, bool shareDisplay = false) {
        dir_ = MakeTempDir("velmora-serverui-process.");
        port_ = FreeUdpPortPair();
        std::ofstream(dir_ + "/ZTVLSRV.INI") << "[SOCKET]\nPORT=" << port_ << "\n";
        std::vector<std::string> argv = {BuildProgram("VelmoraServer"), "--source"};
        if (shareDisplay) {
            argv.insert(argv.end(), {"x11", "--display", display});
        } else {
            argv.insert(argv.end(), {"synthetic", "--scene", "static", "--size", "320x200"});
        }
        return program_.Start(argv, {"ZTVL_ROOT=" + dir_ + "/run", "DISPLAY=" + display}, dir_,
                              dir_ + "/server.log", error);
    }
    ~ServerProcess() {
        program_.Stop(1000);
        RemoveTree(dir_);
    }
    // The screen source the server started, once it runs.
    pid_t AwaitSource() {
        pid_t source = 0;
        WaitFor([&] { return (source = procinfo::ChildNamed(program_.Pid(), "ZTVL")) != 0; });
        return source;
    }
    // The exit code once the program ended by itself, or -1.
    int AwaitExit() {
        if (!WaitFor([&] { return !program_.Running(); })) return -1;
        const int status = program_.ExitStatus();
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    ChildProgram& Program() { return program_; }
    uint16_t Port() const { return port_; }
    std::string Output() const { return ReadText(dir_ + "/server.log"); }

  private:
    std::string dir_;
    uint16_t port_ = 0;
    ChildProgram program_;
};

TEST_F(ServerWindowTest, ASecondCopyExitsAtOnceWithZeroAndTheFirstKeepsServing) {
    ASSERT_EQ(StartProgram(), WindowProgram::kRunning);
    ChildProgram second;  // same user, same runtime directory (ZTVL_ROOT), same folder
    std::string error;
    ASSERT_TRUE(
        second.Start({BuildProgram("VelmoraServer")}, {}, dir_, dir_ + "/second.log", &error))
        << error;
    ASSERT_TRUE(WaitFor([&] { return !second.Running(); }));
    EXPECT_TRUE(WIFEXITED(second.ExitStatus()));
    EXPECT_EQ(WEXITSTATUS(second.ExitStatus()), 0);
    EXPECT_EQ(ReadText(dir_ + "/second.log"), "") << "silently";
    EXPECT_TRUE(window_->Running());
    EXPECT_FALSE(window_->Window()->isVisible());
    EXPECT_NE(ConnectViewer(), nullptr) << "the first still serves";
}

TEST_F(ServerWindowTest, SigtermShutsTheTrayProgramDownInOrder) {
    ServerProcess server;
    std::string error;
    ASSERT_TRUE(server.Start(windowtest::XServer().Display(), &error)) << error;
    const pid_t source = server.AwaitSource();
    ASSERT_NE(source, 0) << server.Output();
    e2e::ViewRun viewer;
    ASSERT_TRUE(viewer.Connect("127.0.0.1", server.Port(), brokerName_, &error)) << error;

    const uint32_t signalled = Tick();
    kill(server.Program().Pid(), SIGTERM);
    EXPECT_EQ(server.AwaitExit(), 0) << server.Output();
    std::cout << "the program ended " << TickSince(signalled) << " ms after SIGTERM\n";
    EXPECT_TRUE(WaitFor([&] { return Gone(source); })) << "the screen source was stopped";
}

TEST_F(ServerWindowTest, TheDisplayGoingAwayEndsTheTrayProgramInOrderWithExitCodeOne) {
    // A display of its own, which the test takes away: the one the program
    // shows its icon on and shares (Qt's connection and the server's watch
    // both see it go; either ends the program in order, with one line).
    PrivateXServer display;
    std::string error;
    ASSERT_TRUE(display.Start(640, 480, true, &error)) << error;
    ASSERT_TRUE(display.StartTrayHost(&error)) << error;
    ServerProcess server;
    ASSERT_TRUE(server.Start(display.Display(), &error, true)) << error;
    const pid_t source = server.AwaitSource();
    ASSERT_NE(source, 0) << server.Output();
    e2e::ViewRun viewer;
    ASSERT_TRUE(viewer.Connect("127.0.0.1", server.Port(), brokerName_, &error)) << error;

    const std::string name = display.Display();
    const uint32_t gone = Tick();
    display.Stop();
    EXPECT_EQ(server.AwaitExit(), 1) << server.Output();
    std::cout << "the program ended " << TickSince(gone) << " ms after its display went away\n";
    const std::string output = server.Output();
    EXPECT_NE(output.find("VelmoraServer: the X display " + name +
                          " went away (the session ended); shutting down"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("X11 connection broke"), std::string::npos) << "one line, ours";
    EXPECT_TRUE(WaitFor([&] { return Gone(source); })) << "the screen source was stopped";
}

TEST_F(ServerWindowTest, WithoutADisplayTheTrayProgramSaysSoInOneLineAndExitsWithOne) {
    ServerProcess server;
    std::string error;
    ASSERT_TRUE(server.Start("", &error)) << error;
    EXPECT_EQ(server.AwaitExit(), 1);
    EXPECT_EQ(server.Output(),
              "VelmoraServer: cannot open the window: no X display (DISPLAY not set) to show it "
              "on; run it in a desktop session, or with --headless\n");
}

TEST_F(ServerWindowTest, APortThatCannotBeBoundIsNamedInABoxAndTheStartFails) {
    const int holder = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port_ + 1));
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    BoxAnswerer answerer({QMessageBox::Ok}, "serverwindow_port_box");
    EXPECT_EQ(StartProgram(), 1);
    close(holder);
    ASSERT_EQ(answerer.Boxes().size(), 1u);
    const BoxAnswerer::Seen& box = answerer.Boxes()[0];
    EXPECT_EQ(box.caption, QStringLiteral("오류"));
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_TRUE(box.text.startsWith(
        QStringLiteral("UDP 포트 %1, %2을(를) 열 수 없습니다.").arg(port_).arg(port_ + 1)))
        << box.text.toStdString();
    EXPECT_FALSE(window_->Running());
    EXPECT_FALSE(window_->Tray()->isVisible());
}

TEST_F(ServerWindowTest, APortTheFileGivesThatNoServerCanTakeIsNamedAsWritten) {
    settingsText_ = "[SOCKET]\nPORT=70000\n";
    BoxAnswerer answerer({QMessageBox::Ok});
    EXPECT_EQ(StartProgram(), 1);
    ASSERT_EQ(answerer.Boxes().size(), 1u);
    EXPECT_TRUE(answerer.Boxes()[0].text.contains(QStringLiteral("PORT 값 \"70000\"")))
        << answerer.Boxes()[0].text.toStdString();
}

TEST_F(ServerWindowTest, AScreenSourceThatDoesNotStartIsShownAndEndsTheProgram) {
    options_.scene = "no-such-scene";  // the screen source refuses to start
    BoxAnswerer answerer({QMessageBox::Ok}, "serverwindow_source_box");
    ASSERT_EQ(StartProgram(false), WindowProgram::kRunning);
    QSignalSpy finished(window_.get(), &WindowProgram::finished);
    ASSERT_TRUE(finished.count() == 1 || finished.wait(20000));
    EXPECT_EQ(finished.first().first().toInt(), 1);
    ASSERT_EQ(answerer.Boxes().size(), 1u);
    EXPECT_EQ(answerer.Boxes()[0].caption, QStringLiteral("오류"));
    EXPECT_EQ(answerer.Boxes()[0].text, QString::fromUtf8(TScreentCapture::kSourceMissingText));
    EXPECT_FALSE(window_->Running());
    EXPECT_EQ(program_->Capture(), nullptr) << "shut down";
}

}  // namespace
}  // namespace velmora::serverui::test
