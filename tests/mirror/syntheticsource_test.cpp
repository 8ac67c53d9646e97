// The synthetic source as a program: what it leaves in the files, and how it
// starts and stops.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "mirror/syntheticscene.h"
#include "mirror/ztvlshare.h"
#include "platform/tick.h"
#include "support/tempfolder.h"
#include "support/waituntil.h"

extern char** environ;

namespace velmora {
namespace {

// Builds the path of a program named ZTVL in the same folder as this test binary. If readlink
// fails, the path is empty and rfind gives npos, so npos + 1 wraps to 0 and the result is the bare
// name "ZTVL".
std::string ProgramPath() {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, size_t(n > 0 ? n : 0));
    return path.substr(0, path.rfind('/') + 1) + "ZTVL";
}

// Each test gets its own temporary folder. The spawned child, its control socket and the mapping
// of the screen file are all released in TearDown, whether or not the test got that far.
class SyntheticSourceProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = MakeTempDir("velmora-synth-");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        // A test that already reaped the child (StopAndWait, or the WNOHANG wait) sets pid_ to 0,
        // so a child is never signalled twice. waitpid after SIGKILL collects it so no zombie is
        // left.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (control_ >= 0) close(control_);
        if (view_ != nullptr) munmap(view_, size_);
        RemoveTree(dir_);
    }

    // Starts ZTVL with a control socket and waits for its ready line.
    void Start(std::vector<std::string> args) {
        int pair[2];
        // Both ends are close-on-exec. Only the dup2 file action below carries pair[1] into the
        // child, as descriptor 3, because dup2 clears that flag on the copy.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        args.insert(args.begin(), ProgramPath());
        // The number passed with --control-fd must equal the adddup2 target below.
        for (const char* a : {"--dir", dir_.c_str(), "--control-fd", "3"}) args.emplace_back(a);
        std::vector<char*> argv;
        // These pointers point into args, so args must not change until posix_spawn has run.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pair[1], 3);
        ASSERT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The parent's copy of the child end is closed so that the child holds the only one.
        // Closing control_ later then reaches the child as end of file, which the last test relies
        // on.
        close(pair[1]);
        control_ = pair[0];
        char line[64] = {};
        // Blocks until the child reports ready. The whole line must arrive in this one read for
        // the comparison to match.
        ASSERT_GT(read(control_, line, sizeof line - 1), 0);
        ASSERT_EQ(std::string(line), "ZTVL Display Drivers\n");
        // The shared file is mapped only after the ready line, once its header exists.
        Map();
    }

    // Maps the file currently under the name. After a mode switch a new file takes the name while
    // an old mapping still shows the old file, so calling this again picks up the new one.
    void Map() {
        if (view_ != nullptr) munmap(view_, size_);
        const int fd = open((dir_ + "/ZTVLSHARE.DAT").c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        struct stat st {};
        fstat(fd, &st);
        size_ = size_t(st.st_size);
        void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        ASSERT_NE(p, MAP_FAILED);
        view_ = static_cast<uint8_t*>(p);
    }

    SCREENFILE_HEADER& Header() { return *reinterpret_cast<SCREENFILE_HEADER*>(view_); }
    // reserved2 carries the number of the frame last copied into the file.
    uint32_t FrameOnScreen() { return LoadFlag(Header().reserved2); }
    // pid_ is cleared so that TearDown does not kill an already reaped process.
    int StopAndWait() {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = 0;
        return status;
    }

    std::string dir_;
    pid_t pid_ = 0;
    int control_ = -1;
    uint8_t* view_ = nullptr;
    size_t size_ = 0;
};

TEST_F(SyntheticSourceProgram, FileHoldsTheScenesFrameAndStopSetsSharingToZero) {
    Start({"--source", "synthetic", "--scene", "typing", "--size", "240x160", "--rate", "200",
           "--frames", "40"});
    EXPECT_EQ(Header().width.get(), 240u);
    EXPECT_EQ(Header().height.get(), 160u);
    EXPECT_EQ(LoadFlag(Header().drawn), 1u);
    StoreFlag(Header().sharing, 1);  // as the server does
    // Sharing is set before waiting, as the server does, so the frames are copied into the file.
    // The test waits for frame 40, the last one asked for with --frames.
    ASSERT_TRUE(WaitUntil([&] { return FrameOnScreen() == 40; })) << FrameOnScreen();

    auto scene = SyntheticScene::Make("typing", 240, 160);
    std::vector<uint8_t> expected(240 * 160 * 4);
    scene->Draw(40, scene->Bounds(), FrameCanvas{expected.data(), 240, 160});
    // Pixels start 32 bytes into the file, after the header. For 240x160 at 4 bytes each, the
    // comparison covers 153600 bytes.
    EXPECT_EQ(std::memcmp(view_ + 32, expected.data(), expected.size()), 0);

    const int fd = open((dir_ + "/ZTVLSHAREP.DAT").c_str(), O_RDONLY);
    POINTERFILE_HEADER pointer{};
    ASSERT_EQ(pread(fd, &pointer, sizeof pointer, 0), ssize_t(sizeof pointer));
    close(fd);
    int x = 0;
    int y = 0;
    scene->PointerAt(40, &x, &y);
    EXPECT_EQ(pointer.x.get(), x);
    EXPECT_EQ(pointer.y.get(), y);
    EXPECT_EQ(pointer.colour.get(), 1u);
    EXPECT_EQ(pointer.shapeChanged.get(), 1u);

    const int status = StopAndWait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // On SIGTERM the program exits with status 0 and leaves sharing at 0.
    EXPECT_EQ(LoadFlag(Header().sharing), 0u);
}

TEST_F(SyntheticSourceProgram, ModeSwitchReplacesTheFileAfterClearingSharing) {
    Start({"--source", "synthetic", "--scene", "window", "--size", "200x150", "--rate", "5",
           "--frames", "4", "--mode-switch", "3:120x90"});
    StoreFlag(Header().sharing, 1);
    // At frame 3 the switch to 120x90 first clears sharing in the old file, seen through the old
    // mapping.
    ASSERT_TRUE(WaitUntil([&] { return LoadFlag(Header().sharing) == 0; }));
    EXPECT_EQ(Header().width.get(), 200u);  // the old file keeps its header
    // The new file takes the name once its header is written.
    ASSERT_TRUE(WaitUntil([&] {
        // The mapping is renewed on every poll, because the name points to a different file once
        // the switch is done.
        Map();
        return Header().width.get() == 120u;
    }));
    EXPECT_EQ(Header().height.get(), 90u);
    ASSERT_TRUE(WaitUntil([&] { return FrameOnScreen() == 4; }));
    auto scene = SyntheticScene::Make("window", 120, 90);
    std::vector<uint8_t> expected(120 * 90 * 4);
    scene->Draw(4, scene->Bounds(), FrameCanvas{expected.data(), 120, 90});
    EXPECT_EQ(std::memcmp(view_ + 32, expected.data(), expected.size()), 0);
}

TEST_F(SyntheticSourceProgram, EndsWhenTheServerThatStartedItGoesAway) {
    Start({"--source", "synthetic", "--scene", "static", "--size", "64x64"});
    StoreFlag(Header().sharing, 1);
    // The child sees end of file on its control socket.
    close(control_);  // what the kernel does when the server dies
    control_ = -1;
    int status = 0;
    // The child is polled with WNOHANG, because a blocking wait would hang the test if the child
    // never exits.
    ASSERT_TRUE(WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }));
    pid_ = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(LoadFlag(Header().sharing), 0u);
}

}  // namespace
}  // namespace velmora
