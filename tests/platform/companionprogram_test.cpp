/*
 * Tests companion program lookup and launch. Lookup is checked against a table of own folder and
 * PATH combinations in a temporary tree, run with the current folder moved to a place that also
 * holds a matching program. Launch is checked by running a shell script that writes its arguments
 * to a passed-in descriptor, and by starting a path that does not exist.
 */
#include "platform/companionprogram.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/tempfolder.h"

namespace velmora {
namespace {

// Folders with programs (and a plain file) named "tool", to look for.
class CompanionLookup : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(root_.Path().empty());
        // own, first and second each get an executable "tool". plain gets one without execute
        // permission, and empty gets nothing.
        for (const char* folder : {"own", "first", "second", "plain", "empty"})
            ASSERT_EQ(mkdir(root_.File(folder).c_str(), 0700), 0);
        for (const char* folder : {"own", "first", "second"}) MakeFile(Tool(folder), 0700);
        MakeFile(Tool("plain"), 0600);  // not executable
    }
    static void MakeFile(const std::string& path, mode_t mode) {
        // The script body only matters in that the file exists. The lookup test never runs it.
        std::ofstream(path) << "#!/bin/sh\nexit 7\n";
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }
    std::string Folder(const std::string& name) const { return root_.File(name); }
    std::string Tool(const std::string& folder) const { return Folder(folder) + "/tool"; }

    TempFolder root_{"velmora-companion-"};
};

TEST_F(CompanionLookup, FindsNextToTheProgramThenOnPathInOrder) {
    const std::string own = Folder("own"), first = Folder("first"), second = Folder("second");
    const std::string plain = Folder("plain"), empty = Folder("empty");
    struct Case {
        const char* what;
        std::string name, ownFolder, path, want;
    };
    // Each case gives the name to find, the program's own folder, a PATH string and the expected
    // result. An empty expected result means nothing is found.
    const Case cases[] = {
        {"next to the program first", "tool", own, first, Tool("own")},
        {"then the first PATH entry that has it", "tool", empty, empty + ":" + second + ":" + first,
         Tool("second")},
        {"no own folder", "tool", "", first, Tool("first")},
        {"a file that is not executable is passed over", "tool", plain, plain + ":" + first,
         Tool("first")},
        {"a folder of that name is no program", "first", root_.Path(), "", ""},
        {"an empty PATH entry is skipped, not the current folder", "tool", "",
         ":" + empty + "::", ""},
        {"nowhere", "tool", empty, empty, ""},
        {"a path is taken as it stands", Tool("second"), own, first, Tool("second")},
        {"a path that is no program", Tool("plain"), own, first, ""},
        {"no name", "", own, first, ""},
    };
    // The current folder holds a "tool" too: an empty entry must not find it.
    char* const before = getcwd(nullptr, 0);
    ASSERT_NE(before, nullptr);
    // own holds an executable "tool". An empty PATH entry treated as the current folder would
    // therefore find it, and cases that expect "" would fail.
    ASSERT_EQ(chdir(own.c_str()), 0);
    for (const Case& c : cases) {
        EXPECT_EQ(CompanionProgram::Find(c.name, c.ownFolder, c.path.c_str()), c.want) << c.what;
    }
    EXPECT_EQ(CompanionProgram::Find("tool", empty, nullptr), "") << "no PATH at all";
    // getcwd with a null buffer allocates the string, so it is freed after the folder is restored.
    EXPECT_EQ(chdir(before), 0);
    free(before);
}

TEST_F(CompanionLookup, StartsTheProgramWithItsArgumentsAndAPassedDescriptor) {
    // The child writes its arguments to descriptor 3, our end of a pipe.
    const std::string script = Folder("own") + "/echoer";
    std::ofstream(script) << "#!/bin/sh\necho \"$@\" >&3\n";
    ASSERT_EQ(chmod(script.c_str(), 0700), 0);
    int pipeFds[2];
    // Both ends are close-on-exec. The write end reaches the child only through passFd/childFd, as
    // descriptor 3.
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    CompanionProgram::StartOptions options;
    options.passFd = pipeFds[1];
    options.childFd = 3;
    options.quietInput = true;
    options.closeOthers = true;
    pid_t pid = 0;
    // "a b" stays one argument to the script, and echo joins its arguments with single spaces.
    ASSERT_EQ(CompanionProgram::Start(script, {"a b", "c"}, options, &pid), 0);
    // The parent's write end is closed, so once the child exits the only writer is gone.
    close(pipeFds[1]);
    char text[64] = {};
    // The six bytes are "a b c\n".
    EXPECT_EQ(read(pipeFds[0], text, sizeof text - 1), 6);
    EXPECT_STREQ(text, "a b c\n");
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // A missing program is reported as the errno value in the return code, ENOENT, not as 0.
    EXPECT_EQ(CompanionProgram::Start(Folder("none") + "/tool", {}, {}, &pid), ENOENT);
}

}  // namespace
}  // namespace velmora
