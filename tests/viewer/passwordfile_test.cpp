// The headless viewer's password file: its first line, and every way it can
// fail, each said without the file's content.
#include "viewer/passwordfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace velmora {
namespace {

// All cases share one fresh temporary directory and rewrite the same path in turn.
TEST(PasswordFileTest, TheFirstLineIsThePasswordAndEveryFailureIsSaidWithoutIt) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/pwfile.XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the created directory.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string dir = pattern;
    const std::string file = dir + "/password";
    const std::string secret = "s3cr3t";
    const std::string special = "<special>";
    // The rows of 99 and 100 bytes place the length limit between them, counted without the line
    // end.
    const struct {
        const char* what;
        std::string content;  // or `special`: the case makes the path itself
        int result;
        std::string password;
    } cases[] = {
        {"a line", secret + "\n", pfOk, secret},
        {"no line end", secret, pfOk, secret},
        {"CRLF and more lines", secret + "\r\nsecond\n", pfOk, secret},
        {"blanks are part of it", " " + secret + " \n", pfOk, " " + secret + " "},
        {"empty", "", pfOk, ""},
        {"an empty first line", "\n" + secret, pfOk, ""},
        {"99 bytes", std::string(99, 'k') + "\n", pfOk, std::string(99, 'k')},
        {"100 bytes", std::string(100, 'k') + "\n", pfTooLong, ""},
        {"a long file", secret + std::string(100000, 'k'), pfTooLong, ""},
        {"a NUL", secret + std::string(1, '\0') + "x\n", pfHasNul, ""},
        {"missing", special, pfUnreadable, ""},
        {"a folder", special, pfUnreadable, ""},
        {"a FIFO without writer", special, pfUnreadable, ""},
        {"not readable", special, pfUnreadable, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // remove_all clears whatever the previous case left there, whether a file, a folder or a
        // FIFO.
        std::filesystem::remove_all(file);
        const std::string what = c.what;
        if (c.content != special) {
            // Binary mode writes CRLF and NUL bytes exactly as given.
            std::ofstream(file, std::ios::binary) << c.content;
        } else if (what == "a folder") {
            ASSERT_EQ(mkdir(file.c_str(), 0700), 0);
        } else if (what == "a FIFO without writer") {
            // In POSIX, a plain read-only open of a FIFO blocks until a writer appears; this case
            // expects pfUnreadable instead.
            ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
        } else if (what == "not readable") {
            std::ofstream(file) << secret;
            // Mode 0 removes every permission bit, so an ordinary user cannot read the file.
            ASSERT_EQ(chmod(file.c_str(), 0), 0);
            if (access(file.c_str(), R_OK) == 0) continue;  // root reads anything
        }
        // password starts out non-empty, so a failing case must set it to empty rather than leave
        // it unchanged.
        std::string password = "left over", error;
        EXPECT_EQ(ReadPasswordFile(file, &password, &error), c.result);
        EXPECT_EQ(password, c.password);
        if (c.result != pfOk) {
            // The error must name the path but never contain the secret.
            EXPECT_NE(error.find(file), std::string::npos) << error;
            EXPECT_EQ(error.find(secret), std::string::npos) << error;
        }
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velmora
