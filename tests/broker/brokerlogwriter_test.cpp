// The broker window's log writer without a window: what reaches the two
// lists and the critical log file, in which form, and what does not.
#include "broker/brokerlogwriter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <thread>

#include "support/tempfolder.h"

namespace velmora {
namespace {

// "yyyy-mm-dd  hh:nn:ss": digits where the pattern has 9.
bool IsTimeText(const std::string& text) {
    // Each '9' must be a digit and every other character must match exactly; the length must be
    // 20, so "2024-01-02 03:04:05" with one blank fails.
    const std::string pattern = "9999-99-99  99:99:99";
    if (text.size() != pattern.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (pattern[i] == '9' ? !std::isdigit(static_cast<unsigned char>(text[i]))
                              : text[i] != pattern[i])
            return false;
    }
    return true;
}

// A fresh temporary folder for each test. dir_ is declared before path_, so it is built first and
// path_ can be made from it.
class LogWriter : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(dir_.Path().empty()); }
    std::string File() const { return ReadText(path_); }
    // Splits on CR LF only. Text after the last CR LF leaves at short of the size and fails the
    // expectation, so a missing final CR LF shows up. Only complete lines are returned.
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        size_t at = 0;
        for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
            lines.push_back(text.substr(at, end - at));
        EXPECT_EQ(at, text.size()) << "the file ends with CR LF";
        return lines;
    }

    TempFolder dir_{"velmora-logwriter-"};
    const std::string path_ = dir_.File("ZTBRK.LOG");
};

// Write only queues a line, and Drain moves the queue into the lists and returns how many lines it
// took. Row 0 is the newest line. Level 1 alone reaches Critical and the file, and a file line is
// the 20-character time text followed directly by the text.
TEST_F(LogWriter, CriticalLinesReachBothListsAndTheFileInTheDesignedForm) {
    BrokerLogWriter log(path_);
    log.SetEnabled(true);
    log.Write(0, "ZTBROKER:서비스를 시작 했습니다.");
    log.Write(1, "MANAGER:연결자 3 수신용 버퍼가 넘쳐 연결을 종료합니다.");
    EXPECT_EQ(log.Events().Size(), 0u) << "nothing shows before the drain";
    EXPECT_EQ(log.Drain(), 2u);

    ASSERT_EQ(log.Events().Size(), 2u);
    EXPECT_EQ(log.Events().Row(0).text, "MANAGER:연결자 3 수신용 버퍼가 넘쳐 연결을 종료합니다.");
    EXPECT_EQ(log.Events().Row(1).text, "ZTBROKER:서비스를 시작 했습니다.");
    ASSERT_EQ(log.Critical().Size(), 1u);
    EXPECT_EQ(log.Critical().Row(0).text, log.Events().Row(0).text);
    EXPECT_TRUE(IsTimeText(log.Events().Row(0).time)) << log.Events().Row(0).time;

    const std::vector<std::string> lines = Lines(File());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], log.Critical().Row(0).time + log.Critical().Row(0).text);
}

// Each list drops its oldest row past 1000. The five criticals also reach Events, which stays at
// 1000 and is then cleared. The 998 further criticals make Events 998 and Critical 1003, capped to
// 1000, so its oldest kept row is 1003 - 999 = "critical 4". The file has no cap.
TEST_F(LogWriter, EachListKeepsItsNewestThousandRowsOnItsOwn) {
    BrokerLogWriter log(path_);
    log.SetEnabled(true);
    for (int i = 1; i <= 1001; ++i) log.Write(0, "event " + std::to_string(i));
    log.Drain();
    ASSERT_EQ(log.Events().Size(), 1000u);
    EXPECT_EQ(log.Events().Row(0).text, "event 1001");
    EXPECT_EQ(log.Events().Row(999).text, "event 2") << "the oldest was pushed out";

    for (int i = 1; i <= 5; ++i) log.Write(1, "critical " + std::to_string(i));
    log.Drain();
    log.Events().Clear();
    EXPECT_EQ(log.Critical().Size(), 5u);
    for (int i = 6; i <= 1003; ++i) log.Write(1, "critical " + std::to_string(i));
    log.Drain();
    EXPECT_EQ(log.Critical().Size(), 1000u);
    EXPECT_EQ(log.Critical().Row(999).text, "critical 4");
    EXPECT_EQ(log.Events().Size(), 998u) << "the cleared list counts from zero";
    EXPECT_EQ(Lines(File()).size(), 1003u) << "the file keeps every critical line";
}

// The flag is tested when Write is called, not when Drain runs: only the line written while it was
// set is taken.
TEST_F(LogWriter, NothingIsTakenWhileTheUiFlagIsClear) {
    BrokerLogWriter log(path_);
    log.Write(1, "before the window");
    log.SetEnabled(true);
    log.Write(1, "shown");
    log.SetEnabled(false);
    log.Write(1, "after the window");
    log.Drain();
    ASSERT_EQ(log.Critical().Size(), 1u);
    EXPECT_EQ(log.Critical().Row(0).text, "shown");
    EXPECT_EQ(Lines(File()).size(), 1u);
}

// A folder at the log path keeps the file from opening, but both lists still get the line, and the
// folder is left in place.
TEST_F(LogWriter, AFileThatCannotBeWrittenCostsOnlyTheFile) {
    std::filesystem::create_directory(path_);  // a folder where the file should be
    BrokerLogWriter log(path_);
    log.SetEnabled(true);
    log.Write(1, "line");
    log.Drain();
    EXPECT_EQ(log.Events().Size(), 1u);
    EXPECT_EQ(log.Critical().Size(), 1u);
    EXPECT_TRUE(std::filesystem::is_directory(path_));
}

TEST_F(LogWriter, LinesBecomeOneLineOfValidTextOfLimitedLength) {
    const std::string invalid = "\xC0\xAF\xED\xA0\x80\xF5\x80\xE2\x82";
    struct Case {
        const char* what;
        std::string in, out;
    };
    const Case cases[] = {
        {"valid text stays", "연결자 7 (이)가 연결이 끊어졌습니다.",
         "연결자 7 (이)가 연결이 끊어졌습니다."},
        {"line breaks, tabs, NUL and C1 controls become blanks",
         std::string("a\r\nb\tc\0d\x7F"
                     "e\xC2\x85"
                     "f",
                     13),
         "a  b c d e f"},
        {"bytes that are not UTF-8 become U+FFFD one by one", "x" + invalid + "y",
         "x\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFDy"},
        {"a sequence cut at the end", "ab\xEC\x97", "ab\uFFFD\uFFFD"},
    };
    // CR LF becomes two blanks, "a  b", so one blank per control byte. The nine bytes of invalid
    // give nine U+FFFD, and a cut sequence gives one per byte that is left.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(BrokerLogWriter::CleanText(c.in), c.out);
    }
    // A long line of three-byte characters is cut at a character, with "…".
    std::string longLine;
    // 100000 three-byte characters are 300000 bytes. The "…" adds 3 bytes, hence the +3, and
    // because every character is 3 bytes long, a cut made at a character boundary keeps the size a
    // multiple of 3.
    for (int i = 0; i < 100000; ++i) longLine += "가";
    const std::string cut = BrokerLogWriter::CleanText(longLine);
    EXPECT_LE(cut.size(), BrokerLogWriter::kLineLimit + 3);
    EXPECT_EQ(cut.substr(cut.size() - 3), "\u2026");
    EXPECT_EQ(cut.size() % 3, 0u) << "no character is split";

    BrokerLogWriter log(path_);
    log.SetEnabled(true);
    log.Write(1, longLine);
    log.Write(1, "broken\r\nline" + invalid);
    log.Drain();
    const std::vector<std::string> lines = Lines(File());
    ASSERT_EQ(lines.size(), 2u);
    // The long line was written first, so it is the older row, Row(1). The file holds the cleaned
    // text.
    EXPECT_EQ(lines[0], log.Critical().Row(1).time + cut);
    // The text starts at offset 20, after the time text, and the CR LF has become two blanks.
    EXPECT_EQ(lines[1].substr(20, 12), "broken  line");
}

// A flood from several threads: the window is woken once per batch, not
// once per line; both lists stay capped; every line is taken once, and every
// critical one reaches the file, also while the window drains meanwhile.
TEST_F(LogWriter, AFloodWakesTheWindowOncePerBatchAndKeepsTheListsCapped) {
    // With no drain in between, 12000 writes raise the notifier once. Half of the lines are level
    // 1, so 6000 per round reach the file.
    BrokerLogWriter log(path_);
    log.SetEnabled(true);
    std::atomic<int> notified{0};
    log.SetNotify([&notified] { notified.fetch_add(1); });
    constexpr int kThreads = 3, kLines = 4000;
    // Returns the writers unjoined, so that a drainer can run while they write.
    const auto flood = [&log](int round) {
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t) {
            writers.emplace_back([&log, t, round] {
                for (int i = 0; i < kLines; ++i)
                    log.Write(i % 2, "round " + std::to_string(round) + " thread " +
                                         std::to_string(t) + " line " + std::to_string(i));
            });
        }
        return writers;
    };

    for (std::thread& w : flood(1)) w.join();
    EXPECT_EQ(notified.load(), 1);
    EXPECT_EQ(log.Drain(), static_cast<size_t>(kThreads * kLines));
    EXPECT_EQ(log.Events().Size(), 1000u);
    EXPECT_EQ(log.Critical().Size(), 1000u);

    // The window drains whenever it is woken while the flood goes on.
    std::atomic<bool> done{false};
    size_t drained = 0;
    // Drains on each new notification. After done, it keeps looping until the count stops
    // changing, and the final Drain takes lines queued after the last wake-up.
    std::thread window([&] {
        int seen = notified.load();
        while (!done.load() || notified.load() != seen) {
            if (notified.load() == seen) {
                std::this_thread::yield();
                continue;
            }
            seen = notified.load();
            drained += log.Drain();
        }
        drained += log.Drain();
    });
    for (std::thread& w : flood(2)) w.join();
    done.store(true);
    window.join();
    // Every line of round 2 is taken exactly once and none is dropped. The file holds 6000
    // critical lines from each round, which makes 12000.
    EXPECT_EQ(drained, static_cast<size_t>(kThreads * kLines));
    EXPECT_EQ(log.Dropped(), 0u);
    EXPECT_EQ(log.Events().Size(), 1000u);
    EXPECT_EQ(Lines(File()).size(), static_cast<size_t>(kThreads * kLines));
}

}  // namespace
}  // namespace velmora
