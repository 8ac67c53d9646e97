// The key collector and the window's keyboard step, on a fake clock: which
// keys are collected, the 128-event limit, the Hangul/Hanja pace, and the
// messages that reach the server for a local key sequence.
#include "viewer/virtualkeyboard.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "viewer/keyforwarder.h"

namespace velmora {
namespace {

// X keysyms (keysymdef.h).
constexpr uint32_t kXkAltL = 0xFFE9, kXkTab = 0xFF09, kXkF2 = 0xFFBF, kXkHangul = 0xFF31;
constexpr uint32_t kXkHanja = 0xFF34, kXkShiftL = 0xFFE1, kXkControlR = 0xFFE4;
constexpr uint32_t kXkHome = 0xFF50, kXkKpHome = 0xFF95, kXkEacute = 0xE9;

class FakeClock final : public Clock {
  public:
    uint32_t Now() const override { return now; }
    uint32_t now = 5000;
};

using Event = std::pair<int, int>;  // virtual-key code, flags
using Message = std::vector<Event>;

// A collector and a forwarder whose messages are recorded.
class Keys : public ::testing::Test {
  protected:
    Keys()
        : collector_(&clock_), forwarder_(collector_, [this](const KEY_EVENT* e, int n) {
              Message message;
              for (int i = 0; i < n; ++i)
                  message.emplace_back(e[i].virtualKey, int32_t{e[i].flags});
              sent_.push_back(std::move(message));
          }) {}

    FakeClock clock_;
    TVirtualKeyBoard collector_;
    KeyForwarder forwarder_;
    std::vector<Message> sent_;
};

LocalKey Press(uint32_t keysym, bool alt = false, bool character = false) {
    return {keysym, false, alt, character};
}
LocalKey Release(uint32_t keysym, bool alt = false, bool character = false) {
    return {keysym, true, alt, character};
}

TEST_F(Keys, SpecialKeysAreAlwaysCollectedCharacterKeysOnlyWhenTheyMakeOne) {
    struct Case {
        uint8_t code;
        LocalKeyMessage message;
        int flags;  // of the event collected; -1: none is
    };
    const Case cases[] = {
        {0x11, {false, false, false}, 0},                   // Control: special
        {0x11, {true, true, false}, kfExtended | kfKeyUp},  // right Control, released
        {0x7F, {false, false, false}, 0},                   // F16
        {0xA5, {true, false, false}, kfExtended},           // right Alt's own code
        {'A', {false, false, true}, 0},                     // a character key
        {'A', {false, true, true}, kfKeyUp},                // ... its release
        {'A', {false, false, false}, -1},                   // ... when it makes no character
        {0xBA, {false, false, true}, 0},                    // ;: (0xA0..0xFF)
        {0x1F, {false, false, true}, -1},                   // below 0x20
        {0x80, {false, false, true}, -1},                   // between the two ranges
        {0xA0, {false, false, false}, -1},                  // left Shift's code is no special key
    };
    for (const Case& c : cases) {
        TVirtualKeyBoard keys(&clock_);
        const int result = keys.AddKey(c.code, c.message);
        KEY_EVENT taken[TVirtualKeyBoard::kMaxEvents];
        const int count = keys.Take(taken);
        ASSERT_EQ(count, c.flags < 0 ? 0 : 1) << "code 0x" << std::hex << int(c.code);
        EXPECT_EQ(result, count);
        if (count == 1) {
            EXPECT_EQ(taken[0].virtualKey, c.code);
            EXPECT_EQ(int32_t{taken[0].flags}, c.flags) << "code 0x" << std::hex << int(c.code);
        }
    }
    int special = 0;
    for (int code = 0; code < 256; ++code) special += TVirtualKeyBoard::IsSpecialKey(code);
    EXPECT_EQ(special, 66);
}

TEST_F(Keys, ACharacterKeyIsNotAddedWhileEventsAreCollected) {
    ASSERT_TRUE(collector_.AddEvent(0x11, 0));
    // The result still says events wait, so the window flushes them.
    EXPECT_EQ(collector_.AddKey('A', {false, false, true}), 1);
    EXPECT_EQ(collector_.Count(), 1);
    // A special key joins them.
    EXPECT_EQ(collector_.AddKey(0x2E, {true, false, false}), 1);
    EXPECT_EQ(collector_.Count(), 2);
}

TEST_F(Keys, The129thEventIsRefused) {
    for (int i = 0; i < TVirtualKeyBoard::kMaxEvents; ++i)
        ASSERT_TRUE(collector_.AddEvent(0x10, 0));
    EXPECT_FALSE(collector_.AddEvent(0x10, 0));
    EXPECT_EQ(collector_.AddKey(0x11, {}), 0);
    EXPECT_EQ(collector_.Count(), TVirtualKeyBoard::kMaxEvents);
    // A key the full collector refuses is passed on to the window: the
    // collected events are not flushed by it.
    EXPECT_FALSE(forwarder_.Forward(Press(kXkShiftL)));
    EXPECT_TRUE(sent_.empty());
    KEY_EVENT taken[TVirtualKeyBoard::kMaxEvents];
    EXPECT_EQ(collector_.Take(taken), TVirtualKeyBoard::kMaxEvents);
    EXPECT_EQ(collector_.Count(), 0);
}

TEST_F(Keys, HangulAndHanjaAreDueOncePer201Milliseconds) {
    EXPECT_EQ(collector_.HangulDue(), 1);
    clock_.now += 200;
    EXPECT_EQ(collector_.HangulDue(), 0);
    EXPECT_EQ(collector_.HanjaDue(), 1);  // each key keeps its own time
    clock_.now += 1;
    EXPECT_EQ(collector_.HangulDue(), 1);
    clock_.now += 150;
    EXPECT_EQ(collector_.HangulDue(), 0);
    clock_.now += 50;  // 200 since the last time it answered 1, 350 since the first
    EXPECT_EQ(collector_.HangulDue(), 0);
    EXPECT_EQ(collector_.HanjaDue(), 1);
}

// What the server gets for a sequence of local key messages.
TEST_F(Keys, LocalKeySequencesAndWhatReachesTheServer) {
    struct Case {
        const char* name;
        std::vector<LocalKey> keys;
        std::vector<bool> swallowed;
        std::vector<Message> sent;
        uint32_t stepMs = 0;  // the fake clock moves this far after each key
    };
    const std::vector<Case> cases = {
        {"Alt+F2 is Alt+Tab",
         {Press(kXkAltL), Press(kXkF2, true), Release(kXkF2, true), Release(kXkAltL, true)},
         {true, true, true, true},
         {{{0x12, 0}}, {{0x09, 0}}, {{0x09, kfKeyUp}}, {{0x12, kfKeyUp}}}},
        {"a plain Tab: one full press per release",
         {Press(kXkTab), Press(kXkTab), Release(kXkTab)},
         {true, true, true},
         {{{0x09, 0}, {0x09, kfKeyUp}}}},
        {"F2 without Alt is F2",
         {Press(kXkF2), Release(kXkF2)},
         {true, true},
         {{{0x71, 0}}, {{0x71, kfKeyUp}}}},
        {"Hangul's press and release within 200 ms: one full press",
         {Press(kXkHangul), Release(kXkHangul)},
         {true, true},
         {{{0x15, kfExtended}, {0x15, kfExtended | kfKeyUp}}},
         50},
        {"Hanja pressed twice, 250 ms apart: two presses",
         {Press(kXkHanja), Press(kXkHanja)},
         {true, true},
         {{{0x19, kfExtended}, {0x19, kfExtended | kfKeyUp}},
          {{0x19, kfExtended}, {0x19, kfExtended | kfKeyUp}}},
         250},
        {"a shifted symbol is Shift and the key under it",
         {Press(kXkShiftL), Press('!', false, true), Release('!', false, true), Release(kXkShiftL)},
         {true, true, true, true},
         {{{0x10, 0}}, {{'1', 0}}, {{'1', kfKeyUp}}, {{0x10, kfKeyUp}}}},
        {"extended keys: right Control, the Home key (its keypad twin is not)",
         {Press(kXkControlR), Press(kXkHome), Press(kXkKpHome)},
         {true, true, true},
         {{{0x11, kfExtended}}, {{0x24, kfExtended}}, {{0x24, 0}}}},
        {"keys without a code, or making no character, are passed on",
         {Press(kXkEacute, false, true), Press('a', false, false), Press(0)},
         {false, false, false},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TVirtualKeyBoard collector(&clock_);
        std::vector<Message> sent;
        KeyForwarder forwarder(collector, [&](const KEY_EVENT* e, int n) {
            Message message;
            for (int i = 0; i < n; ++i) message.emplace_back(e[i].virtualKey, int32_t{e[i].flags});
            sent.push_back(std::move(message));
        });
        std::vector<bool> swallowed;
        for (const LocalKey& key : c.keys) {
            swallowed.push_back(forwarder.Forward(key));
            clock_.now += c.stepMs;
        }
        EXPECT_EQ(swallowed, c.swallowed);
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(collector.Count(), 0);
    }
}

TEST_F(Keys, TheSecureAttentionKeysGoOutWithTheNextKey) {
    // What the Ctrl+Alt+Del button leaves in the collector.
    ASSERT_TRUE(collector_.AddEvent(0x11, 0));
    ASSERT_TRUE(collector_.AddEvent(0x12, 0));
    ASSERT_TRUE(collector_.AddEvent(0x2E, 0));
    EXPECT_TRUE(forwarder_.Forward(Press('x', false, true)));
    ASSERT_EQ(sent_.size(), 1u);
    // The character key itself is not collected behind them; the server
    // takes the three as the secure-attention request.
    EXPECT_EQ(sent_[0], (Message{{0x11, 0}, {0x12, 0}, {0x2E, 0}}));
}

}  // namespace
}  // namespace velmora
