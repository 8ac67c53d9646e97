// The session's logon and its handling of viewer messages, over a scripted
// link, with a capture thread that is not running (no screen: the full
// picture is empty) and an injector that records.
#include "server/screen/viewersession.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/appmessages.h"
#include "server/config/liveconfig.h"
#include "server/config/passwordhash.h"
#include "server/screen/inputinjector.h"
#include "server/screen/logongate.h"
#include "server/screen/sessionlink.h"
#include "server/screen/tscreencapture.h"
#include "server/screen/userlist.h"
#include "support/tempfolder.h"
#include "support/waituntil.h"

namespace velmora {
namespace {

using Bytes = std::vector<uint8_t>;

template <typename Record>
Bytes Of(const Record& r) {
    return Bytes(RecordBytes(r), RecordBytes(r) + sizeof r);
}

class ScriptedLink : public SessionLink {
  public:
    std::deque<Bytes> incoming;  // handed out one per Receive
    std::vector<Bytes> sent;
    std::vector<int32_t> disconnects;

    std::string AddressText() override { return "10.1.2.3"; }
    int Receive(uint8_t* buffer, size_t capacity, uint32_t) override {
        if (incoming.empty()) return 0;
        const Bytes m = incoming.front();
        incoming.pop_front();
        if (m.size() > capacity) return kTooLong;
        std::copy(m.begin(), m.end(), buffer);
        return int(m.size());
    }
    int Send(const uint8_t* data, size_t length, uint32_t) override {
        sent.emplace_back(data, data + length);
        return int(length);
    }
    void Disconnect(int32_t reason) override { disconnects.push_back(reason); }
    void Interrupt() override {}  // Receive never waits
};

// A link whose Receive, once the logon request is taken, waits until it is
// interrupted when asked to wait longer than a busy session does: a session
// that relied on its wait running out would never send again.
class InterruptibleLink : public SessionLink {
  public:
    std::string AddressText() override { return "10.1.2.4"; }
    int Receive(uint8_t* buffer, size_t capacity, uint32_t waitMs) override {
        std::unique_lock<std::mutex> lock(m_);
        if (!logonTaken_) {
            logonTaken_ = true;
            const Bytes logon = Of(MakeLogonRequest());
            if (logon.size() > capacity) return kTooLong;
            std::copy(logon.begin(), logon.end(), buffer);
            return int(logon.size());
        }
        if (waitMs > ViewerSession::kReceiveWaitMs) {
            ++quietWaits_;
            cv_.wait(lock, [&] { return interrupted_; });
        }
        interrupted_ = false;
        return 0;
    }
    int Send(const uint8_t* data, size_t length, uint32_t) override {
        std::lock_guard<std::mutex> lock(m_);
        sent_.emplace_back(data, data + length);
        return int(length);
    }
    void Disconnect(int32_t) override {}
    void Interrupt() override {
        std::lock_guard<std::mutex> lock(m_);
        interrupted_ = true;
        cv_.notify_all();
    }
    size_t SentCount() {
        std::lock_guard<std::mutex> lock(m_);
        return sent_.size();
    }
    Bytes LastSent() {
        std::lock_guard<std::mutex> lock(m_);
        return sent_.empty() ? Bytes{} : sent_.back();
    }
    int QuietWaits() {
        std::lock_guard<std::mutex> lock(m_);
        return quietWaits_;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool logonTaken_ = false;
    bool interrupted_ = false;
    int quietWaits_ = 0;
    std::vector<Bytes> sent_;
};

class RecordingInjector : public InputInjector {
  public:
    std::vector<std::string> calls;
    void MoveTo(int32_t x, int32_t y) override {
        calls.push_back("move " + std::to_string(x) + "," + std::to_string(y));
    }
    void MouseButton(int32_t action) override {
        calls.push_back("button " + std::to_string(action));
    }
    void Wheel(int32_t delta) override { calls.push_back("wheel " + std::to_string(delta)); }
    void Key(uint8_t vk, int32_t flags) override {
        calls.push_back("key " + std::to_string(vk) + "/" + std::to_string(flags));
    }
    void SecureAttention() override { calls.push_back("secure attention"); }
};

class ViewerSessionTest : public ::testing::Test {
  protected:
    ViewerSessionTest() {
        CaptureTimings timings;
        timings.controlHandOverMs = 1;
        capture_ = std::make_unique<TScreentCapture>(ZTVL::Options{}, config_, users_,
                                                     CaptureEnvironment{}, timings);
        services_ = {&users_, capture_.get(), &injector_, &config_, {}, {}, {}, nullptr};
        services_.onConnect = [this](ViewerSession&) { ++connects_; };
        services_.onTrace = [this](const std::string& t) { traces_.push_back(t); };
    }

    // Runs a session that logs on and then handles `messages`; it stops when
    // the script is used up and everything queued was sent.
    int RunSession(ViewerSession& session, std::vector<Bytes> messages) {
        link_.incoming.push_back(Of(MakeLogonRequest()));
        for (auto& m : messages) link_.incoming.push_back(m);
        users_.Add(&session);
        return session.Run(link_, [this, &session] {
            return link_.incoming.empty() && session.QueuedCount() == 0;
        });
    }

    LiveConfig config_;
    UserList users_;
    RecordingInjector injector_;
    std::unique_ptr<TScreentCapture> capture_;
    SessionServices services_;
    ScriptedLink link_;
    int connects_ = 0;
    std::vector<std::string> traces_;
};

TEST_F(ViewerSessionTest, LogonIsAnsweredWithTheAnswerAndTheScreenRecord) {
    ViewerSession session(services_);
    EXPECT_EQ(RunSession(session, {}), ViewerSession::kEndedByStop);
    ASSERT_GE(link_.sent.size(), 2u);
    LOGON_ANSWER answer{};
    ASSERT_EQ(ReadRecord(link_.sent[0].data(), link_.sent[0].size(), &answer), amOk);
    EXPECT_EQ(answer.accepted, 1);
    EXPECT_EQ(answer.code, laAccepted);
    EXPECT_EQ(link_.sent[1].size(), 9u);
    EXPECT_EQ(session.Name(), "10.1.2.3");
    EXPECT_EQ(connects_, 1);
    EXPECT_EQ(users_.Count(), 0) << "an ended session leaves the list";
    EXPECT_FALSE(session.Active());
}

TEST_F(ViewerSessionTest, OverTheLimitIsRefusedButASessionBeingReplacedDoesNotCount) {
    ScreenSession other, same;
    other.SetName("10.9.9.9");
    same.SetName("10.1.2.3");  // the address this viewer connects from
    users_.Add(&other);
    users_.Add(&same);
    config_.Update([](VelmoraConfig& c) { c.maxUsers = 2; });
    {
        // Two others plus this one would be three, but the older session from
        // the same address is replaced: accepted.
        ViewerSession session(services_);
        EXPECT_EQ(RunSession(session, {}), ViewerSession::kEndedByStop);
        EXPECT_TRUE(same.Replaced());
        EXPECT_FALSE(other.Replaced());
    }
    {
        ScreenSession third;
        users_.Add(&third);  // now three that count, with this one four
        link_.sent.clear();
        ViewerSession session(services_);
        EXPECT_EQ(RunSession(session, {}), ViewerSession::kRefused);
        ASSERT_EQ(link_.sent.size(), 1u);
        LOGON_ANSWER answer{};
        ASSERT_EQ(ReadRecord(link_.sent[0].data(), link_.sent[0].size(), &answer), amOk);
        EXPECT_EQ(answer.accepted, 0);
        EXPECT_EQ(answer.code, laUserLimit);
        users_.Remove(&third);
    }
    users_.Remove(&other);
    users_.Remove(&same);
}

// A connection that has not asked to log on (one of a flood of connects, or
// one forged with a viewer's address) replaces nobody, is not counted against
// the limit and is not listed as a member.
TEST_F(ViewerSessionTest, AConnectionThatHasNotAskedToLogOnNeitherReplacesNorCounts) {
    ScreenSession same;
    same.SetName("10.1.2.3");  // a viewer logged on from the address the link has
    users_.Add(&same);
    {
        ViewerSession silent(services_);
        users_.Add(&silent);
        EXPECT_EQ(silent.Run(link_, [] { return true; }), ViewerSession::kNoLogon);
        EXPECT_FALSE(same.Replaced());
    }
    users_.Remove(&same);

    ScreenSession other;
    other.SetName("10.9.9.9");
    users_.Add(&other);
    ViewerSession pending(services_);  // connected, no LOGON_REQUEST yet
    users_.Add(&pending);
    config_.Update([](VelmoraConfig& c) { c.maxUsers = 2; });
    ViewerSession session(services_);
    EXPECT_EQ(RunSession(session, {}), ViewerSession::kEndedByStop);
    LOGON_ANSWER answer{};
    ASSERT_FALSE(link_.sent.empty());
    ASSERT_EQ(ReadRecord(link_.sent[0].data(), link_.sent[0].size(), &answer), amOk);
    EXPECT_EQ(answer.accepted, 1);

    std::vector<uint8_t> list;
    users_.BuildMemberList(list);
    int count = 0;
    const MEMBER_ENTRY* entries = nullptr;
    ASSERT_EQ(ReadMemberList(list.data(), list.size(), &count, &entries), amOk);
    ASSERT_EQ(count, 1) << "the viewer that logged on has left; the pending one is not listed";
    EXPECT_EQ(FieldText(entries[0].name), "10.9.9.9");
    users_.Remove(&pending);
    users_.Remove(&other);
}

// With a password set, only a request carrying it opens a session; any
// other is answered -3 and neither replaces the address's session nor
// counts. Without one any first message opens, as before.
TEST_F(ViewerSessionTest, WithAPasswordOnlyARequestCarryingItOpensASession) {
    std::string hash;
    ASSERT_EQ(HashPassword("sesame", &hash, CheapestPasswordCost()), phOk);
    LogonGate gate;
    const struct {
        const char* what;
        bool password;  // the server has one
        bool gated;     // the services have a gate
        Bytes request;
        int result;
    } cases[] = {
        {"right", true, true, Of(MakeLogonRequest("sesame")), ViewerSession::kEndedByStop},
        {"wrong", true, true, Of(MakeLogonRequest("sesam")), ViewerSession::kWrongPassword},
        {"placeholder", true, true, Of(MakeLogonRequest()), ViewerSession::kWrongPassword},
        {"short", true, true, Bytes(17, 1), ViewerSession::kWrongPassword},
        {"too long for the buffer", true, true, Bytes(5000, 1), ViewerSession::kWrongPassword},
        {"no gate", true, false, Of(MakeLogonRequest("sesame")), ViewerSession::kWrongPassword},
        {"no password, short", false, true, Bytes(17, 1), ViewerSession::kEndedByStop},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        config_.Update([&](VelmoraConfig& cfg) { cfg.passwordHash = c.password ? hash : ""; });
        services_.gate = c.gated ? &gate : nullptr;
        ScreenSession same;
        same.SetName("10.1.2.3");  // the address the link has
        users_.Add(&same);
        link_ = ScriptedLink{};
        link_.incoming.push_back(c.request);
        ViewerSession session(services_);
        users_.Add(&session);
        EXPECT_EQ(session.Run(link_,
                              [&] { return link_.incoming.empty() && session.QueuedCount() == 0; }),
                  c.result);
        ASSERT_FALSE(link_.sent.empty());
        LOGON_ANSWER answer{};
        ASSERT_EQ(ReadRecord(link_.sent[0].data(), link_.sent[0].size(), &answer), amOk);
        const bool accepted = c.result == ViewerSession::kEndedByStop;
        EXPECT_EQ(answer.accepted, accepted ? 1 : 0);
        EXPECT_EQ(answer.code, accepted ? laAccepted : laWrongPassword);
        if (!accepted) {
            EXPECT_EQ(link_.sent.size(), 1u) << "no screen record after a refusal";
        }
        EXPECT_EQ(same.Replaced(), accepted);
        users_.Remove(&same);
    }
    services_.gate = nullptr;
}

TEST_F(ViewerSessionTest, ViewerMessagesAreKnownByExactLengthAndInputNeedsTheControlRight) {
    KEY_EVENTS typed = MakeKeyEvents();
    ASSERT_TRUE(AddKeyEvent(typed, 'A', 0));
    ASSERT_TRUE(AddKeyEvent(typed, 'A', kfKeyUp));
    KEY_EVENTS sas = MakeKeyEvents();
    for (uint8_t vk : {vkControl, vkAlt, vkDelete, uint8_t('Q')})
        ASSERT_TRUE(AddKeyEvent(sas, vk, 0));
    KEY_EVENTS twoKeys = MakeKeyEvents();
    for (uint8_t vk : {vkControl, vkAlt}) ASSERT_TRUE(AddKeyEvent(twoKeys, vk, 0));
    Bytes tooMany = Of(MakeKeyEvents());
    tooMany[1] = 129;  // count beyond the 128 slots

    ViewerSession session(services_);
    RunSession(session, {
                            Of(MakeMouseEvent(7, 7, maLeftDown)),       // no right yet
                            Of(typed),                                  // no right yet
                            Of(MakeControlRequest(1)),                  // granted
                            Bytes(18, 1),                               // ignored
                            Bytes(5000, 2),                             // beyond the buffer
                            Of(MakeMouseEvent(5000, -7, maMove)),       // moves only
                            Of(MakeMouseEvent(10, 20, maLeftDown)),     // traced, pressed
                            Of(MakeMouseEvent(10, 20, maWheel, -240)),  // wheel
                            Of(MakeMouseEvent(1, 2, 4096)),             // unknown: moves only
                            Of(typed),                                  // two keys
                            Of(sas),                                    // nothing injected
                            Of(twoKeys),                                // injected
                            tooMany,                                    // refused
                            Of(MakeControlRequest(0)),                  // gives it up
                            Of(MakeMouseEvent(8, 8, maLeftDown)),       // not injected
                            Of(typed),                                  // not injected
                        });
    const std::vector<std::string> expected = {
        "move 5000,-7", "move 10,20", "button 2",         "move 10,20", "wheel -240", "move 1,2",
        "key 65/0",     "key 65/2",   "secure attention", "key 17/0",   "key 18/0",
    };
    EXPECT_EQ(injector_.calls, expected);
    EXPECT_EQ(traces_, std::vector<std::string>{ViewerSession::kLeftButtonTrace});
}

TEST_F(ViewerSessionTest, AControlRequestIsAnsweredAndFollowedByTheMemberList) {
    ViewerSession session(services_);
    RunSession(session, {Of(MakeControlRequest(1))});
    // Whatever the session queued was sent: the grant, then member lists.
    int grants = 0, memberLists = 0;
    for (const Bytes& m : link_.sent) {
        CONTROL_REQUEST answer{};
        if (ReadControlAnswer(m.data(), m.size(), &answer) == amOk) {
            grants += answer.flag == 1 && answer.code == caGranted;
        }
        memberLists += m.size() >= 24 && m[0] == mtMemberList;
    }
    EXPECT_EQ(grants, 1);
    EXPECT_GE(memberLists, 2);
    EXPECT_TRUE(session.HoldsControl());
}

TEST_F(ViewerSessionTest, AnIdleSessionWaitsForItsViewerUntilAMessageIsQueued) {
    InterruptibleLink link;
    ViewerSession session(services_);
    users_.Add(&session);
    std::atomic<bool> stop{false}, ended{false};
    std::thread serving([&] {
        session.Run(link, [&] { return stop.load(); });
        ended = true;
    });

    // Logged on, its picture sent, it waits quietly for the viewer.
    ASSERT_TRUE(WaitUntil([&] { return link.QuietWaits() >= 1; }));
    const size_t before = link.SentCount();
    const Bytes message = {mtControlAnswer, 1, 2, 3};
    ASSERT_TRUE(session.QueueMessage(message.data(), message.size()));
    // Queuing ends the wait: the message goes out now.
    EXPECT_TRUE(WaitUntil([&] { return link.SentCount() == before + 1; }));
    EXPECT_EQ(link.LastSent(), message);
    // A replacement is seen at once as well.
    session.Replace();
    EXPECT_TRUE(WaitUntil([&] { return ended.load(); }));
    stop = true;
    link.Interrupt();
    serving.join();
}

// The folder of this test program, where the build puts ZTVL too.
std::string ProgramFolder() {
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string path(self, size_t(n > 0 ? n : 0));
    return path.substr(0, path.rfind('/'));
}

TEST_F(ViewerSessionTest, ALogonWaitsForTheScreenSourceToComeUpAndEndsIfItNeverDoes) {
    const TempFolder folder("velmora-session-");
    const std::string& dir = folder.Path();
    ASSERT_FALSE(dir.empty());
    // A source that takes a second to come up: the viewer's request is
    // there long before the capture thread knows the screen.
    const std::string slow = dir + "/slow-source";
    std::ofstream(slow) << "#!/bin/sh\nsleep 1\nexec '" << ProgramFolder() << "/ZTVL' \"$@\"\n";
    ASSERT_EQ(chmod(slow.c_str(), 0700), 0);
    struct Case {
        const char* what;
        std::string program;
        int result;
        size_t answers;  // messages sent before the session's loop
    } cases[] = {
        {"slow source", slow, ViewerSession::kEndedByStop, 2},
        {"no source", dir + "/no-such-source", ViewerSession::kNoScreen, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZTVL::Options source;
        source.program = c.program;
        source.arguments = {"--source", "synthetic", "--scene", "static", "--size", "320x200"};
        source.directory = dir;
        TScreentCapture capture(source, config_, users_, CaptureEnvironment{});
        services_.capture = &capture;
        ASSERT_TRUE(capture.Start());
        link_.sent.clear();
        link_.incoming.push_back(Of(MakeLogonRequest()));
        ViewerSession session(services_);
        users_.Add(&session);
        // Ends once logged on and everything queued was sent.
        EXPECT_EQ(session.Run(
                      link_, [&session] { return session.Active() && session.QueuedCount() == 0; }),
                  c.result);
        ASSERT_GE(link_.sent.size(), c.answers);
        if (c.answers == 2) {
            SCREEN_INFO info{};
            ASSERT_EQ(ReadRecord(link_.sent[1].data(), link_.sent[1].size(), &info), amOk);
            EXPECT_EQ(info.width, 320);
            EXPECT_EQ(info.height, 200);
            // And the whole picture after it.
            EXPECT_TRUE(std::any_of(link_.sent.begin(), link_.sent.end(),
                                    [](const Bytes& m) { return m[0] == mtScreenBlocks; }));
        } else {
            EXPECT_TRUE(link_.sent.empty());
        }
        capture.Stop();
        services_.capture = capture_.get();
    }
}

}  // namespace
}  // namespace velmora
