// The logon password in the settings file: only a hash of it is kept, in
// [USER] PASSWORD of a file then readable by its owner alone; a hash the
// server cannot check is named at start without quoting it; [USER] ALLOW is
// kept as written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ini_file.h"
#include "server/config/passwordhash.h"
#include "server/config/velmoraconfig.h"

namespace velmora {
namespace {

// Uses the cheapest cost so each hash in the tests is made quickly; any result other than phOk
// fails the calling test.
std::string CheapHash(const std::string& password) {
    std::string hash;
    EXPECT_EQ(HashPassword(password, &hash, CheapestPasswordCost()), phOk);
    return hash;
}

TEST(PasswordHashTest, OnlyThePasswordItWasMadeOfMatches) {
    const std::string hash = CheapHash("sesame");
    EXPECT_TRUE(PasswordHashUsable(hash));
    // The hash text must not contain the password itself.
    EXPECT_EQ(hash.find("sesame"), std::string::npos);
    // Two hashes of the same password are expected to differ because of the salt, while both still
    // match it.
    EXPECT_NE(CheapHash("sesame"), hash) << "salted: two hashes of one password differ";
    const struct {
        const char* password;
        bool matches;
    } cases[] = {{"sesame", true},   {"Sesame", false}, {"sesam", false},
                 {"sesame ", false}, {"", false},       {"vel", false}};
    // Matching is exact: a change of case, a shortened text, a trailing space or an empty password
    // each fails.
    for (const auto& c : cases)
        EXPECT_EQ(PasswordMatches(hash, c.password), c.matches) << c.password;

    // Texts that are no hash, or a damaged one, match nothing.
    const std::vector<std::string> brokenHashes = {"sesame",
                                                   "",
                                                   hash.substr(0, hash.size() - 5),
                                                   "$argon2id$v=19$m=oops",
                                                   hash + std::string(200, 'x'),
                                                   std::string(hash).insert(5, 1, '\0')};
    // Each broken text must be reported unusable and also match nothing, so a damaged file entry
    // can never let a logon through.
    for (const std::string& broken : brokenHashes) {
        EXPECT_FALSE(PasswordHashUsable(broken)) << broken;
        EXPECT_FALSE(PasswordMatches(broken, "sesame")) << broken;
    }

    std::string none;
    // An empty password gives phEmpty and one byte over kMaxPasswordBytes gives phTooLong, while
    // exactly kMaxPasswordBytes still hashes and matches.
    EXPECT_EQ(HashPassword("", &none, CheapestPasswordCost()), phEmpty);
    EXPECT_EQ(HashPassword(std::string(kMaxPasswordBytes + 1, 'a'), &none, CheapestPasswordCost()),
              phTooLong);
    EXPECT_TRUE(PasswordMatches(CheapHash(std::string(kMaxPasswordBytes, 'a')),
                                std::string(kMaxPasswordBytes, 'a')));
}

class PasswordFile : public ::testing::Test {
  protected:
    // mkdtemp replaces the XXXXXX in place, which is why pattern is passed as writable data and
    // then kept as the folder path.
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/password.XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/" + kConfigFileName;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Text() const {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Only the permission bits are compared, so the file type in st_mode does not affect the
    // result.
    unsigned Mode() const {
        struct stat st {};
        EXPECT_EQ(stat(path_.c_str(), &st), 0);
        return st.st_mode & 0777;
    }

    std::string dir_, path_;
};

TEST_F(PasswordFile, TheHashAloneIsWrittenTheFileBecomesPrivateAndRemovingItLeavesTheRest) {
    // The settings already present, including a comment line and ALLOW, must survive every write
    // below byte for byte.
    const std::string before = "; mine\n[USER]\nCONNECTIONS=3\nALLOW=10.0.0.0/8, 127.0.0.1\n";
    std::ofstream(path_, std::ios::binary) << before;
    // The file starts readable by others, so the 0600 check below shows that writing the password
    // tightened it.
    ASSERT_EQ(chmod(path_.c_str(), 0644), 0);
    const std::string hash = CheapHash("open sesame");
    {
        IniFile ini(path_);
        ASSERT_EQ(ini.Load(), iniOk);
        ASSERT_EQ(WritePassword(ini, hash), iniOk);
    }
    // The hash goes in as the last line of the existing [USER] section, and nothing else in the
    // file changes.
    EXPECT_EQ(Text(), before + "PASSWORD=" + hash + "\n");
    EXPECT_EQ(Text().find("open sesame"), std::string::npos);
    EXPECT_EQ(Mode(), 0600u);

    IniFile ini(path_);
    ASSERT_EQ(ini.Load(), iniOk);
    const VelmoraConfig read = ReadConfig(ini);
    EXPECT_EQ(read.passwordHash, hash);
    EXPECT_EQ(read.allow, "10.0.0.0/8, 127.0.0.1");
    EXPECT_TRUE(PasswordMatches(read.passwordHash, "open sesame"));

    // The settings page's Save keeps it, and an empty hash removes the key
    // and nothing else.
    ASSERT_EQ(WriteConfig(read, ini), iniOk);
    EXPECT_NE(Text().find("PASSWORD=" + hash + "\n"), std::string::npos);
    EXPECT_NE(Text().find("ALLOW=10.0.0.0/8, 127.0.0.1\n"), std::string::npos);
    // An empty hash deletes the PASSWORD key, and the file stays at 0600 afterwards.
    ASSERT_EQ(WritePassword(ini, ""), iniOk);
    EXPECT_EQ(Text().find("PASSWORD"), std::string::npos);
    EXPECT_EQ(Mode(), 0600u);
}

TEST_F(PasswordFile, AHashThatCannotBeCheckedIsNamedOnceWithoutItsText) {
    const struct {
        const char* file;
        bool named;
    } cases[] = {
        {"[USER]\nCONNECTIONS=2\n", false},
        {"[USER]\nPASSWORD=\n", false},
        {"[USER]\nPASSWORD=letmein\n", true},  // a password typed into the file
        {"[USER]\nPASSWORD=$argon2id$v=19$m=65536,t=2,p=1$letmein\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << c.file;
        IniFile ini(path_);
        VelmoraConfig config;
        std::vector<std::string> notes;
        std::string error;
        // An unusable hash does not stop loading; it only adds one note.
        ASSERT_EQ(LoadConfig(ini, &config, &notes, &error), kConfigLoaded);
        ASSERT_EQ(notes.size(), c.named ? 1u : 0u);
        if (c.named) {
            // The note names the key and the file path, says that every logon is refused, and
            // never quotes the stored text.
            EXPECT_NE(notes[0].find("[USER] PASSWORD in " + path_), std::string::npos) << notes[0];
            EXPECT_NE(notes[0].find("every logon is refused"), std::string::npos) << notes[0];
            EXPECT_EQ(notes[0].find("letmein"), std::string::npos) << notes[0];
            EXPECT_FALSE(config.passwordHash.empty()) << "kept, so every logon is refused";
        }
    }
}

}  // namespace
}  // namespace velmora
