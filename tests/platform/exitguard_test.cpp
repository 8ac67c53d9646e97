// The exit guard, in forked children: an exit() from any thread while it is
// armed runs the program's shut-down once and ends with the guard's code; a
// shut-down that hangs still ends the process, with the late line; disarmed,
// exit() is the ordinary one again.
#include "platform/exitguard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/child_process.h"

namespace velmora::test {
namespace {

// Everything written to the pipe's far end until every writer closed it.
std::string ReadAll(int fd) {
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
}

TEST(ExitGuard, AnExitRunsTheShutDownOnceAndEndsWithTheGuardsCode) {
    enum Case { kExitFromAThread, kShutDownHangs, kDisarmed };
    struct Row {
        Case what;
        int expectedCode;
        const char* expectedOutput;  // the shut-down's marks, then stderr
    };
    for (const Row& row :
         {Row{kExitFromAThread, 1, "shut down\n"},
          Row{kShutDownHangs, 3, "shut down\nlate: ending at once\n"}, Row{kDisarmed, 5, ""}}) {
        SCOPED_TRACE(row.what);
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        ChildProcess child([&] {
            close(out[0]);
            dup2(out[1], STDERR_FILENO);
            const bool hangs = row.what == kShutDownHangs;
            exitguard::Arm(
                [hangs] {
                    std::fputs("shut down\n", stderr);
                    std::fflush(stderr);
                    while (hangs) pause();
                },
                hangs ? 3 : 1, 50, "late: ending at once");
            if (row.what == kDisarmed) exitguard::Disarm();
            // Not the main thread: X libraries exit from the thread that
            // found the connection broken.
            std::thread([] { std::exit(5); }).join();
            return 0;
        });
        close(out[1]);
        const std::string output = ReadAll(out[0]);
        close(out[0]);
        EXPECT_EQ(child.Wait(), row.expectedCode);
        EXPECT_EQ(output, row.expectedOutput);
    }
}

}  // namespace
}  // namespace velmora::test
