/*
 * Tests IniFile against a scratch file in a private temporary folder: each case writes text, loads
 * it, and checks the values read back or the exact bytes saved. Sections and keys match without
 * regard to case, the first matching section wins, and integers follow the profile integer rules
 * (leading digits, optional sign, 0x hex, 32-bit wrap). Writes rewrite the matching line in place,
 * add a missing key after its section's last key and a missing section at the end behind a blank
 * line, and keep line ends and file mode. BeginUpdate holds writes in memory until EndUpdate, and
 * a failed save keeps the new value in memory until the next Load.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/tempfolder.h"

namespace velmora {
namespace {

// Gives each case its own temporary folder, removed with everything in it at TearDown, and a path
// inside it that starts out absent.
class IniFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // An empty result means the folder could not be made; the fatal assert in SetUp then stops
        // the case before its body runs.
        dir_ = MakeTempDir("velmora-inifile-");
        ASSERT_FALSE(dir_.empty());
        path_ = dir_ + "/ZTVLSRV.INI";
    }
    void TearDown() override { RemoveTree(dir_); }
    // Binary mode so the test controls every byte, CRLF included; the temporary stream is flushed
    // and closed at the end of the statement.
    void WriteFile(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
    // Reads the file back byte for byte, so the assertions compare line ends and blank lines
    // exactly.
    std::string FileText() const {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string dir_, path_;
};

// Holds the cases the reads below depend on: a comment line, padded key and value, a leading zero,
// junk after digits, an empty value, a line without '=', a quoted value, a hex value, and one
// section named twice in different case.
const char kSample[] =
    "; written by hand\n"
    "[Basic]\n"
    "  network = ADSL  \n"
    "\n"
    "[SOCKET]\n"
    "PORT=08888\n"
    "[LAN]\n"
    "FRAME CHECK TIME=55zz\n"
    "FRAME SERVICE DELAY=\n"
    "MAX SEND BLOCK=abc\n"
    "just a note\n"
    "[COLOR CONVERT]\n"
    "COLOR=-8\n"
    "[quoted]\n"
    "a=\"  spaced  \"\n"
    "b=0x1F\n"
    "[socket]\n"
    "PORT=1\n";

// Reads fall back to the default when the section or key is absent; quotes around a value are
// stripped while the spaces inside them stay, and spaces around an unquoted key and value are
// trimmed.
TEST_F(IniFileTest, ReadsLikeTheProfileFunctions) {
    WriteFile(kSample);
    IniFile ini(path_);
    ASSERT_EQ(ini.Load(), iniOk);
    EXPECT_EQ(ini.ReadString("BASIC", "NETWORK", "LAN"), "ADSL");
    EXPECT_EQ(ini.ReadString("quoted", "A", ""), "  spaced  ");
    EXPECT_EQ(ini.ReadString("basic", "missing", "dflt"), "dflt");
    EXPECT_EQ(ini.ReadString("no such section", "NETWORK", "dflt"), "dflt");
    const struct {
        const char* section;
        const char* key;
        int32_t expected;
    } integers[] = {
        {"socket", "port", 8888},             // the first [SOCKET] wins
        {"LAN", "frame check time", 55},      // leading digits only
        {"LAN", "FRAME SERVICE DELAY", -77},  // empty value: the default
        {"LAN", "MAX SEND BLOCK", 0},         // no digits
        {"color convert", "COLOR", -8},       // signed
        {"QUOTED", "b", 31},                  // hexadecimal
        {"LAN", "JUST A NOTE", -77},          // a line without '=' is no key
        {"LAN", "COLOR", -77},                // keys belong to their section
    };
    // -77 is a value no entry in the sample parses to, so a row expecting it shows that the
    // default was returned.
    for (const auto& c : integers) {
        EXPECT_EQ(ini.ReadInteger(c.section, c.key, -77), c.expected) << c.section << "/" << c.key;
    }
    // The bool reads agree with the integer reads: -8 is nonzero and reads as true, while "abc"
    // parses to 0 and reads as false even with a true default.
    EXPECT_TRUE(ini.ReadBool("color convert", "color", false));
    EXPECT_FALSE(ini.ReadBool("LAN", "MAX SEND BLOCK", true));
}

// The parser is static, so it is tested without a file. Traced: "4294967297" is 2^32 + 1 and wraps
// in 32 bits to 1, "4294967295" wraps to -1; only the empty text gives the default 99, while text
// with no digits, such as "-" or "0x", gives 0.
TEST_F(IniFileTest, IntegersParseLikeTheProfileIntegerReader) {
    const struct {
        const char* text;
        int32_t expected;
    } cases[] = {
        {"55zz", 55},  {"-12", -12},       {"+7", 7},         {" 42 ", 42}, {"0x10", 16},
        {"0XfF", 255}, {"-0x10", -16},     {"abc", 0},        {"-", 0},     {"0x", 0},
        {"", 99},      {"4294967295", -1}, {"4294967297", 1}, {"1.5", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IniFile::ParseProfileInteger(c.text, 99), c.expected) << '"' << c.text << '"';
    }
}

// Without the wrap, and with whether the whole value was the number.
TEST_F(IniFileTest, WholeIntegersParseWithoutWrapping) {
    // The value is stored even when the call returns false, so leading digits still come through
    // ("55zz" gives 55) and "abc" gives 0; the -1 preloaded before each call would show a value
    // left untouched. A number too large for int64 comes out as 1 << 62 and still counts as whole.
    const struct {
        const char* text;
        int64_t value;
        bool whole;
    } cases[] = {
        {"4294976482", 4294976482, true},
        {" 8888 ", 8888, true},
        {"-5", -5, true},
        {"0x10", 16, true},
        {"55zz", 55, false},
        {"abc", 0, false},
        {"", 0, false},
        {"-", 0, false},
        {"1.5", 1, false},
        {"99999999999999999999999", int64_t{1} << 62, true},
    };
    for (const auto& c : cases) {
        int64_t value = -1;
        EXPECT_EQ(IniFile::ParseWholeInteger(c.text, &value), c.whole) << '"' << c.text << '"';
        EXPECT_EQ(value, c.value) << '"' << c.text << '"';
    }
}

// A folder, or a file that is not text, is read as no file at all.
TEST_F(IniFileTest, AFolderOrABinaryFileReadsAsNothing) {
    // The binary bytes appended after valid lines make Load report iniNotText, and none of the
    // file is used: the read returns the default 2, not 5.
    WriteFile(std::string("[USER]\nCONNECTIONS=5\n") + std::string("\x00\x01\x7f\xff", 4));
    IniFile binary(path_);
    EXPECT_EQ(binary.Load(), iniNotText);
    EXPECT_EQ(binary.ReadInteger("USER", "CONNECTIONS", 2), 2);

    // Text in another 8-bit encoding (a Korean comment in EUC-KR) is text.
    WriteFile("; \xc7\xd1\xb1\xdb\r\n[USER]\r\nCONNECTIONS=5\r\n");
    // High 8-bit bytes in a comment do not make the file binary, and CRLF line ends still give the
    // key its value.
    IniFile korean(path_);
    EXPECT_EQ(korean.Load(), iniOk);
    EXPECT_EQ(korean.ReadInteger("USER", "CONNECTIONS", 2), 5);

    // Loading the folder itself reports iniNotAFile, and reads fall back to their defaults.
    IniFile folder(dir_);
    EXPECT_EQ(folder.Load(), iniNotAFile);
    EXPECT_EQ(folder.ReadString("BASIC", "NETWORK", "LAN"), "LAN");
}

// Outside an update each write saves at once. In the expected text the matched line becomes
// key=value with the file's own spelling of the key but no padding, the second [socket] and all
// other lines stay, a new key goes right after the last key of its section (before the line
// without '='), and a new section goes at the end behind a blank line. WriteBool stores true as 1.
TEST_F(IniFileTest, WritesUpdateInPlaceAndKeepEveryOtherLine) {
    WriteFile(kSample);
    IniFile ini(path_);
    ASSERT_EQ(ini.Load(), iniOk);
    ASSERT_EQ(ini.WriteString("BASIC", "NETWORK", "56K"), iniOk);
    ASSERT_EQ(ini.WriteInteger("lan", "FRAME SERVICE DELAY", 100), iniOk);
    ASSERT_EQ(ini.WriteInteger("LAN", "NEW KEY", 5), iniOk);
    ASSERT_EQ(ini.WriteBool("POINTER", "POINTER IMAGE PRIORITY PROCESS", true), iniOk);
    EXPECT_EQ(FileText(),
              "; written by hand\n"
              "[Basic]\n"
              "network=56K\n"
              "\n"
              "[SOCKET]\n"
              "PORT=08888\n"
              "[LAN]\n"
              "FRAME CHECK TIME=55zz\n"
              "FRAME SERVICE DELAY=100\n"
              "MAX SEND BLOCK=abc\n"
              "NEW KEY=5\n"
              "just a note\n"
              "[COLOR CONVERT]\n"
              "COLOR=-8\n"
              "[quoted]\n"
              "a=\"  spaced  \"\n"
              "b=0x1F\n"
              "[socket]\n"
              "PORT=1\n"
              "\n"
              "[POINTER]\n"
              "POINTER IMAGE PRIORITY PROCESS=1\n");
}

// Without a file Load gives iniNoFile and the object still works: the first write creates the
// file, each later section is set off by a blank line, and keys with spaces read back the same
// through a fresh IniFile.
TEST_F(IniFileTest, NewFileGetsSectionsAndKeysWithSpacesThatReadBackExactly) {
    IniFile ini(path_);
    ASSERT_EQ(ini.Load(), iniNoFile);
    EXPECT_EQ(ini.ReadInteger("COLOR CONVERT", "COLOR", 16), 16);
    ASSERT_EQ(ini.WriteInteger("COLOR CONVERT", "COLOR", 8), iniOk);
    ASSERT_EQ(ini.WriteInteger("LAN", "FRAME CHECK TIME", 20), iniOk);
    ASSERT_EQ(ini.WriteString("BASIC", "NETWORK", "144K"), iniOk);
    EXPECT_EQ(FileText(),
              "[COLOR CONVERT]\nCOLOR=8\n\n[LAN]\nFRAME CHECK TIME=20\n\n[BASIC]\nNETWORK=144K\n");
    IniFile again(path_);
    ASSERT_EQ(again.Load(), iniOk);
    EXPECT_EQ(again.ReadInteger("COLOR CONVERT", "COLOR", 16), 8);
    EXPECT_EQ(again.ReadInteger("LAN", "FRAME CHECK TIME", 50), 20);
    EXPECT_EQ(again.ReadString("BASIC", "NETWORK", "LAN"), "144K");
}

// New lines take the CRLF ends the file already uses, a value is cut at its first line break so
// "x\ny" is stored as x, and the save keeps mode 0600.
TEST_F(IniFileTest, KeepsCrLfLineEndsAndFileMode) {
    WriteFile("[A]\r\nK=1\r\n");
    chmod(path_.c_str(), 0600);
    IniFile ini(path_);
    ASSERT_EQ(ini.Load(), iniOk);
    ASSERT_EQ(ini.WriteInteger("A", "K", 2), iniOk);
    ASSERT_EQ(ini.WriteString("A", "L", "x\ny"), iniOk);  // a value ends at a line break
    EXPECT_EQ(FileText(), "[A]\r\nK=2\r\nL=x\r\n");
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Between BeginUpdate and EndUpdate writes change only memory, yet reads already see them;
// EndUpdate saves them all in one go and returns the save's result.
TEST_F(IniFileTest, AnUpdateWritesItsKeysTogetherOnceItEnds) {
    WriteFile("[SOCKET]\nPORT=8888\n");
    IniFile ini(path_);
    ASSERT_EQ(ini.Load(), iniOk);
    ini.BeginUpdate();
    ASSERT_EQ(ini.WriteInteger("SOCKET", "PORT", 9000), iniOk);
    ASSERT_EQ(ini.WriteInteger("USER", "CONNECTIONS", 4), iniOk);
    EXPECT_EQ(FileText(), "[SOCKET]\nPORT=8888\n") << "nothing written during the update";
    EXPECT_EQ(ini.ReadInteger("SOCKET", "PORT", 0), 9000);
    ASSERT_EQ(ini.EndUpdate(), iniOk);
    EXPECT_EQ(FileText(), "[SOCKET]\nPORT=9000\n\n[USER]\nCONNECTIONS=4\n");
    // Writes after the update go to the file at once again.
    ASSERT_EQ(ini.WriteInteger("USER", "CONNECTIONS", 2), iniOk);
    EXPECT_EQ(FileText(), "[SOCKET]\nPORT=9000\n\n[USER]\nCONNECTIONS=2\n");
}

TEST_F(IniFileTest, ASectionIsReadInOnePassAndReplacedWholeInPlace) {
    WriteFile(
        "[CURRENT]\nCURRENT=10.0.0.1\n\n[user]\n1=a\n; note\n2 = \"b\"\nbroken line\n1=c\n\n"
        "[OTHER]\nX=1\n");
    IniFile ini(path_);
    ASSERT_EQ(ini.Load(), iniOk);
    using Entries = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(ini.ReadSection("USER"), (Entries{{"1", "a"}, {"2", "b"}, {"1", "c"}}));
    EXPECT_TRUE(ini.ReadSection("MISSING").empty());

    // Comments, broken lines and keys of the old section go with it; the
    // sections around it stay where they were.
    ASSERT_EQ(ini.ReplaceSection("USER", {{"1", "b"}, {"2", "x\ny"}}), iniOk);
    EXPECT_EQ(FileText(), "[CURRENT]\nCURRENT=10.0.0.1\n\n[USER]\n1=b\n2=x\n\n[OTHER]\nX=1\n");
    ASSERT_EQ(ini.ReplaceSection("USER", {}), iniOk);
    EXPECT_EQ(FileText(), "[CURRENT]\nCURRENT=10.0.0.1\n\n[USER]\n\n[OTHER]\nX=1\n");
    ASSERT_EQ(ini.ReplaceSection("NEW", {{"K", "v"}}), iniOk);
    EXPECT_EQ(FileText(), "[CURRENT]\nCURRENT=10.0.0.1\n\n[USER]\n\n[OTHER]\nX=1\n\n[NEW]\nK=v\n");
}

// With the parent folder missing the save fails, but the new value stays in memory until the next
// Load. Inside an update the write itself reports iniOk and the failure surfaces only at
// EndUpdate.
TEST_F(IniFileTest, ReportsAFileThatCannotBeWritten) {
    IniFile ini(dir_ + "/missing-directory/ZTVLSRV.INI");
    ASSERT_EQ(ini.Load(), iniNoFile);
    EXPECT_EQ(ini.WriteInteger("SOCKET", "PORT", 9000), iniWriteFailed);
    EXPECT_EQ(ini.ReadInteger("SOCKET", "PORT", 8888), 9000);  // held until the next Load
    ini.BeginUpdate();
    EXPECT_EQ(ini.WriteInteger("SOCKET", "PORT", 9002), iniOk);
    EXPECT_EQ(ini.EndUpdate(), iniWriteFailed);
}

// CanSave answers without writing: after each row the test checks that the target was not created
// and that a .new file exists exactly when the row planted one. A leftover .new does not block
// saving and is left in place, and why is empty exactly when the answer is yes.
TEST_F(IniFileTest, TellsWhetherTheFileCouldBeSavedWithoutLeavingAnything) {
    // /proc refuses new files to every user, root included; a file without
    // write bits is refused by Save even to root.
    const struct {
        std::string path;
        bool savable;
        bool leftover;  // an interrupted write's temporary file is there
        bool readOnly;  // the file is there, mode 0444
    } cases[] = {
        {path_, true, false, false},
        {path_, true, true, false},
        {dir_ + "/missing-directory/ZTVLSRV.INI", false, false, false},
        {"/proc/ZTVLSRV.INI", false, false, false},
        {path_, false, false, true},
    };
    for (const auto& c : cases) {
        // The .new name is the temporary file an interrupted save leaves behind.
        if (c.leftover) std::ofstream(c.path + ".new") << "half";
        if (c.readOnly) {
            std::ofstream(c.path) << "[SOCKET]\nPORT=8888\n";
            ASSERT_EQ(chmod(c.path.c_str(), 0444), 0);
        }
        std::string why;
        IniFile ini(c.path);
        EXPECT_EQ(ini.CanSave(&why), c.savable) << c.path;
        EXPECT_EQ(why.empty(), c.savable) << c.path << ": " << why;
        struct stat st;
        EXPECT_EQ(stat((c.path + ".new").c_str(), &st) == 0, c.leftover) << c.path;
        EXPECT_EQ(stat(c.path.c_str(), &st) == 0, c.readOnly) << "nothing is written to " << c.path;
        // For the read-only row a real save must fail as CanSave said; the file is then removed so
        // the next row starts without it.
        if (c.readOnly) {
            // What CanSave answers is what Save does.
            ASSERT_EQ(ini.Load(), iniOk);
            EXPECT_EQ(ini.WriteInteger("SOCKET", "PORT", 9000), iniWriteFailed);
            std::remove(c.path.c_str());
        }
        std::remove((c.path + ".new").c_str());
    }
}

// A file without write bits is not replaced even in a writable folder; once its mode is restored,
// the next write saves and replaces the value held from the failed one.
TEST_F(IniFileTest, LeavesAReadOnlyFileAsItIsAndSaysSo) {
    WriteFile("[SOCKET]\nPORT=8888\n");
    chmod(path_.c_str(), 0444);
    IniFile ini(path_);
    ASSERT_EQ(ini.Load(), iniOk);
    EXPECT_EQ(ini.WriteInteger("SOCKET", "PORT", 9000), iniWriteFailed);
    EXPECT_EQ(FileText(), "[SOCKET]\nPORT=8888\n");
    EXPECT_EQ(ini.ReadInteger("SOCKET", "PORT", 0), 9000);  // held, as for any failed write
    chmod(path_.c_str(), 0644);
    EXPECT_EQ(ini.WriteInteger("SOCKET", "PORT", 9002), iniOk);
    EXPECT_EQ(FileText(), "[SOCKET]\nPORT=9002\n");
}

}  // namespace
}  // namespace velmora
