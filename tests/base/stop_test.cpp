#include "base/stop.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <string>

namespace {

struct DeviceLost {};
std::string debug_string(const DeviceLost&) { return "DeviceLost"; }

TEST(StopDeathTest, WritesMessageAndExitsWith101) {
    EXPECT_EXIT(kartovo::stop("Failed to present"), testing::ExitedWithCode(101), "^Failed to present\n$");
}

TEST(StopDeathTest, UnwrapOfAnErrorStopsWithItsDebugForm) {
    std::expected<int, DeviceLost> failed = std::unexpected(DeviceLost{});
    EXPECT_EXIT(kartovo::unwrap(std::move(failed)), testing::ExitedWithCode(101),
                "^called `Result::unwrap\\(\\)` on an `Err` value: DeviceLost\n$");
}

// A cause check stands for the root cause a failure can hide: it stops in the
// failure's place when it finds one, and lets the stop go on when it does not.
TEST(StopDeathTest, ACauseCheckMayStopInThePlaceOfTheFailure) {
    struct Case {
        const char* what;
        kartovo::StopCauseCheck check;
        const char* expected;
    };
    const Case cases[] = {
        {"no check", nullptr, "^Failed to present\n$"},
        {"the cause is found", [] { kartovo::stop("Lost the display"); }, "^Lost the display\n$"},
        {"the cause is not found", [] {}, "^Failed to present\n$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                kartovo::set_stop_cause_check(c.check);
                kartovo::stop("Failed to present");
            },
            testing::ExitedWithCode(101), c.expected);
    }
}

TEST(Unwrap, GivesTheValueOfASuccess) {
    EXPECT_EQ(kartovo::unwrap(std::expected<int, DeviceLost>(7)), 7);
}

}  // namespace
