/*
 * Tests where RuntimeDir places its private runtime folder and how RuntimePath builds file names
 * in it. The choice goes ZTVL_ROOT when set and non-empty, else a velmora folder under
 * XDG_RUNTIME_DIR, else a per-user folder under a fallback parent that a test hook sets. EnvVar
 * puts each variable back after a case, and TearDown clears the hook. A rejected place gives an
 * empty path and, when asked, a reason that names it.
 */
#include "platform/runtime_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "support/tempfolder.h"

namespace velmora {
namespace {

// Restores an environment variable when the case ends.
class EnvVar {
  public:
    // Saves the value present at construction, so the destructor can restore it, or unset the
    // variable if it was unset.
    explicit EnvVar(const char* name) : name_(name) {
        if (const char* value = std::getenv(name)) saved_ = value;
    }
    ~EnvVar() {
        if (saved_) {
            setenv(name_, saved_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    void Set(const std::string& value) { setenv(name_, value.c_str(), 1); }
    void Unset() { unsetenv(name_); }

  private:
    // Points at the string literal the fixture passes, which lives for the whole program.
    const char* name_;
    std::optional<std::string> saved_;
};

class RuntimeDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        base_ = MakeTempDir("velmora-rtdir-");
        ASSERT_FALSE(base_.empty());
    }
    void TearDown() override {
        // Clears the fallback hook so a parent set by one case does not carry into the next.
        SetRuntimeFallbackForTesting("", 0);
        RemoveTree(base_);
    }

    // Permission and special bits only; 0 when stat fails, a value no expected mode here equals.
    static mode_t ModeOf(const std::string& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

    // Fixture members are built before each case runs, so both variables are saved before any case
    // changes them.
    EnvVar root_{"ZTVL_ROOT"};
    EnvVar xdg_{"XDG_RUNTIME_DIR"};
    std::string base_;
};

// With umask 0777 a plain mkdir would give mode 0, so 0700 on both levels shows the mode is set
// explicitly; the missing parent is created too and the trailing slash is dropped from the result.
TEST_F(RuntimeDirTest, ZtvlRootWinsAndIsCreatedPrivateWhateverTheUmask) {
    root_.Set(base_ + "/a/b/");
    xdg_.Set(base_);
    const mode_t old = umask(0777);
    const std::string dir = RuntimeDir();
    umask(old);
    EXPECT_EQ(dir, base_ + "/a/b");
    EXPECT_EQ(ModeOf(base_ + "/a"), 0700u);
    EXPECT_EQ(ModeOf(base_ + "/a/b"), 0700u);
    EXPECT_EQ(RuntimePath("ZTBRK.LOG"), base_ + "/a/b/ZTBRK.LOG");
}

TEST_F(RuntimeDirTest, WithoutZtvlRootItLivesUnderTheXdgRuntimeDir) {
    root_.Unset();
    xdg_.Set(base_);
    // Under XDG_RUNTIME_DIR the folder is named velmora and also made with mode 0700.
    EXPECT_EQ(RuntimeDir(), base_ + "/velmora");
    EXPECT_EQ(ModeOf(base_ + "/velmora"), 0700u);
    root_.Set("");  // empty counts as unset
    EXPECT_EQ(RuntimeDir(), base_ + "/velmora");
}

// A world-writable folder, a plain file and a path below a file are refused with a reason naming
// them. RuntimePath takes only one plain file name: empty, dot, dot-dot, a parent reference or a
// slash gives an empty path.
TEST_F(RuntimeDirTest, RefusesPlacesOthersCouldWriteToAndPathsThatAreNotFileNames) {
    const std::string open = base_ + "/open";
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    const std::string file = base_ + "/file";
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);

    for (const std::string& root : {open, file, file + "/below"}) {
        SCOPED_TRACE(root);
        root_.Set(root);
        std::string why;
        EXPECT_EQ(RuntimeDir(&why), "");
        EXPECT_NE(why.find(root), std::string::npos) << why;
        EXPECT_EQ(RuntimePath("ZTBRK.LOG"), "");
    }

    root_.Set(base_);
    for (const char* name : {"", ".", "..", "../ZTBRK.LOG", "a/b"}) {
        SCOPED_TRACE(name);
        std::string why;
        EXPECT_EQ(RuntimePath(name, &why), "");
        EXPECT_FALSE(why.empty());
    }
}

// The /tmp fallback (here under a private folder the test hook names): made
// private when missing, and taken only as the user's own directory of mode
// 0700, never through a link planted in its place.
TEST_F(RuntimeDirTest, TheTmpFallbackIsTakenOnlyAsTheUsersOwnPrivateDirectory) {
    root_.Unset();
    xdg_.Unset();
    // The fallback folder's name ends in the effective uid, for example velmora-1000 for uid 1000.
    const uid_t me = geteuid();
    SetRuntimeFallbackForTesting(base_ + "/fresh", me);
    // The parent is 0755, so the private 0700 seen below can only come from RuntimeDir.
    ASSERT_EQ(mkdir((base_ + "/fresh").c_str(), 0755), 0);
    const mode_t old = umask(0777);
    const std::string made = RuntimeDir();
    umask(old);
    EXPECT_EQ(made, base_ + "/fresh/velmora-" + std::to_string(me));
    EXPECT_EQ(ModeOf(made), 0700u);
    EXPECT_EQ(RuntimeDir(), made) << "found again";

    const std::string elsewhere = base_ + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    struct Case {
        const char* what;
        uid_t user;           // whose fallback is asked for
        const char* planted;  // what is in its place: "link", "dir" or "file"
        mode_t mode;          // of a planted directory
        std::string because;
    };
    // Each row plants something at the fallback folder's name in a fresh parent; the reason must
    // name that folder, its cause and ZTVL_ROOT.
    const Case cases[] = {
        {"a symbolic link to a directory of the user's", me, "link", 0, "symbolic link"},
        {"a directory of another user", me + 4242, "dir", 0700,
         "it belongs to user " + std::to_string(me)},
        {"a directory of mode 0777", me, "dir", 0777, "its mode is 0777, not 0700"},
        {"a directory of mode 0755", me, "dir", 0755, "its mode is 0755, not 0700"},
        {"a plain file", me, "file", 0, "not a directory"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string parent = base_ + "/case" + std::to_string(++n);
        ASSERT_EQ(mkdir(parent.c_str(), 0755), 0);
        const std::string dir = parent + "/velmora-" + std::to_string(c.user);
        if (std::string(c.planted) == "link") {
            ASSERT_EQ(symlink(elsewhere.c_str(), dir.c_str()), 0);
        } else if (std::string(c.planted) == "dir") {
            ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
            ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);
        } else {
            FILE* f = std::fopen(dir.c_str(), "w");
            ASSERT_NE(f, nullptr);
            std::fclose(f);
        }
        SetRuntimeFallbackForTesting(parent, c.user);
        std::string why;
        EXPECT_EQ(RuntimeDir(&why), "");
        EXPECT_NE(why.find(dir), std::string::npos) << why;
        EXPECT_NE(why.find(c.because), std::string::npos) << why;
        EXPECT_NE(why.find("ZTVL_ROOT"), std::string::npos) << why;
        EXPECT_EQ(RuntimePath("ZTBRK.LOG"), "");
    }
    // The link pointed here, so an empty folder shows RuntimeDir created nothing through it.
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << "nothing reached through the link";

    // A ZTVL_ROOT the user sets is taken as given, a link included.
    root_.Set(base_ + "/case1/velmora-" + std::to_string(me));
    EXPECT_EQ(RuntimeDir(), base_ + "/case1/velmora-" + std::to_string(me));
}

}  // namespace
}  // namespace velmora
