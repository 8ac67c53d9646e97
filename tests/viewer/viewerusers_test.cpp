// The called servers and "ZTVL.INI": what loads, what is written back, and
// the image states of the entries.
#include "viewer/viewerusers.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace velmora {
namespace {

// Each test gets its own directory made by mkdtemp. TearDown deletes only ZTVL.INI and then the
// directory, which rmdir removes only if nothing else is left in it.
class Users : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array; dir_ then
        // takes a copy of the resulting name.
        char pattern[] = "/tmp/viewerusers.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::remove((dir_ + "/ZTVL.INI").c_str());
        rmdir(dir_.c_str());
    }
    // The temporary ofstream truncates the file and closes at the end of the statement, so the
    // text is on disk before ViewerUsers reads it.
    void Write(const std::string& text) { std::ofstream(dir_ + "/ZTVL.INI") << text; }
    std::string Read() const {
        std::ifstream in(dir_ + "/ZTVL.INI");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Entries are collected in index order, so the comparisons check order as well as content.
    static std::vector<std::string> Addresses(const ViewerUsers& users) {
        std::vector<std::string> out;
        for (int i = 0; i < users.Count(); ++i) out.push_back(users.At(i).address);
        return out;
    }

    std::string dir_;
};

TEST_F(Users, LoadsUpToTheFirstMissingKey) {
    struct Case {
        std::string file;
        const char* current;
        std::vector<std::string> users;
    };
    const std::string longValue(5000, 'x');
    // In the first case, key 3 is missing, so reading stops after key 2 and key 4 is never
    // reached. In the third case, key 1 is missing, so the list is empty.
    const std::vector<Case> cases = {
        {"[CURRENT]\nCURRENT=10.0.0.9\n[USER]\n1=10.0.0.1\n2=host.example:9000\n4=10.0.0.4\n",
         "10.0.0.9",
         {"10.0.0.1", "host.example:9000"}},
        {"", "", {}},
        {"[USER]\n2=10.0.0.2\n", "", {}},
        // "??" is the reader's default for a missing key: it ends the list.
        {"[USER]\n1=a\n2=??\n3=c\n", "", {"a"}},
        // Broken lines are no keys; an empty or overlong value is no address
        // and is left out, the list goes on behind it.
        {"[CURRENT]\nCURRENT=" + longValue + "\n[USER]\nbroken\n1=a\n2=\n3=" + longValue +
             "\n4=d\n=e\n",
         "",
         {"a", "d"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.substr(0, 80));
        Write(c.file);
        ViewerUsers users(dir_);
        users.Load();
        EXPECT_EQ(users.Current(), c.current);
        EXPECT_EQ(Addresses(users), c.users);
        // Every loaded entry starts at image 1, whatever the file held.
        for (int i = 0; i < users.Count(); ++i) EXPECT_EQ(users.At(i).image, 1);
    }
}

TEST_F(Users, ThousandsOfEntriesLoad) {
    std::string file = "[USER]\n";
    for (int n = 1; n <= 20000; ++n)
        file += std::to_string(n) + "=10.0." + std::to_string(n / 250) + "." +
                std::to_string(n % 250) + "\n";
    Write(file);
    ViewerUsers users(dir_);
    users.Load();
    ASSERT_EQ(users.Count(), 20000);
    EXPECT_EQ(users.At(19999).address, "10.0.80.0");
}

TEST_F(Users, RemovingTheMiddleOfThreeRewritesOneAndTwo) {
    Write("[CURRENT]\nCURRENT=b\n\n[USER]\n1=a\n2=b\n3=c\n");
    ViewerUsers users(dir_);
    users.Load();
    // Index 1 is "b". Save renumbers from 1, so "c" becomes key 2. CURRENT stays "b" even though
    // "b" is no longer in the list, and the blank line before [USER] is kept.
    users.Remove(1);
    ASSERT_EQ(users.Save(), iniOk);
    EXPECT_EQ(Read(), "[CURRENT]\nCURRENT=b\n\n[USER]\n1=a\n2=c\n");
}

TEST_F(Users, ConnectionsAddAndMarkEntriesAndCallsWriteTheCurrentAddress) {
    Write("[USER]\n1=10.0.0.1\n");
    ViewerUsers users(dir_);
    users.Load();
    bool added = true;
    // Connected returns the entry's index. A known address keeps index 0 and reports added as
    // false.
    EXPECT_EQ(users.Connected("10.0.0.1", "24-05-01 10:00", &added), 0);
    EXPECT_FALSE(added);
    EXPECT_EQ(users.At(0).image, ViewerUsers::kImageConnected);
    EXPECT_EQ(users.At(0).loginTime, "24-05-01 10:00");
    // A new address gets its entry only on a successful logon, at the end.
    EXPECT_EQ(users.Connected("server:9000", "24-05-01 10:01", &added), 1);
    EXPECT_TRUE(added);
    EXPECT_EQ(users.ControlChanged("server:9000", true), 1);
    EXPECT_EQ(users.At(1).image, ViewerUsers::kImageControl);
    EXPECT_EQ(users.ControlChanged("server:9000", false), 1);
    EXPECT_EQ(users.At(1).image, ViewerUsers::kImageConnected);
    EXPECT_EQ(users.Disconnected("10.0.0.1"), 0);
    EXPECT_EQ(users.At(0).image, ViewerUsers::kImageClosed);
    // An address that was never called has no entry, so Disconnected returns -1.
    EXPECT_EQ(users.Disconnected("never called"), -1);
    ASSERT_EQ(users.SetCurrent("server:9000"), iniOk);
    ASSERT_EQ(users.Save(), iniOk);

    // A fresh object reading the same directory shows that SetCurrent and Save both reached the
    // file.
    ViewerUsers again(dir_);
    again.Load();
    EXPECT_EQ(again.Current(), "server:9000");
    EXPECT_EQ(Addresses(again), (std::vector<std::string>{"10.0.0.1", "server:9000"}));
}

}  // namespace
}  // namespace velmora
