// A server with a logon password, with the real programs: VelmoraServer
// --headless on a synthetic screen, and VelmoraViewer --headless processes
// with their own brokers. The right password file connects; a wrong one, or
// none, ends with the refusal and exit code 1; the password is in no log.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include "clientif/ztclientif.h"
#include "server/config/passwordhash.h"
#include "support/systemfixture.h"
#include "support/tempfolder.h"
#include "support/udpports.h"
#include "support/waituntil.h"

namespace velmora::e2e {
namespace {

constexpr char kPassword[] = "pass-7ye2";

class Password : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = MakeTempDir("velmora-e2e.");
        ASSERT_FALSE(root_.empty());
        setenv("ZTVL_ROOT", (root_ + "/run").c_str(), 1);
        std::string hash;
        ASSERT_EQ(HashPassword(kPassword, &hash), phOk);
        ServerSettings settings;
        settings.arguments = {"--source", "synthetic", "--scene", "typing", "--size", "320x200"};
        settings.userKeys = {"PASSWORD=" + hash};
        std::string error;
        ASSERT_TRUE(server_.Start(settings, &error)) << error;
    }
    void TearDown() override {
        for (const std::string& b : brokers_) StopPrivateBroker(b);
        ZtifResetForTesting();
        server_.Stop();
        RemoveTree(root_);
    }

    // VelmoraViewer --headless for a few seconds with a broker of its own;
    // its exit code (-1 when it did not end), its output in *log.
    int RunViewer(const std::vector<std::string>& more, std::string* log) {
        brokers_.push_back(PrivateBrokerName("ZTE2P"));
        const std::string logFile = root_ + "/viewer" + std::to_string(brokers_.size()) + ".log";
        std::vector<std::string> argv = {BuildProgram("VelmoraViewer"),
                                         "--headless",
                                         "127.0.0.1:" + std::to_string(server_.Port()),
                                         "--broker",
                                         brokers_.back(),
                                         "--duration",
                                         "2"};
        argv.insert(argv.end(), more.begin(), more.end());
        ChildProgram viewer;
        std::string error;
        if (!viewer.Start(
                argv,
                {"ZTVL_ROOT=" + root_ + "/run", "ZTBROKER_TEST_SETTINGS=shutdownSettleMs=100"},
                root_, logFile, &error)) {
            *log = error;
            return -1;
        }
        const bool ended = WaitUntil([&] { return !viewer.Running(); }, 60000);
        *log = ReadText(logFile);
        if (!ended || !WIFEXITED(viewer.ExitStatus())) return -1;
        return WEXITSTATUS(viewer.ExitStatus());
    }
    std::string PasswordFile(const std::string& name, const std::string& content) {
        const std::string path = root_ + "/" + name;
        std::ofstream(path) << content;
        return path;
    }

    std::string root_;
    std::vector<std::string> brokers_;
    ServerRun server_;
};

TEST_F(Password, TheRightPasswordFileConnectsAndAWrongOneOrNoneEndsWithTheRefusal) {
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        int exitCode;
        const char* said;
    } cases[] = {
        {"right",
         {"--password-file", PasswordFile("right", std::string(kPassword) + "\n")},
         0,
         "connected to 127.0.0.1"},
        {"wrong",
         {"--password-file", PasswordFile("wrong", "pass-7ye3\n")},
         1,
         "비밀번호가 맞지 않습니다."},
        {"none", {}, 1, "비밀번호가 맞지 않습니다."},
        {"unreadable", {"--password-file", root_ + "/missing"}, 2, "cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string log;
        EXPECT_EQ(RunViewer(c.arguments, &log), c.exitCode) << log;
        EXPECT_NE(log.find(c.said), std::string::npos) << log;
        EXPECT_EQ(log.find(kPassword), std::string::npos) << log;
    }
    EXPECT_TRUE(server_.OutputHas("user connected: 127.0.0.1")) << server_.Output();
    EXPECT_TRUE(server_.OutputHas("logon from 127.0.0.1 refused: wrong password"))
        << server_.Output();
    EXPECT_FALSE(server_.OutputHas(kPassword)) << server_.Output();
    EXPECT_FALSE(server_.OutputHas("pass-7ye3")) << server_.Output();
}

// Five wrong passwords from one address block it: its next connect is
// refused before anything is taken (and before any check), once in the
// trace; another address logs on meanwhile.
TEST_F(Password, FiveWrongLogonsBlockTheAddressAtItsConnectAndOnlyIt) {
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(TryLogon(server_.Port(), 3, "pass-7ye3", 10000), LogonOutcome::kWrongPassword)
            << i;
    }
    EXPECT_EQ(TryLogon(server_.Port(), 3, kPassword, 10000), LogonOutcome::kConnectRefused);
    EXPECT_EQ(TryLogon(server_.Port(), 2, kPassword, 10000), LogonOutcome::kAccepted);
    EXPECT_EQ(server_.OutputCount("logon from 127.0.0.3 refused: wrong password"), 5)
        << server_.Output();
    EXPECT_EQ(server_.OutputCount("logons from 127.0.0.3 are refused for 60 s"), 1)
        << server_.Output();
}

}  // namespace
}  // namespace velmora::e2e
