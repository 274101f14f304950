// The frame log that measurements read: its lines, its events and its file.
#include "src/main/frame_log.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace kartovo {
namespace {

struct Line {
    std::int64_t frame, time_ns, allocations, views, events, scale, work_ns, present_cpu_ns, wake_late_ns;
};

std::vector<Line> read_lines(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::vector<Line> lines;
    Line line{};
    while (in >> line.frame >> line.time_ns >> line.allocations >> line.views >> line.events >> line.scale >>
           line.work_ns >> line.present_cpu_ns >> line.wake_late_ns) {
        lines.push_back(line);
    }
    return lines;
}

class FrameLogTest : public ::testing::Test {
protected:
    std::filesystem::path path_ =
        std::filesystem::temp_directory_path() / ("frame_log_test_" + std::to_string(::getpid()) + ".txt");
    void TearDown() override { std::filesystem::remove(path_); }
};

TEST_F(FrameLogTest, OneLinePerFrameWithTheEventsOfItsPassOnly) {
    std::chrono::steady_clock::duration began{};
    {
        std::optional<FrameLog> log = FrameLog::open(path_.string());
        ASSERT_TRUE(log.has_value());
        log->end_frame(1);
        began = std::chrono::steady_clock::now().time_since_epoch();
        log->begin_frame();
        log->note(FrameEvent::ToggleWireFrame);
        log->note(FrameEvent::ChangeGpu);
        log->end_frame(4, 0.7f, std::chrono::microseconds(1500));
        log->end_frame(4, 0.5f);
        // Passes after a wait: one due to end 3 ms before the pass started,
        // one not yet due (never late by less than nothing).
        log->begin_frame(std::chrono::steady_clock::now() - std::chrono::milliseconds(3));
        log->end_frame(1);
        log->begin_frame(std::chrono::steady_clock::now() + std::chrono::hours(1));
        log->end_frame(1);
    }
    const std::vector<Line> lines = read_lines(path_);
    ASSERT_EQ(lines.size(), 5u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].frame, static_cast<std::int64_t>(i));
        // This program counts no allocations.
        EXPECT_EQ(lines[i].allocations, -1);
    }
    EXPECT_EQ(lines[0].views, 1);
    EXPECT_EQ(lines[1].views, 4);
    EXPECT_EQ(lines[0].events, 0);
    EXPECT_EQ(lines[1].events, 5);
    EXPECT_EQ(lines[2].events, 0) << "an event stayed with the next frame";
    // The render scale in thousandths: full size unless said.
    EXPECT_EQ(lines[0].scale, 1000);
    EXPECT_EQ(lines[1].scale, 700);
    EXPECT_EQ(lines[2].scale, 500);
    EXPECT_LE(lines[0].time_ns, lines[1].time_ns);
    EXPECT_LE(lines[1].time_ns, lines[2].time_ns);
    // The frame's own time: from its marked start, and only for the frame that marked it.
    EXPECT_EQ(lines[0].work_ns, -1);
    EXPECT_GE(lines[1].work_ns, 0);
    EXPECT_LE(lines[1].work_ns, lines[1].time_ns - std::chrono::nanoseconds(began).count());
    EXPECT_EQ(lines[2].work_ns, -1) << "a start stayed with the next frame";
    // The presentation's CPU time where it was measured.
    EXPECT_EQ(lines[0].present_cpu_ns, -1);
    EXPECT_EQ(lines[1].present_cpu_ns, 1'500'000);
    EXPECT_EQ(lines[2].present_cpu_ns, -1);
    // The late wake: none without a wait before the pass, and only for its own frame.
    EXPECT_EQ(lines[1].wake_late_ns, -1);
    EXPECT_EQ(lines[2].wake_late_ns, -1);
    EXPECT_GE(lines[3].wake_late_ns, 3'000'000);
    EXPECT_LE(lines[3].wake_late_ns, 3'000'000 + lines[3].time_ns - lines[2].time_ns);
    EXPECT_EQ(lines[4].wake_late_ns, 0);
}

// A long run fills the buffer many times over: every frame must reach the file,
// in order, whole.
TEST_F(FrameLogTest, ALongRunKeepsEveryFrame) {
    constexpr int frames = 50'000;
    {
        std::optional<FrameLog> log = FrameLog::open(path_.string());
        ASSERT_TRUE(log.has_value());
        for (int i = 0; i < frames; ++i) {
            log->end_frame(static_cast<std::uint16_t>(i % 5));
        }
    }
    const std::vector<Line> lines = read_lines(path_);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        ASSERT_EQ(lines[i].frame, i);
        ASSERT_EQ(lines[i].views, i % 5);
    }
}

TEST_F(FrameLogTest, OffWithoutTheVariableAndUnopenablePathsAreNone) {
    ::unsetenv(FrameLog::environment_variable);
    EXPECT_FALSE(FrameLog::from_environment().has_value());
    ::setenv(FrameLog::environment_variable, "", 1);
    EXPECT_FALSE(FrameLog::from_environment().has_value());
    ::unsetenv(FrameLog::environment_variable);
    EXPECT_FALSE(FrameLog::open("/nonexistent-directory/frames.txt").has_value());
}

}  // namespace
}  // namespace kartovo
