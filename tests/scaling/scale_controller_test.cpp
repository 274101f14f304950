#include "src/scaling/scale_controller.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace kartovo {
namespace {

using std::chrono::nanoseconds;

// The frame limit's default period: 60 frames a second.
constexpr nanoseconds slot_60{16'666'667};

nanoseconds ms(double milliseconds) { return nanoseconds(static_cast<std::int64_t>(milliseconds * 1e6)); }

struct Segment {
    std::size_t frames;
    double ms;
};

// What a run of frames made of the scale.
struct ScaleRun {
    std::vector<float> scales;  // after each frame
    std::vector<std::size_t> changes;  // frame numbers at which the scale changed

    float last() const { return scales.back(); }
    float lowest() const { return *std::min_element(scales.begin(), scales.end()); }
};

// Feeds `frame_time(scale, frame)` for `n` frames.
ScaleRun run(ScaleController& controller, std::size_t n, const std::function<double(float, std::size_t)>& frame_time) {
    ScaleRun result;
    float before = controller.scale();
    for (std::size_t frame = 0; frame < n; ++frame) {
        const float after = controller.observe(ms(frame_time(controller.scale(), frame)));
        result.scales.push_back(after);
        if (after != before) {
            result.changes.push_back(frame);
        }
        before = after;
    }
    return result;
}

ScaleRun run_segments(ScaleController& controller, const std::vector<Segment>& segments) {
    std::vector<double> times;
    for (const Segment& segment : segments) {
        times.insert(times.end(), segment.frames, segment.ms);
    }
    return run(controller, times.size(), [&](float, std::size_t frame) { return times[frame]; });
}

// Between two changes there is at least a window of frames at the new scale.
void expect_no_swing(const ScaleRun& run, std::size_t min_gap) {
    for (std::size_t k = 1; k < run.changes.size(); ++k) {
        EXPECT_GE(run.changes[k] - run.changes[k - 1], min_gap)
            << "changes at frames " << run.changes[k - 1] << " and " << run.changes[k];
    }
}

struct HistoryCase {
    std::string name;
    std::vector<Segment> history;
    float expected;
};

TEST(ScaleControllerTest, FrameTimeHistoriesGiveTheseScales) {
    const std::vector<HistoryCase> cases = {
        {"room to spare at full scale stays there", {{600, 8.0}}, 1.0f},
        {"frames just within the slot stay", {{600, 16.0}}, 1.0f},
        {"every frame missing steps down once per window", {{30, 25.0}}, 0.9f},
        {"two windows of misses, two steps", {{30, 25.0}, {30, 20.0}}, 0.8f},
        // 25 ms at full scale and at 0.9: 4.75 ms of it the up-scale's, the rest
        // fits the room of a step up (14.2 ms) at 0.61 of the size.
        {"a step whose frames miss and are no faster than at full scale goes to where they would fit",
         {{60, 25.0}},
         0.6f},
        {"or to the floor if none would", {{30, 25.0}, {30, 40.0}}, 0.5f},
        {"a step up undone goes back where it came from, however slow",
         {{30, 25.0}, {30, 20.0}, {91, 6.0}, {30, 25.0}},
         0.8f},
        {"a fifth of a window missing is a step", {{24, 10.0}, {6, 25.0}}, 0.9f},
        {"fewer misses than that are the machine's, not the scale's", {{25, 10.0}, {5, 25.0}, {570, 10.0}}, 1.0f},
        {"one long frame a second (a join, a stolen slice) is no step", {{600, 10.0}, {1, 60.0}, {59, 10.0}}, 1.0f},
        {"misses that no scale changes: down to the floor and back, scaling does not pay", {{3000, 40.0}}, 1.0f},
        {"room again after a step down climbs back after the wait", {{30, 25.0}, {91, 6.0}}, 1.0f},
        {"room again, but not yet for the wait", {{30, 25.0}, {89, 6.0}}, 0.9f},
        {"a time that would not fit one step up stays", {{30, 25.0}, {590, 13.0}}, 0.9f},
        {"until a try after ten seconds with room", {{30, 25.0}, {600, 13.0}}, 1.0f},
        {"no try without room", {{30, 25.0}, {1200, 15.0}}, 0.9f},
    };
    for (const HistoryCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScaleController controller = ScaleController::automatic(slot_60);
        const ScaleRun result = run_segments(controller, c.history);
        EXPECT_FLOAT_EQ(result.last(), c.expected);
        EXPECT_GE(result.lowest(), auto_render_scale_floor);
        expect_no_swing(result, 30);
    }
}

// A scene whose cost follows the pixels drawn, plus what does not scale (the
// copy to the display): it settles on the largest scale that fits and stays.
TEST(ScaleControllerTest, ACostThatFollowsThePixelsSettlesAndStays) {
    struct Scene {
        double per_full_frame_ms;
        double fixed_ms;
        float settles_on;
    };
    const std::vector<Scene> scenes = {
        {22.0, 2.0, 0.8f},   // full HD on this machine: 24 ms at full scale
        {14.0, 1.0, 1.0f},   // fits at full scale
        {60.0, 4.0, 0.5f},   // does not fit at the floor either: stays there
        {17.0, 2.0, 0.9f},
    };
    for (const Scene& scene : scenes) {
        SCOPED_TRACE(scene.per_full_frame_ms);
        ScaleController controller = ScaleController::automatic(slot_60);
        const ScaleRun result = run(controller, 3600, [&](float scale, std::size_t frame) {
            // A little noise that does not follow the scale.
            const double noise = (frame % 7) * 0.1;
            return scene.per_full_frame_ms * scale * scale + scene.fixed_ms + noise;
        });
        EXPECT_FLOAT_EQ(result.last(), scene.settles_on);
        // Straight down to it and no change after.
        EXPECT_LE(result.changes.size(), 5u);
        if (!result.changes.empty()) {
            EXPECT_LT(result.changes.back(), 300u);
        }
        expect_no_swing(result, 30);
    }
}

// From the floor, where the scene's cost had put it, room again climbs one step
// per wait.
TEST(ScaleControllerTest, RoomAgainClimbsFromTheFloorOneStepPerWait) {
    ScaleController controller = ScaleController::automatic(slot_60);
    const ScaleRun result = run(controller, 300 + 5 * 91, [](float scale, std::size_t frame) {
        return frame < 300 ? 60.0 * scale * scale + 4.0 : 2.0;
    });
    EXPECT_FLOAT_EQ(result.scales[299], auto_render_scale_floor);
    EXPECT_FLOAT_EQ(result.last(), 1.0f);
    ASSERT_EQ(result.changes.size(), 10u);
    for (std::size_t k = 6; k < result.changes.size(); ++k) {
        EXPECT_EQ(result.changes[k] - result.changes[k - 1], 90u);
    }
}

// The up-scale's own cost is large (1920 x 1080 with one view): a step up
// grows the whole frame time with the pixels in the prediction, up-scale
// included, and so looks dearer than it is. A load that has gone (another
// program, a heavy moment) left the scale at the floor: the frames there have
// room, and steps up are tried, a wait apart, as far as they hold. A step that
// is undone makes the next try wait twice as long. Where the load found the
// scales between no faster than full scale (their linear up-scale dearer than
// the floor's), a try skips them and goes to full scale.
TEST(ScaleControllerTest, RoomThatThePredictionDoesNotSeeIsTried) {
    constexpr std::size_t load_gone = 400;
    const auto scene = [](float scale) { return scale == 1.0f ? 14.0 : 9.0 + 12.0 * scale * scale; };
    // Every step down faster than the one before, all of them missing.
    const auto heavy = [](float scale) { return 18.0 + 40.0 * scale * scale; };
    // Twice the scene's cost: 0.9 is slower than full scale.
    const auto heavy_between = [&](float scale) { return 2.0 * scene(scale); };
    const auto misses_above_floor = [](float scale) { return scale > 0.55f ? 20.0 : 12.0; };
    struct Case {
        std::string name;
        std::function<double(float)> load;
        std::function<double(float)> after_load;
        // The scales stepped to after the load has gone, in order.
        std::vector<float> climb;
        // Each wait, in frames, between a scale reached (the floor first) and
        // the next step.
        std::vector<std::size_t> waits;
    };
    const std::vector<Case> cases = {
        // 12 ms at the floor, 13.3 at 0.6 and 14.9 at 0.7: within the slot, but
        // no longer within the room left for a try.
        {"steps that fit hold", heavy, scene, {0.6f, 0.7f}, {600, 600}},
        // 0.6 misses every frame: each try steps back down a window later.
        {"a step that misses is undone, and waits twice as long each time",
         heavy,
         misses_above_floor,
         {0.6f, 0.5f, 0.6f, 0.5f, 0.6f, 0.5f, 0.6f, 0.5f},
         {600, 30, 1200, 30, 2400, 30, 4800, 30}},
        // Full scale (14 ms) fits where 0.7 (14.9 ms) was the last step that
        // held above.
        {"past scales between that paid nothing, a try to full scale that holds",
         heavy_between,
         scene,
         {1.0f},
         {600}},
        // Full scale is taken to cost 20 ms again while the floor takes what it
        // did before the try: not tried again.
        {"past scales between that paid nothing, a try to full scale that misses",
         heavy_between,
         misses_above_floor,
         {1.0f, 0.5f},
         {600, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScaleController controller = ScaleController::automatic(slot_60);
        const ScaleRun result = run(controller, load_gone + 10'000, [&](float scale, std::size_t frame) {
            return frame < load_gone ? c.load(scale) : c.after_load(scale);
        });
        expect_no_swing(result, 30);
        ASSERT_FLOAT_EQ(result.scales[load_gone - 1], auto_render_scale_floor);
        std::vector<float> climb;
        std::vector<std::size_t> waits;
        std::size_t reached = 0;
        for (const std::size_t frame : result.changes) {
            if (frame >= load_gone) {
                climb.push_back(result.scales[frame]);
                waits.push_back(frame - reached);
            }
            reached = frame;
        }
        EXPECT_EQ(climb, c.climb);
        EXPECT_EQ(waits, c.waits);
    }
}

// A try straight to full scale that missed is made again once the floor has
// become faster by enough for full scale to fit, taken to change with it: here
// the floor goes from 12 to 9.9 ms, too slow still for the prediction of a step
// to 0.6 (14.3 ms against the room of 14.2), fast enough for full scale's 17 ms
// to become 14.0.
TEST(ScaleControllerTest, ATryToFullScaleThatMissedIsMadeAgainOnceTheFloorIsFastEnough) {
    constexpr std::size_t load_gone = 400;
    constexpr std::size_t lighter = 4000;
    const auto scene = [](float scale) { return scale == 1.0f ? 14.0 : 9.0 + 12.0 * scale * scale; };
    const auto frame_time = [&](float scale, std::size_t frame) {
        if (frame < load_gone) {
            return 2.0 * scene(scale);
        }
        const double floor = frame < lighter ? 12.0 : 9.9;
        const double full = frame < lighter ? 17.0 : 13.0;
        return scale == 1.0f ? full : scale > 0.55f ? 20.0 : floor;
    };
    ScaleController controller = ScaleController::automatic(slot_60);
    const ScaleRun result = run(controller, 8000, frame_time);
    expect_no_swing(result, 30);
    std::vector<float> climb;
    std::vector<std::size_t> at;
    for (const std::size_t frame : result.changes) {
        if (frame >= load_gone) {
            climb.push_back(result.scales[frame]);
            at.push_back(frame);
        }
    }
    ASSERT_EQ(climb, (std::vector<float>{1.0f, 0.5f, 1.0f}));
    // Not before the floor is faster, and then within a window of its frames.
    EXPECT_GT(at[2], lighter);
    EXPECT_LE(at[2], lighter + 90);
}

// Once the scales between were found to pay nothing, a later burst of misses at
// full scale goes straight to the floor, where a step at a time would first
// spend a window at 0.9, dearer than full scale.
TEST(ScaleControllerTest, AfterTheScalesBetweenPaidNothingAStepDownGoesToTheFloor) {
    ScaleController controller = ScaleController::automatic(slot_60);
    // Full HD with one view: 15 ms straight, the linear up-scale of a scale
    // between some 14 ms, the floor's nearest one less. Two loads, each of a
    // second, double every cost: at the start and at frame 1500.
    const auto cost = [](float scale) {
        return scale == 1.0f ? 15.0 : scale == auto_render_scale_floor ? 11.0 : 14.0 + 15.0 * scale * scale;
    };
    const auto loaded = [](std::size_t frame) { return frame < 60 || (frame >= 1500 && frame < 1560); };
    const ScaleRun result =
        run(controller, 2400, [&](float scale, std::size_t frame) { return (loaded(frame) ? 2.0 : 1.0) * cost(scale); });
    expect_no_swing(result, 30);
    // The first load: a window at 0.9, then the floor; a try to full scale holds.
    ASSERT_GE(result.changes.size(), 4u);
    EXPECT_FLOAT_EQ(result.scales[result.changes[0]], 0.9f);
    EXPECT_FLOAT_EQ(result.scales[result.changes[1]], auto_render_scale_floor);
    EXPECT_FLOAT_EQ(result.scales[result.changes[2]], 1.0f);
    // The second: straight to the floor.
    EXPECT_GE(result.changes[3], 1500u);
    EXPECT_FLOAT_EQ(result.scales[result.changes[3]], auto_render_scale_floor);
}

// Where drawing scaled costs about what it saves (the up-scale of every pixel of
// a large window on a slow GPU), the frames miss at every scale: the controller
// goes back to full scale and its sharper picture, and tries again less and less
// often, in case the load changed.
TEST(ScaleControllerTest, ScalingThatDoesNotPayGoesBackToFullScaleAndWaitsLongerEachTime) {
    struct Case {
        std::string name;
        std::function<double(float)> cost;
    };
    const std::vector<Case> cases = {
        // Full HD, four views, the software rasteriser: 25 ms drawn straight, the
        // up-scale alone some 10 ms.
        {"as slow scaled", [](float scale) { return scale == 1.0f ? 25.0 : 15.0 + 40.0 * scale * scale; }},
        {"slower scaled", [](float scale) { return scale == 1.0f ? 20.0 : 18.0 + 10.0 * scale * scale; }},
        {"a little faster scaled, not enough",
         [](float scale) { return scale == 1.0f ? 20.0 : 14.0 + 24.0 * scale * scale; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScaleController controller = ScaleController::automatic(slot_60);
        const std::size_t frames = 10 * 60 * 60;
        const ScaleRun result = run(controller, frames, [&](float scale, std::size_t) { return c.cost(scale); });
        expect_no_swing(result, 30);
        EXPECT_GE(result.lowest(), auto_render_scale_floor);
        // Each try ends with two windows at the floor, then back to full.
        std::vector<std::size_t> returns;
        for (std::size_t k = 1; k < result.changes.size(); ++k) {
            const std::size_t frame = result.changes[k];
            if (result.scales[frame] == 1.0f) {
                EXPECT_FLOAT_EQ(result.scales[frame - 1], auto_render_scale_floor);
                EXPECT_EQ(frame - result.changes[k - 1], 60u);
                returns.push_back(frame);
            }
        }
        ASSERT_GE(returns.size(), 4u);
        // The first try: a window at full scale, one at 0.9 that misses and is
        // no faster, then straight to the floor and two windows there (the
        // frames count from 0).
        EXPECT_EQ(returns[0], 2 * 30 + 2 * 30 - 1);
        for (std::size_t k = 1; k < returns.size(); ++k) {
            // The hold; the frame after it steps down (the hold filled a window
            // at full scale), straight to the floor; two windows there.
            const std::size_t hold = std::min<std::size_t>(600u << (k - 1), 7200);
            EXPECT_EQ(returns[k] - returns[k - 1], hold + 1 + 2 * 30) << "return " << k;
            EXPECT_FLOAT_EQ(result.scales[returns[k] - 2 * 30], auto_render_scale_floor) << "return " << k;
        }
        std::size_t scaled = 0;
        for (float scale : result.scales) {
            scaled += scale < 1.0f ? 1 : 0;
        }
        EXPECT_LT(scaled, frames / 10);
    }
}

// The scene grows heavier after scaling was found to pay nothing (the up-scale
// cost what the floor saved): the next try goes straight to the floor, which
// pays now, and it stays there.
TEST(ScaleControllerTest, AfterScalingPaidNothingTheNextTryJudgesTheFloorAtOnce) {
    ScaleController controller = ScaleController::automatic(slot_60);
    const std::size_t heavier_from = 600;
    const ScaleRun result = run(controller, 2400, [&](float scale, std::size_t frame) {
        // The up-scale costs 14 ms; the views' fragments 18 ms at full scale, then 40.
        const double fragments = frame < heavier_from ? 18.0 : 40.0;
        return scale == 1.0f ? 2.0 + fragments : 2.0 + 14.0 + fragments * scale * scale;
    });
    expect_no_swing(result, 30);
    // The first try: 0.9 no faster than full scale (30.6 ms against 20), on to
    // the floor, and back (20.5 ms there).
    ASSERT_EQ(result.changes.size(), 4u);
    EXPECT_FLOAT_EQ(result.scales[result.changes[1]], auto_render_scale_floor);
    EXPECT_FLOAT_EQ(result.scales[result.changes[2]], 1.0f);
    // The hold over, straight to the floor (26 ms against 42), and kept there.
    EXPECT_GT(result.changes[3], heavier_from);
    EXPECT_FLOAT_EQ(result.scales[result.changes[3]], auto_render_scale_floor);
    EXPECT_FLOAT_EQ(result.last(), auto_render_scale_floor);
}

// A step's own cost (new images, touched the first time) slows the frames
// right after it; the floor is judged on the window after those, and kept where
// it pays once settled.
TEST(ScaleControllerTest, TheFloorIsJudgedOnceTheStepHasSettled) {
    ScaleController controller = ScaleController::automatic(slot_60);
    std::size_t last_change = 0;
    float last_scale = controller.scale();
    const ScaleRun result = run(controller, 3600, [&](float scale, std::size_t frame) {
        if (scale != last_scale) {
            last_scale = scale;
            last_change = frame;
        }
        const bool settling = frame - last_change < 30;
        // Four views at full HD: 22 ms straight, 19 ms at the floor once settled.
        return scale == 1.0f ? 22.0 : (settling ? 28.0 : 16.0 + 12.0 * scale * scale);
    });
    // To 0.9, no faster than straight, on to the floor, and kept there.
    EXPECT_FLOAT_EQ(result.last(), auto_render_scale_floor);
    EXPECT_EQ(result.changes.size(), 2u);
}

// A cost with a cliff between two steps: the step up looks affordable from
// below and is not. The controller tries it, steps back down, and waits longer
// each time, so the misses stay rare instead of coming every few seconds.
TEST(ScaleControllerTest, AStepUpThatIsUndoneWaitsLongerEachTime) {
    ScaleController controller = ScaleController::automatic(slot_60);
    const ScaleRun result = run(controller, 60 * 60, [](float scale, std::size_t) {
        // Full scale and 0.9 miss (0.9 less), 0.8 has room.
        return scale == 1.0f ? 30.0 : (scale > 0.85f ? 24.0 : 10.0);
    });
    expect_no_swing(result, 30);
    std::size_t frames_missing = 0;
    for (std::size_t frame = 300; frame < result.scales.size(); ++frame) {
        frames_missing += result.scales[frame] > 0.85f ? 1 : 0;
    }
    // Each try costs a window of misses; the waits between tries grow to 12 s.
    EXPECT_LT(frames_missing, result.scales.size() / 20);
    const std::vector<std::size_t>& changes = result.changes;
    ASSERT_GE(changes.size(), 6u);
    const std::size_t first_wait = changes[3] - changes[2];
    const std::size_t later_wait = changes[changes.size() - 1] - changes[changes.size() - 3];
    EXPECT_GT(later_wait, 2 * first_wait);
}

// A restart (a rebuilt picture) forgets the frames before it and leaves the
// settling ones after it unjudged; then judging goes on.
TEST(ScaleControllerTest, ARestartForgetsTheWindowAndLeavesTheSettlingFramesUnjudged) {
    struct Case {
        std::string name;
        std::vector<Segment> before;
        std::vector<Segment> after;
        float expected;
    };
    const std::vector<Case> cases = {
        {"misses of the picture before are not the new one's", {{29, 25.0}}, {{15, 100.0}, {600, 10.0}}, 1.0f},
        {"the settling frames pay for the rebuild", {{600, 10.0}}, {{15, 60.0}, {585, 10.0}}, 1.0f},
        {"misses after them are judged", {{600, 10.0}}, {{15, 60.0}, {24, 10.0}, {6, 25.0}}, 0.9f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScaleController controller = ScaleController::automatic(slot_60);
        run_segments(controller, c.before);
        controller.restart();
        EXPECT_FLOAT_EQ(run_segments(controller, c.after).last(), c.expected);
    }
}

// A join changes the load: full scale's time of the views before says nothing
// of the new ones. Both loads draw scaled with a linear up-scale at the scales
// between that costs more than it saves.
TEST(ScaleControllerTest, ALoadChangeForgetsFullScalesTimeAndItsHold) {
    // One view: full scale 13 ms with a burst of misses, 0.9 25 ms, the floor
    // 11 ms. Four views: full scale 20 ms, the floor 13.
    const std::vector<Segment> one_view_to_the_floor = {{24, 13.0}, {6, 30.0}, {30, 25.0}, {20, 11.0}};
    const auto four_views = [](float scale, std::size_t) { return scale == 1.0f ? 20.0 : 13.0; };
    struct Case {
        std::string name;
        bool load_changed;
        float expected;
    };
    const std::vector<Case> cases = {
        // Judged against the one view's 13 ms, the floor's 13 ms would pay
        // nothing, and four views would go back to full scale's 20 ms.
        {"a join at the floor stays there", true, auto_render_scale_floor},
        // A restart alone (a new recording of the same views) keeps full
        // scale's time: the floor is judged against it, and goes back.
        {"a restart alone judges the floor as before", false, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScaleController controller = ScaleController::automatic(slot_60);
        ASSERT_FLOAT_EQ(run_segments(controller, one_view_to_the_floor).last(), auto_render_scale_floor);
        if (c.load_changed) {
            controller.load_changed();
        } else {
            controller.restart();
        }
        EXPECT_FLOAT_EQ(run(controller, 600, four_views).last(), c.expected);
    }

    // Held at full scale where the floor paid nothing for one view, a join of
    // views that miss there steps down within a window instead of missing for
    // the hold.
    ScaleController controller = ScaleController::automatic(slot_60);
    const ScaleRun one_view =
        run(controller, 200, [](float scale, std::size_t) { return scale == 1.0f ? 20.0 : 19.5; });
    ASSERT_FLOAT_EQ(one_view.last(), 1.0f) << "back at full scale for the hold";
    controller.load_changed();
    const ScaleRun joined = run(controller, 200, [](float scale, std::size_t) { return scale == 1.0f ? 30.0 : 13.0; });
    ASSERT_FALSE(joined.changes.empty());
    EXPECT_LE(joined.changes.front(), 15u + 30u) << "the settling frames, then one window";
    EXPECT_FLOAT_EQ(joined.last(), auto_render_scale_floor);
}

// The game's warm-up draws at it to make the scaled images the first step uses.
TEST(ScaleControllerTest, TheFirstStepDownIsExactlyTheFirstScaleBelowFull) {
    ScaleController controller = ScaleController::automatic(slot_60);
    const ScaleRun result = run_segments(controller, {{30, 25.0}});
    EXPECT_EQ(result.last(), first_render_scale_below_full);
}

TEST(ScaleControllerTest, AFixedScaleIgnoresTheFrameTimes) {
    for (const float scale : {0.25f, 0.6f, 1.0f}) {
        SCOPED_TRACE(scale);
        ScaleController controller = ScaleController::fixed(scale);
        EXPECT_TRUE(controller.is_fixed());
        const ScaleRun result = run_segments(controller, {{600, 40.0}, {600, 1.0}});
        EXPECT_TRUE(result.changes.empty());
        EXPECT_FLOAT_EQ(result.last(), scale);
    }
}

TEST(ScaleControllerTest, WithoutAFrameLimitThereIsNothingToHold) {
    ScaleController controller = ScaleController::automatic(std::nullopt);
    const ScaleRun result = run_segments(controller, {{600, 40.0}});
    EXPECT_FLOAT_EQ(result.last(), 1.0f);
}

TEST(ScaleControllerTest, ASlowerLimitLeavesMoreTime) {
    // 25 ms misses 60 fps but fits 30.
    ScaleController at_30 = ScaleController::automatic(nanoseconds(33'333'333));
    EXPECT_FLOAT_EQ(run_segments(at_30, {{600, 25.0}}).last(), 1.0f);
}

}  // namespace
}  // namespace kartovo
