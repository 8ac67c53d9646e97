// The deliverables as `cmake --install` lays them out in a private prefix,
// run from there and from nowhere else: the commands on PATH lead to the
// programs, each program finds its companions next to itself, an installed
// headless viewer shows what an installed headless server shares, and a
// companion that is missing is named with the folder it was looked for in.
#include <dirent.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "png/pngcodec.h"
#include "support/childprogram.h"
#include "support/systemfixture.h"
#include "support/tempfolder.h"
#include "support/udpports.h"
#include "support/waituntil.h"
#include "support/xvfb.h"
#include "viewer/snapcompare.h"

namespace velmora::e2e {
namespace {

// Put in by CMake: the build that is installed, and its cmake.
constexpr char kBuildDir[] = VELMORA_BUILD_DIR;
constexpr char kCmake[] = VELMORA_CMAKE_COMMAND;
constexpr char kPrivateDir[] = VELMORA_PRIVATE_DIR;  // the programs' folder in a prefix
constexpr bool kWindows = VELMORA_WINDOWS;           // the Qt programs are built
constexpr bool kManPages = VELMORA_MAN_PAGES;        // help2man made the manual pages
// Nothing of this build may be found through PATH.
const std::string kPath = "PATH=/usr/bin:/bin";

// Resolves links and relative parts. It returns an empty string when the path cannot be resolved,
// so any comparison with a real path then fails instead of matching. It is also how
// /proc/<pid>/exe is read for the program a process runs.
std::string RealPath(const std::string& path) {
    char real[PATH_MAX];
    return realpath(path.c_str(), real) != nullptr ? std::string(real) : std::string();
}

// stat follows links, so a link to an executable regular file counts. A directory with execute
// bits, or a regular file with none of 0111 set, does not.
bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// The pid of a process whose program is `exe`, or 0.
pid_t ProcessOf(const std::string& exe) {
    // Scans /proc until the first match. Names such as "self" parse to 0 and are skipped, and a
    // process whose exe link cannot be read resolves to "" and never matches. `exe` must already
    // be a real path.
    pid_t found = 0;
    DIR* proc = opendir("/proc");
    while (proc != nullptr && found == 0) {
        const dirent* entry = readdir(proc);
        if (entry == nullptr) break;
        const pid_t pid = std::atoi(entry->d_name);
        if (pid > 0 && RealPath("/proc/" + std::to_string(pid) + "/exe") == exe) found = pid;
    }
    if (proc != nullptr) closedir(proc);
    return found;
}

// The build is installed once for the whole suite into a temporary prefix. Each test gets its own
// work folder, its own broker lock directory and its own broker name, and all three are removed or
// stopped afterwards.
class InstalledTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The prefix is made real so that paths built from it compare equal to the realpath of the
        // bin links and of /proc/<pid>/exe, even when the temp folder lies under a link.
        prefix_ = RealPath(MakeTempDir("velmora-install."));
        ChildProgram cmake;
        std::string error;
        // The && chain stops at the first failure, so an empty prefix skips the install. cmake's
        // output goes to a log beside the prefix, not inside the tree being checked.
        installed_ = !prefix_.empty() &&
                     cmake.Start({kCmake, "--install", kBuildDir, "--prefix", prefix_}, {}, "",
                                 prefix_ + "/../" + Base(prefix_) + ".log", &error) &&
                     WaitUntil([&] { return !cmake.Running(); }, 180000, 50) &&
                     cmake.ExitStatus() == 0;
        // The log is kept even on success; SetUp shows it only when the install failed.
        installLog_ = error + ReadText(prefix_ + "/../" + Base(prefix_) + ".log");
    }
    static void TearDownTestSuite() {
        std::remove((prefix_ + "/../" + Base(prefix_) + ".log").c_str());
        RemoveTree(prefix_);
    }
    void SetUp() override {
        // Every test stops here with cmake's own output rather than running against a partial
        // tree.
        ASSERT_TRUE(installed_) << "cmake --install failed:\n" << installLog_;
        work_ = MakeTempDir("velmora-installed-run.");
        ASSERT_FALSE(work_.empty());
        // The broker a viewer starts keeps its lock here; the test asks it
        // to exit through the same directory.
        setenv("ZTVL_ROOT", (work_ + "/run").c_str(), 1);
        // A private broker name keeps tests that run at the same time from reaching each other's
        // broker; TearDown stops it.
        broker_ = PrivateBrokerName("ZTINSTALL");
    }
    void TearDown() override {
        StopPrivateBroker(broker_);
        RemoveTree(work_);
    }

    // This is the text after the last '/'; with no '/', rfind gives npos, npos + 1 wraps to 0, and
    // the whole string comes back.
    static std::string Base(const std::string& path) { return path.substr(path.rfind('/') + 1); }
    static std::string Private(const std::string& name) {
        return prefix_ + "/" + kPrivateDir + "/" + name;
    }
    // These are the entry points under bin that the tests run, not the programs themselves.
    static std::string Command(const std::string& name) { return prefix_ + "/bin/" + name; }

    // An installed program run to its end in the test's folder: its exit
    // status (-1 when it did not end), its output in `output`.
    int RunToEnd(const std::vector<std::string>& argv, std::string* output) {
        ChildProgram program;
        std::string error;
        // One log per program name in the work folder, removed first so that only this run's
        // output is read back.
        const std::string log = work_ + "/" + Base(argv[0]) + ".log";
        std::remove(log.c_str());
        // The environment holds only kPath, so the program can find its companions only beside
        // itself, in the private folder.
        if (!program.Start(argv, {kPath}, work_, log, &error)) {
            *output = error;
            return -1;
        }
        const bool ended = WaitUntil([&] { return !program.Running(); }, 90000, 20);
        *output = ReadText(log);
        // The result is -1 both when the program did not end in time and when it was ended by a
        // signal; otherwise it is its exit code.
        return ended && WIFEXITED(program.ExitStatus()) ? WEXITSTATUS(program.ExitStatus()) : -1;
    }
    // A headless viewer pointed at a local port, using this test's broker name.
    std::vector<std::string> Viewer(uint16_t port) const {
        return {Command("velmora-viewer"), "--headless", "127.0.0.1:" + std::to_string(port),
                "--broker", broker_};
    }

    static inline std::string prefix_;
    static inline bool installed_ = false;
    static inline std::string installLog_;
    std::string work_;
    std::string broker_;
};

TEST_F(InstalledTest, TheCommandsLeadToThePrivateFolderWhereEveryCompanionLies) {
    std::vector<std::string> programs = {"VelmoraServer", "VelmoraViewer", "ZTBROKER.DLL", "ZTVL"};
    // ZTBrokerWindow is expected only when the Qt programs were built.
    if (kWindows) programs.push_back("ZTBrokerWindow");
    for (const std::string& program : programs) {
        EXPECT_TRUE(IsExecutableFile(Private(program))) << Private(program);
    }
    struct stat st {};
    ASSERT_EQ(stat(Private("libZTHOOK.so").c_str(), &st), 0);
    // The hook library must exist but carry no execute bit at all.
    EXPECT_EQ(st.st_mode & 0111, 0u) << "a library is mapped, not run";

    const struct {
        const char* command;
        const char* program;
    } commands[] = {{"velmora-server", "VelmoraServer"}, {"velmora-viewer", "VelmoraViewer"}};
    for (const auto& c : commands) {
        char target[PATH_MAX] = {};
        // readlink fails for a file that is not a link, so this also checks that each command is a
        // link. One byte is held back so the zeroed buffer stays terminated.
        ASSERT_GT(readlink(Command(c.command).c_str(), target, sizeof target - 1), 0) << c.command;
        EXPECT_NE(target[0], '/') << c.command << " is a relative link, so the tree can move";
        EXPECT_EQ(RealPath(Command(c.command)), Private(c.program));
    }

    const struct {
        const char* file;
        const char* holds;
    } shared[] = {
        {"share/applications/velmora-server.desktop", "Exec=velmora-server"},
        {"share/applications/velmora-viewer.desktop", "Exec=velmora-viewer"},
        {"share/velmora/autostart/velmora-server.desktop", "Exec=velmora-server"},
        {"share/doc/velmora/copyright", "Velmora"},
    };
    for (const auto& f : shared) {
        EXPECT_NE(ReadText(prefix_ + "/" + f.file).find(f.holds), std::string::npos) << f.file;
    }
    // The skip comes after the other checks, so their results still count when help2man is absent.
    if (!kManPages) GTEST_SKIP() << "help2man is not installed: no manual pages to look at";
    for (const char* page : {"VelmoraServer", "VelmoraViewer", "ZTBROKER.DLL"}) {
        const std::string file = prefix_ + "/share/man/man1/" + page + ".1.gz";
        EXPECT_EQ(stat(file.c_str(), &st), 0) << file;
        EXPECT_GT(st.st_size, 1000) << file;
    }
    // Each command's manual page must resolve to the page of the program it leads to.
    for (const auto& c : commands) {
        EXPECT_EQ(RealPath(prefix_ + "/share/man/man1/" + c.command + ".1.gz"),
                  prefix_ + "/share/man/man1/" + c.program + ".1.gz");
    }
}

TEST_F(InstalledTest, TheInstalledViewerShowsWhatTheInstalledServerShares) {
    PrivateXServer x;
    std::string error;
    ASSERT_TRUE(x.Start(640, 480, false, &error)) << error;
    // A plain background and one xlogo window; xdotool --sync waits until the window is visible,
    // so the server shares a finished screen.
    ASSERT_EQ(x.Run({"xsetroot", "-solid", "#2F4F6F"}), 0);
    ChildProgram logo;
    ASSERT_TRUE(logo.Start({"xlogo", "-geometry", "160x160+40+40"}, {"DISPLAY=" + x.Display()},
                           work_, work_ + "/xlogo.log", &error))
        << error;
    ASSERT_EQ(x.Run({"xdotool", "search", "--sync", "--onlyvisible", "--class", "xlogo"}, 15000),
              0);

    ServerRun server;
    ServerSettings settings;
    settings.display = x.Display();
    settings.program = Command("velmora-server");
    settings.environment = {kPath};
    ASSERT_TRUE(server.Start(settings, &error)) << error;
    // The server took its hook library and its screen source from the
    // private folder, not from this build.
    EXPECT_NE(
        ReadText("/proc/" + std::to_string(server.Pid()) + "/maps").find(Private("libZTHOOK.so")),
        std::string::npos);
    // The server started its screen source from the private folder only if some process runs that
    // exact file.
    EXPECT_TRUE(WaitUntil([&] { return ProcessOf(Private("ZTVL")) != 0; }, 10000));

    std::ofstream(work_ + "/script") << "settle 500 20000\nsnapshot " << work_ << "/viewer.png\n";
    std::vector<std::string> viewer = Viewer(server.Port());
    // --keep-broker leaves the broker running after the viewer exits, so the next check can find
    // it; TearDown stops it.
    viewer.insert(viewer.end(), {"--script", work_ + "/script", "--keep-broker"});
    std::string output;
    ASSERT_EQ(RunToEnd(viewer, &output), 0) << output << "\nserver:\n" << server.Output();
    EXPECT_NE(ProcessOf(Private("ZTBROKER.DLL")), 0) << "the viewer started the broker next to it";

    PngPicture viewed, screen;
    ASSERT_EQ(ReadPngFile(work_ + "/viewer.png", &viewed, &error), pngOk) << error << output;
    const std::string shot = work_ + "/screen.png";
    // ZTVL snapshots the real display, which serves as the reference the viewer's picture is
    // compared with.
    RunForOutput({Private("ZTVL"), "--display", x.Display(), "--snapshot", shot}, x.Display());
    ASSERT_EQ(ReadPngFile(shot, &screen, &error), pngOk) << error;
    const SnapDifference d =
        SnapCompare::Compare(viewed.pixels.data(), viewed.width, viewed.height,
                             screen.pixels.data(), screen.width, screen.height, 0);
    EXPECT_TRUE(d.Match()) << d.Describe(0);
    EXPECT_EQ(server.Stop(), 0) << server.Output();
}

TEST_F(InstalledTest, AServerInAFolderItCannotWriteSaysSoAndShares) {
    const uint16_t port = FreeUdpPortPair();
    ASSERT_NE(port, 0);
    const std::string folder = work_ + "/read-only";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    // The settings are written before chmod removes write access to the folder.
    std::ofstream(folder + "/ZTVLSRV.INI") << "[SOCKET]\nPORT=" << port << "\n";
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    struct Writable {  // again, so the folder can be removed whatever happens
        std::string folder;
        ~Writable() { chmod(folder.c_str(), 0755); }
    } writable{folder};
    std::vector<std::string> argv = {Command("velmora-server"), "--headless", "--source",
                                     "synthetic"};
    std::vector<std::string> environment = {kPath};
    // setpriv drops to uid and gid 65534 with no extra groups.
    if (geteuid() == 0) {
        // Root writes wherever a mode forbids it: the server runs as nobody,
        // with a runtime directory of its own and a way to its programs.
        const std::string run = work_ + "/nobody-run";
        ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
        // The runtime directory is given to that user, who could not otherwise create its own.
        ASSERT_EQ(chown(run.c_str(), 65534, 65534), 0);
        // The work folder and the prefix are opened to others so that user can reach the read-only
        // folder and run the installed programs.
        ASSERT_EQ(chmod(work_.c_str(), 0755), 0);
        ASSERT_EQ(chmod(prefix_.c_str(), 0755), 0);
        argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        environment.push_back("ZTVL_ROOT=" + run);
    }
    ChildProgram server;
    std::string error;
    const std::string log = work_ + "/server.log";
    ASSERT_TRUE(server.Start(argv, environment, folder, log, &error)) << error;
    // The "status: " line is awaited before the log is searched, so the messages checked below
    // have already been written.
    ASSERT_TRUE(WaitForText(log, "status: ", 30000)) << ReadText(log);
    EXPECT_TRUE(server.Running()) << ReadText(log);
    EXPECT_NE(ReadText(log).find("VelmoraServer: the settings cannot be saved: " + folder +
                                 "/ZTVLSRV.INI cannot be written (Permission denied); the "
                                 "server runs with the settings it read"),
              std::string::npos)
        << ReadText(log);
    // The port from ZTVLSRV.INI is in use, which shows the settings were read even though they
    // could not be saved.
    EXPECT_NE(ReadText(log).find("listening on UDP ports " + std::to_string(port)),
              std::string::npos)
        << "the settings it read are in effect:\n"
        << ReadText(log);
    EXPECT_EQ(server.Stop(15000), 0) << ReadText(log);
}

// Each case hides one companion, runs the program that needs it, and puts the file back before any
// check, so a failed expectation never leaves later tests without it.
TEST_F(InstalledTest, AMissingCompanionIsNamedWithTheFolderItWasLookedIn) {
    const uint16_t port = FreeUdpPortPair();
    ASSERT_NE(port, 0);
    std::ofstream(work_ + "/ZTVLSRV.INI") << "[SOCKET]\nPORT=" << port << "\n";
    const struct {
        const char* companion;
        std::vector<std::string> argv;
        const char* says;
    } cases[] = {
        {"ZTVL",
         {Command("velmora-server"), "--headless", "--source", "synthetic"},
         "the screen source ZTVL was found neither next to this program ("},
        {"ZTBROKER.DLL", Viewer(port),
         "the broker program ZTBROKER.DLL was found neither next to this program ("},
    };
    for (const auto& c : cases) {
        const std::string file = Private(c.companion);
        ASSERT_EQ(std::rename(file.c_str(), (file + ".aside").c_str()), 0) << file;
        std::string output;
        const int status = RunToEnd(c.argv, &output);
        ASSERT_EQ(std::rename((file + ".aside").c_str(), file.c_str()), 0) << file;
        EXPECT_EQ(status, 1) << output;
        // The message must name the private folder under this prefix, followed by " nor on PATH".
        EXPECT_NE(output.find(std::string(c.says) + prefix_ + "/" + kPrivateDir + ") nor on PATH"),
                  std::string::npos)
            << output;
    }
}

}  // namespace
}  // namespace velmora::e2e
