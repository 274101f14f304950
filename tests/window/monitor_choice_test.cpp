// Monitor choice and configuration logic that needs no display.
#include "window/monitor.hpp"
#include "window/system.hpp"
#include "window/window.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

namespace windowing {
namespace {

// Checks the parts of the window layer that work without a display: ranking work areas by distance
// to a point, naming keys from their codes, building a window configuration, and taking and
// printing errors. No test here creates a window system. The ranking runs as a table of cases,
// each giving a list of areas, a point and the index that must win. The builder's rules about
// which calls are allowed are checked with static_assert, so breaking one stops the build instead
// of failing a test.
struct ClosestCase {
    // Also becomes the suffix of the test's name, so it must be unique in the table and consist of
    // letters and digits.
    std::string name;
    std::vector<WorkArea> areas;
    std::int32_t x;
    std::int32_t y;
    // Index into areas, or empty when there is no area to choose from.
    std::optional<std::size_t> expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const ClosestCase& c, std::ostream* os) { *os << c.name; }

class ClosestWorkArea : public testing::TestWithParam<ClosestCase> {};

TEST_P(ClosestWorkArea, PicksBySmallestDistanceThenEdgesThenArea) {
    const ClosestCase& c = GetParam();
    EXPECT_EQ(closest_work_area(c.areas, c.x, c.y), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClosestWorkArea,
    testing::Values(
        ClosestCase{"EmptyListHasNone", {}, 0, 0, std::nullopt},
        ClosestCase{"InsideTheSecond", {{0, 0, 100, 100}, {100, 0, 100, 100}}, 150, 50, 1},
        // Both contain the point: the smaller left edge wins, wherever it is listed.
        ClosestCase{"OverlapSmallerLeftEdge", {{50, 0, 200, 200}, {0, 0, 200, 200}}, 100, 100, 1},
        ClosestCase{"OverlapSameLeftEdgeSmallerTop", {{0, 10, 200, 200}, {0, 0, 200, 200}}, 100, 100, 1},
        ClosestCase{"SameCornerSmallerArea", {{0, 0, 300, 300}, {0, 0, 200, 200}}, 100, 100, 1},
        ClosestCase{"SameCornerSameAreaNarrower", {{0, 0, 400, 100}, {0, 0, 100, 400}}, 50, 50, 1},
        ClosestCase{"CompleteTieKeepsTheFirst", {{0, 0, 100, 100}, {0, 0, 100, 100}}, 50, 50, 0},
        ClosestCase{"OutsideAllNearestWins", {{0, 0, 100, 100}, {300, 0, 100, 100}}, 250, 50, 1},
        ClosestCase{"OutsideDiagonalDistance", {{0, 0, 100, 100}, {107, 107, 100, 100}}, 104, 104, 1},
        // 1.41 and 1.0 both round to 1, so the tie falls to the left edge, not to
        // the truly nearer area.
        ClosestCase{"DistancesAreRoundedBeforeComparing", {{1, -5, 10, 10}, {-5, 1, 4, 10}}, 0, 0, 1},
        // On an edge a point is not strictly inside, but its distance is still 0.
        ClosestCase{"OnTheEdgeCountsAsDistanceZero", {{0, 0, 100, 100}, {-100, 0, 100, 100}}, 0, 50, 1},
        ClosestCase{"ExtremeCoordinatesDoNotOverflow",
                    {{INT_MAX - 10, INT_MAX - 10, 10, 10}, {INT_MIN, INT_MIN, 10, 10}}, INT_MIN, INT_MIN, 1}),
    [](const testing::TestParamInfo<ClosestCase>& info) { return info.param.name; });

TEST(SymbolicKeyName, JoinsCapitalisedWordsOfTheKeyName) {
    // These names depend on the key code alone, not on the keyboard layout, so W is a capital and
    // the semicolon is a word. The code 1000 lies above GLFW_KEY_LAST and gets the same name as
    // GLFW_KEY_UNKNOWN.
    const std::vector<std::pair<Key, std::string>> cases = {
        {GLFW_KEY_ESCAPE, "Escape"},       {GLFW_KEY_BACKSPACE, "Backspace"}, {GLFW_KEY_DELETE, "Delete"},
        {GLFW_KEY_RIGHT, "Right"},         {GLFW_KEY_UP, "Up"},               {GLFW_KEY_F5, "F5"},
        {GLFW_KEY_F12, "F12"},             {GLFW_KEY_KP_8, "Kp8"},            {GLFW_KEY_PAGE_UP, "PageUp"},
        {GLFW_KEY_LEFT_SHIFT, "LeftShift"}, {GLFW_KEY_KP_DECIMAL, "KpDecimal"}, {GLFW_KEY_WORLD_1, "World1"},
        {GLFW_KEY_SEMICOLON, "Semicolon"}, {GLFW_KEY_W, "W"},                 {GLFW_KEY_0, "0"},
        {GLFW_KEY_UNKNOWN, "Unknown"},     {1000, "Unknown"},
    };
    for (const auto& [key, name] : cases) {
        EXPECT_EQ(symbolic_key_name(key), name) << "key " << key;
    }
}

TEST(SymbolicKeyName, NamedKeysAreGlfwsNamedKeysInCodeOrder) {
    const std::vector<Key>& keys = named_keys();
    ASSERT_EQ(keys.size(), 120u);
    // The scancode map is built in this order, so a later key wins a shared scancode.
    std::vector<Key> expected;
    // Both ends of each range are included. The gaps are codes for which GLFW defines no key, and
    // the lengths add up to the 120 keys checked above.
    const std::vector<std::pair<Key, Key>> ranges = {{32, 32},   {39, 39},   {44, 57},   {59, 59},   {61, 61},
                                                     {65, 93},   {96, 96},   {161, 162}, {256, 269}, {280, 284},
                                                     {290, 314}, {320, 336}, {340, 348}};
    for (const auto& [first, last] : ranges) {
        for (Key key = first; key <= last; ++key) {
            expected.push_back(key);
        }
    }
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(keys.front(), GLFW_KEY_SPACE);
    EXPECT_EQ(keys.back(), GLFW_KEY_LAST);
    // Strictly rising codes also rule out duplicates.
    for (std::size_t i = 1; i < keys.size(); ++i) {
        EXPECT_LT(keys[i - 1], keys[i]);
    }
    // Ties the two functions together: a key in the list but without a name of its own would show
    // up here.
    for (Key key : keys) {
        EXPECT_NE(symbolic_key_name(key), "Unknown") << key;
    }
}

// Asks whether build() can be called on an expiring builder. A missing overload makes the concept
// false instead of causing a compile error, which lets the asserts below test for absence.
template <class B>
concept Buildable = requires(B builder) { std::move(builder).build(); };
template <class B>
concept TitleSettable = requires(B builder) { std::move(builder).title("t"); };

// The template argument records which fields have been set, so 0 is a fresh builder and has no
// usable build().
static_assert(!Buildable<WindowConfigBuilder<0>>, "a title is required");
static_assert(Buildable<WindowConfigBuilder<config_field::title>>);
static_assert(!TitleSettable<WindowConfigBuilder<config_field::title>>, "each setter at most once");

TEST(WindowConfigBuilder, TitleOnlyGivesTheDefaults) {
    WindowConfig config = WindowConfig::builder().title("Only a title").build();
    EXPECT_EQ(config.title, "Only a title");
    EXPECT_EQ(config.size, (PixelSize{800, 600}));
    EXPECT_FALSE(config.pos.has_value());
    EXPECT_FALSE(config.icon.has_value());
    EXPECT_TRUE(config.resizable);
    EXPECT_FALSE(config.window_mode.fullscreen_on.has_value());

    // Default construction bypasses the builder and its required title, so here the title may be
    // empty; the size must still match the builder's default.
    WindowConfig defaults;
    EXPECT_EQ(defaults.title, "");
    EXPECT_EQ(defaults.size, (PixelSize{800, 600}));
}

TEST(WindowConfigBuilder, EverySetterLandsInItsField) {
    // The title comes last to show that the setters may be called in any order. Each value differs
    // from its default, so a setter that stored nothing would be noticed.
    WindowConfig config = WindowConfig::builder()
                              .resizable(false)
                              .pos(-5, 7)
                              .size(320, 200)
                              .icon({Image{1, 1, {1, 2, 3, 4}}})
                              .window_mode(WindowMode::fullscreen(Monitor::primary()))
                              .title("All")
                              .build();
    EXPECT_EQ(config.title, "All");
    EXPECT_EQ(config.size, (PixelSize{320, 200}));
    EXPECT_EQ(config.pos, (ScreenPos{-5, 7}));
    ASSERT_TRUE(config.icon.has_value());
    EXPECT_EQ(config.icon->at(0).pixels, (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_FALSE(config.resizable);
    EXPECT_TRUE(config.window_mode.fullscreen_on.has_value());
}

TEST(GlfwErrorSlot, EmptySlotGivesUnknownError) {
    // Taking from an empty slot is allowed and gives a fixed value, so callers need not ask first
    // whether an error is there.
    EXPECT_EQ(take_last_error(), (GlfwError{GlfwErrorCode::NoError, "Unknown error"}));
}

TEST(GlfwErrorSlot, DebugFormsNameTheCause) {
    // The quotes inside the message test the escaping: the printed form must show them with
    // backslashes.
    GlfwError error{GlfwErrorCode::PlatformError, "X11: \"bad\""};
    EXPECT_EQ(debug_string(error), R"(GlfwError { error: PlatformError, message: "X11: \"bad\"" })");
    // The variant types print a missing monitor bare but wrap a GLFW error in Glfw(...), so a log
    // line shows which alternative was held.
    EXPECT_EQ(debug_string(CreateWindowError(NoSuchMonitor{})), "NoSuchMonitor");
    EXPECT_EQ(debug_string(SetVidModeError(error)), "Glfw(" + debug_string(error) + ")");
    EXPECT_EQ(debug_string(ObtainMonitorError(GlfwError{GlfwErrorCode::InvalidValue, "x"})),
              R"(Glfw(GlfwError { error: InvalidValue, message: "x" }))");
}

}  // namespace
}  // namespace windowing
