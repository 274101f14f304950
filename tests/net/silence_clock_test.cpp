// When a peer counts as silent: over time this machine was listening only.

#include "src/net/transport.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kartovo::net {
namespace {

struct Poll {
    std::uint32_t from;
    std::uint32_t to;
};

struct SilenceCase {
    std::string name;
    std::uint32_t start;
    std::vector<Poll> polls;
    std::uint32_t last_heard;
    // At the end of the last poll.
    std::uint32_t silence;
};

void PrintTo(const SilenceCase& c, std::ostream* out) { *out << c.name; }

// Polls every frame (16 ms, each taking 1 ms) from `from` up to `to`.
std::vector<Poll> every_frame(std::uint32_t from, std::uint32_t to) {
    std::vector<Poll> polls;
    for (std::uint32_t t = from; t + 1 <= to; t += 16) {
        polls.push_back({t, t + 1});
    }
    return polls;
}

std::vector<Poll> joined(std::vector<Poll> a, const std::vector<Poll>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class SilenceClockCase : public testing::TestWithParam<SilenceCase> {};

TEST_P(SilenceClockCase, CountsSilenceSinceThePeerWasHeardOrThisMachineListenedAgain) {
    const SilenceCase& c = GetParam();
    SilenceClock clock(c.start);
    for (const Poll& poll : c.polls) {
        clock.listened(poll.from, poll.to);
    }
    EXPECT_EQ(clock.silence(c.polls.back().to, c.last_heard), c.silence);
}

constexpr std::uint32_t near_wrap = 0xFFFF'FF00u;

INSTANTIATE_TEST_SUITE_P(
    Histories, SilenceClockCase,
    testing::Values(
        SilenceCase{"ListeningEveryFrame", 0, every_frame(0, 3210), 200, 3201 - 200},
        // Polls that wait are listening, however long they wait.
        SilenceCase{"ListeningInLongWaits", 0, {{0, 1000}, {1000, 2000}, {2000, 3500}}, 100, 3400},
        // A 2.5 s stall: the peer's answers wait unread; silence counts from the next poll.
        SilenceCase{"AfterAStall", 0, joined(every_frame(0, 1000), every_frame(3500, 3600)), 900, 3597 - 3500},
        SilenceCase{"HeardAfterTheStall", 0, joined(every_frame(0, 1000), every_frame(3500, 3600)), 3550, 3597 - 3550},
        // A stall that ended long ago no longer shortens the silence.
        SilenceCase{"LongAfterAStall", 0, joined(every_frame(0, 1000), every_frame(1600, 5000)), 900, 4993 - 1600},
        // A gap of a few frames is not a stall.
        SilenceCase{"ASlowFrameIsNoStall", 0, joined(every_frame(0, 1000), every_frame(1400, 3500)), 200, 3497 - 200},
        SilenceCase{"NoPollYetAfterCreation", 0, {{4000, 4001}}, 0, 1},
        SilenceCase{"AcrossTheClocksWrap", near_wrap,
                    {{near_wrap, near_wrap + 1000u}, {near_wrap + 1000u, near_wrap + 3300u}}, near_wrap + 50u, 3250},
        // Heard "after" now (a time read after this poll's): no silence at all.
        SilenceCase{"HeardInTheFuture", 0, every_frame(0, 1000), 1200, 0}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kartovo::net
