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

TEST(Unwrap, GivesTheValueOfASuccess) {
    EXPECT_EQ(kartovo::unwrap(std::expected<int, DeviceLost>(7)), 7);
}

}  // namespace
