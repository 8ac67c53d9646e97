// The program's start-up read of ZTVLSRV.INI: every value the settings page
// bounds is taken as the page shows it, read whole (no 32-bit wrap), and
// each replacement is named with the text as written and the value used; a
// port that is not a whole number from 1 to 65534 refuses the start; a file
// that is a folder or not text gives the defaults, and says so.
#include "server/config/velmoraconfig.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ini_file.h"
#include "support/tempfolder.h"

namespace velmora {
namespace {

// Each test gets a new temporary folder; path_ is the settings file inside it.
class StartUpConfig : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = MakeTempDir("velmora-startup-");
        ASSERT_FALSE(dir_.empty());
        path_ = dir_ + "/" + kConfigFileName;
    }
    void TearDown() override { RemoveTree(dir_); }

    std::string dir_, path_;
};

// These accessors let each case name the field it checks through a function pointer.
int Users(const VelmoraConfig& c) {
    return c.maxUsers;
}
int Level(const VelmoraConfig& c) {
    return c.compressLevel;
}
int Control(const VelmoraConfig& c) {
    return c.controlType;
}
int Colour(const VelmoraConfig& c) {
    return c.colorBits;
}
int Port(const VelmoraConfig& c) {
    return c.port;
}

// These marker strings stand for cases that make a folder or a binary file at the path instead of
// writing text.
constexpr char kFolder[] = "<a folder>";
constexpr char kBinary[] = "<binary>";

// 4294976482 is 2^32 + 9186, so reading it with a 32-bit wrap would give the port 9186 that a
// later case accepts; it must be refused instead. 65535 and 0 are refused too, and 50 is accepted
// at start-up.
TEST_F(StartUpConfig, EachValueGivesTheStatedResultAndMessage) {
    const struct Case {
        const char* file;  // the file's text, or kFolder / kBinary
        int (*field)(const VelmoraConfig&);
        int expected;
        int result;           // kConfigLoaded or kConfigPortRefused
        const char* message;  // in the note or the error; "" for none
    } cases[] = {
        {"[USER]\nCONNECTIONS=1000\n", Users, 10, kConfigLoaded, "[USER] CONNECTIONS \"1000\" in "},
        {"[USER]\nCONNECTIONS=1000\n", Users, 10, kConfigLoaded, "10 is used"},
        {"[USER]\nCONNECTIONS=0\n", Users, 1, kConfigLoaded, "\"0\""},
        {"[USER]\nCONNECTIONS=-5\n", Users, 1, kConfigLoaded, "\"-5\""},
        {"[USER]\nCONNECTIONS=70000\n", Users, 10, kConfigLoaded, "10 is used"},
        {"[USER]\nCONNECTIONS=abc\n", Users, 1, kConfigLoaded, "\"abc\""},
        {"[USER]\nCONNECTIONS=10\n", Users, 10, kConfigLoaded, ""},
        {"[USER]\nCONNECTIONS=\n", Users, 2, kConfigLoaded, ""},
        {"[COMPRESS]\nDATA COMPRESS LEVEL=9\n", Level, 6, kConfigLoaded, "6 is used"},
        {"[COMPRESS]\nDATA COMPRESS LEVEL=0\n", Level, 1, kConfigLoaded, "1 is used"},
        {"[COMPRESS]\nDATA COMPRESS LEVEL=3\n", Level, 3, kConfigLoaded, ""},
        {"[CONTROL]\nCONTROL TYPE=7\n", Control, 1, kConfigLoaded, "\"7\""},
        {"[CONTROL]\nCONTROL TYPE=257\n", Control, 1, kConfigLoaded, "1 is used"},
        {"[CONTROL]\nCONTROL TYPE=3\n", Control, 3, kConfigLoaded, ""},
        {"[COLOR CONVERT]\nCOLOR=7\n", Colour, 16, kConfigLoaded, "[COLOR CONVERT] COLOR \"7\""},
        {"[COLOR CONVERT]\nCOLOR=280\n", Colour, 16, kConfigLoaded, "16 is used"},
        {"[COLOR CONVERT]\nCOLOR=8\n", Colour, 8, kConfigLoaded, ""},
        {"[SOCKET]\nPORT=4294976482\n", Port, 8888, kConfigPortRefused,
         "[SOCKET] PORT \"4294976482\" in "},
        {"[SOCKET]\nPORT=abc\n", Port, 8888, kConfigPortRefused, "\"abc\""},
        {"[SOCKET]\nPORT=65535\n", Port, 8888, kConfigPortRefused, "\"65535\""},
        {"[SOCKET]\nPORT=0\n", Port, 8888, kConfigPortRefused, "\"0\""},
        {"[SOCKET]\nPORT=50\n", Port, 50, kConfigLoaded, ""},
        {"[SOCKET]\nPORT=9186\n", Port, 9186, kConfigLoaded, ""},
        {kBinary, Users, 2, kConfigLoaded, "is not a text file: the defaults are used"},
        {kFolder, Port, 8888, kConfigLoaded, "is not a file (a folder?): the defaults are used"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The previous case may have left a folder at the path, so it is removed whole before the
        // next file is made.
        std::filesystem::remove_all(path_);
        // c.file is a pointer, so it is compared as text against the markers, not by address.
        if (c.file == std::string(kFolder)) {
            ASSERT_EQ(mkdir(path_.c_str(), 0700), 0);
        } else if (c.file == std::string(kBinary)) {
            // The length 27 is given so the embedded NUL and the following bytes are written; a
            // plain C string would stop at the NUL.
            std::ofstream(path_, std::ios::binary)
                << std::string("[USER]\nCONNECTIONS=9\n\x00\x01\x02\xfe\x7f", 27);
        } else {
            std::ofstream(path_, std::ios::binary) << c.file;
        }
        IniFile ini(path_);
        VelmoraConfig config;
        std::vector<std::string> notes;
        std::string error;
        EXPECT_EQ(LoadConfig(ini, &config, &notes, &error), c.result);
        // The field is checked only when loading succeeded; a refused port leaves nothing to
        // compare.
        if (c.result == kConfigLoaded) {
            EXPECT_EQ(c.field(config), c.expected);
        }
        // The error and the notes are joined so one search finds the message whichever one carries
        // it.
        std::string said = error;
        for (const std::string& note : notes) said += note + "\n";
        if (c.message[0] == '\0') {
            EXPECT_EQ(said, "");
        } else {
            EXPECT_NE(said.find(c.message), std::string::npos) << said;
            EXPECT_NE(said.find(path_), std::string::npos) << said;
            // Exactly one message is given per case, as either a note or the error.
            EXPECT_EQ(notes.size() + (error.empty() ? 0 : 1), 1u) << "named once: " << said;
        }
    }
}

}  // namespace
}  // namespace velmora
