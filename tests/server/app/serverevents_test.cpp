/*
 * Tests the queue that carries server reports to the window. Reports are collected into a batch,
 * Take hands the whole batch over, and the wake callback fires once for each batch rather than for
 * each report. The tests cover batching and re-arming the wake-up, the cap on trace lines and the
 * cut of long lines, and several threads reporting while Take runs.
 */
#include "server/app/serverevents.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

TEST(ServerEvents, ReportsArriveInOneBatchWithOneWakeUp) {
    ServerEvents events;
    int wakes = 0;
    // The wake callback only counts calls, so the test can see how many wake-ups the six reports
    // below cause.
    events.SetWake([&] { ++wakes; });
    const ServerReport report = events.Report();
    report.trace("listening");
    report.status("데스크탑 공유중...");
    report.userConnected("127.0.0.1", "25-01-02 03:04:05");
    report.status("데스크탑 공유하지 않음");
    report.userDisconnected("127.0.0.1");
    report.error("ZTVL Display Driver를 찿을 수 없습니다.", "오류");
    EXPECT_EQ(wakes, 1) << "one wake-up for everything until the window takes it";

    const ServerEvents::Batch batch = events.Take();
    EXPECT_EQ(batch.trace, std::vector<std::string>{"listening"});
    EXPECT_TRUE(batch.hasStatus);
    // Status is one value that each report overwrites, while users and errors are lists kept in
    // the order they were reported.
    EXPECT_EQ(batch.status, "데스크탑 공유하지 않음") << "only the last status counts";
    ASSERT_EQ(batch.users.size(), 2u);
    EXPECT_TRUE(batch.users[0].connected);
    EXPECT_EQ(batch.users[0].time, "25-01-02 03:04:05");
    EXPECT_FALSE(batch.users[1].connected);
    ASSERT_EQ(batch.errors.size(), 1u);
    EXPECT_EQ(batch.errors[0].caption, "오류");

    // Take re-arms the wake-up, so the first report after it calls the callback again.
    report.trace("next");
    EXPECT_EQ(wakes, 2) << "the next report after a Take wakes again";
    // Mute stops the wake-ups but still keeps reports, so the trace line below is counted as taken
    // in while wakes stays at 2.
    events.Mute();
    (void)events.Take();
    report.trace("after the window went");
    EXPECT_EQ(wakes, 2);
    EXPECT_EQ(events.Take().trace.size(), 1u) << "still taken in";
}

TEST(ServerEvents, ASlowWindowKeepsTheLastTraceLinesEachCutToItsLimit) {
    ServerEvents events;
    for (int i = 1; i <= 310; ++i) events.Trace("line " + std::to_string(i));
    // A very long line whose limit falls inside a character: the cut keeps
    // whole characters.
    std::string korean = "xy";
    for (int i = 0; i < 1000; ++i) korean += "가";
    events.Trace(korean);
    const ServerEvents::Batch batch = events.Take();
    ASSERT_EQ(batch.trace.size(), ServerEvents::kTraceLines);
    EXPECT_EQ(batch.trace.front(), "line 12");
    EXPECT_EQ(batch.traceDropped, 11u);
    const std::string& cut = batch.trace.back();
    EXPECT_LE(cut.size(), ServerEvents::kTraceLineBytes + 3);
    EXPECT_EQ(cut.substr(cut.size() - 3), "...");
    // 1025 bytes is "xy", then 340 three-byte characters, then the three-dot mark; a cut inside a
    // character would give a size that is not 2 plus a multiple of 3, plus 3.
    EXPECT_EQ(cut.size(), 2 + 340 * 3 + 3u) << "whole characters only";
}

TEST(ServerEvents, ManyThreadsReportWhileTheWindowTakes) {
    ServerEvents events;
    std::atomic<int> wakes{0};
    events.SetWake([&] { wakes.fetch_add(1); });
    std::vector<std::thread> sessions;
    for (int t = 0; t < 4; ++t) {
        sessions.emplace_back([&events, t] {
            for (int i = 0; i < 2000; ++i) {
                events.UserConnected("10.0.0." + std::to_string(t), "t");
                events.UserDisconnected("10.0.0." + std::to_string(t));
            }
        });
    }
    size_t users = 0;
    int takes = 0;
    // Take is called repeatedly until every report arrives: 4 threads × 2000 loops × 2 reports =
    // 16000 user entries.
    while (users < 4u * 4000u) {
        users += events.Take().users.size();
        ++takes;
    }
    for (std::thread& s : sessions) s.join();
    EXPECT_EQ(users, 4u * 4000u) << "no report lost";
    // The first report wakes before any Take, and each Take re-arms at most one more wake-up,
    // hence takes + 1.
    EXPECT_LE(wakes.load(), takes + 1) << "at most one wake-up per batch";
}

}  // namespace
}  // namespace velmora
