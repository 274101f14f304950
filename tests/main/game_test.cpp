// The game's start-up and main loop in a real window, driven by real key events.
#include "src/main/game.hpp"

#include "tests/main/display_game_context.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace kartovo {
namespace {

// Sends keys through the X server's test extension to the focused window.
void press(const std::string& keys) {
    // The keys go into the shell command unquoted, so "w y" is two keys pressed and released one
    // after the other. A failed command, for example without xdotool, fails the test, but the
    // assertion only returns from this helper and the calling test goes on.
    ASSERT_EQ(std::system(("xdotool mousemove 100 100 key --delay 20 " + keys).c_str()), 0);
}

// Runs passes until `done` holds or about two seconds went by.
template <class Done>
bool run_until(Game& game, Done done) {
    // The condition is tested after each pass, so at least one pass runs even if it held from the
    // start. The bound of 200 passes with 10 ms sleeps keeps a missing key event from hanging the
    // test.
    for (int i = 0; i < 200; ++i) {
        game.pass();
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Callers that want to watch the game for the whole two seconds pass a condition that is
    // always false and ignore this result.
    return false;
}

TEST(DisplayGame, WindowedStartKeysAndQuit) {
    std::ostringstream out;
    std::unique_ptr<Game> game = Game::start(GameSettings{.initial_map = 0, .frame_limit = 0, .no_full_screen = true}, out);
    EXPECT_FALSE(game->window().is_fullscreen());
    EXPECT_EQ(game->window().size(), (windowing::ScreenSize{800, 600}));
    EXPECT_NE(out.str().find("== Keyboard Controls ==\n"), std::string::npos);
    EXPECT_EQ(game->controls().active_players(), std::vector<PlayerId>{PlayerId(0)});
    // The condition holds at once, so exactly one pass runs before the first key is sent.
    ASSERT_TRUE(run_until(*game, [] { return true; }));

    // Player 0 is active before any key. The first key of a keyboard half ties that controller to
    // a player: "w" gives controller 0 the waiting player 0, and "y" gives controller 1 the next
    // one, player 1.
    press("w");
    EXPECT_TRUE(run_until(*game, [&] { return game->controls().player_of(KeyboardController{0}).has_value(); }));
    EXPECT_EQ(game->controls().player_of(KeyboardController{0}), PlayerId(0));
    press("y");
    EXPECT_TRUE(run_until(*game, [&] { return game->controls().player_of(KeyboardController{1}).has_value(); }));
    EXPECT_EQ(game->controls().player_of(KeyboardController{1}), PlayerId(1));

    // The game writes to the stream handed to its start, so the test waits for the text to turn up
    // there. The exact text needs a screen whose list starts with 1280x720.
    press("F10");
    EXPECT_TRUE(run_until(*game, [&] { return out.str().find("1280x720 @ 0Hz\n") != std::string::npos; }));
    EXPECT_NE(out.str().find("Video modes of screen\n1280x720 @ 0Hz\n"), std::string::npos);

    // Each toggle is waited for before the next is sent. The second one must also bring back the
    // size from before full screen, not just leave that mode.
    press("F11");
    EXPECT_TRUE(run_until(*game, [&] { return game->window().is_fullscreen(); }));
    EXPECT_EQ(game->window().window_size(), (windowing::PixelSize{1280, 720}));
    press("F11");
    EXPECT_TRUE(run_until(*game, [&] { return !game->window().is_fullscreen(); }));
    EXPECT_EQ(game->window().size(), (windowing::ScreenSize{800, 600}));

    // R during a race neither restarts nor joins anyone.
    const RaceTrack track_before = game->world().get_track();
    // That nothing happens cannot be waited for, so the loop runs its full two seconds before the
    // track is compared with the copy taken above.
    press("r BackSpace");
    run_until(*game, [] { return false; });
    EXPECT_EQ(game->world().get_track(), track_before);
    EXPECT_EQ(game->controls().active_players(), (std::vector<PlayerId>{PlayerId(0), PlayerId(1)}));

    press("Escape");
    EXPECT_TRUE(run_until(*game, [&] { return game->should_close(); }));
}

// Runs `n` passes about 10 ms apart.
void run_passes(Game& game, int n) {
    // Unlike run_until this has no early end. It gives a key event time to arrive and act where
    // the test expects that it does not.
    for (int i = 0; i < n; ++i) {
        game.pass();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Takes a whole xdotool command, so a key can go down in one call and up in another with passes in
// between. It does not move the pointer by itself, as press does.
void send(const std::string& command) { ASSERT_EQ(std::system(("xdotool " + command).c_str()), 0); }

// For the keys that act on release, each step holds the key for 20 passes, checks that nothing
// happened, then lets go and waits for the effect. Escape is checked the other way round.
TEST(DisplayGame, GeneralKeysActOnReleaseAndEscapeOnPress) {
    std::ostringstream out;
    std::unique_ptr<Game> game = Game::start(GameSettings{.initial_map = 0, .frame_limit = 0, .no_full_screen = true}, out);
    run_passes(*game, 5);
    send("mousemove 100 100");

    send("keydown F10");
    run_passes(*game, 20);
    EXPECT_EQ(out.str().find("Video modes of "), std::string::npos) << "F10 acted while held";
    send("keyup F10");
    EXPECT_TRUE(run_until(*game, [&] { return out.str().find("Video modes of ") != std::string::npos; }));

    send("keydown F11");
    run_passes(*game, 20);
    EXPECT_FALSE(game->window().is_fullscreen()) << "F11 acted while held";
    send("keyup F11");
    EXPECT_TRUE(run_until(*game, [&] { return game->window().is_fullscreen(); }));
    press("F11");
    EXPECT_TRUE(run_until(*game, [&] { return !game->window().is_fullscreen(); }));

    send("keydown F12");
    run_passes(*game, 20);
    EXPECT_FALSE(game->should_close()) << "F12 quit while held";
    send("keyup F12");
    EXPECT_TRUE(run_until(*game, [&] { return game->should_close(); }));

    // F12 has left the close flag set. Without clearing it the Escape check below would hold at
    // once and prove nothing.
    game->window().set_should_close(false);
    send("keydown Escape");
    // The wait ends before any keyup is sent, so only the press can have set the flag.
    EXPECT_TRUE(run_until(*game, [&] { return game->should_close(); })) << "Escape waited for its release";
    // A key pressed by xdotool stays down in the X server until it is released, so it must be let
    // go before the next test sends keys.
    send("keyup Escape");
    run_passes(*game, 2);
}

TEST(DisplayGame, RestartKeysStartANewRaceOnlyOnceTheRaceIsOver) {
    std::ostringstream out;
    std::unique_ptr<Game> game = Game::start(GameSettings{.initial_map = 0, .frame_limit = 0, .no_full_screen = true}, out);
    run_passes(*game, 5);
    // Both controllers join while the race runs. That makes two active players, but the running
    // race is not changed: its player count stays at one until a restart.
    press("w y");
    ASSERT_TRUE(run_until(*game, [&] { return game->controls().active_players().size() == 2; }));
    EXPECT_EQ(game->world().player_num(), 1) << "the first race started with player 0 alone";

    // Both restart keys go through the same round: end the race, hold the key, release it. The
    // second round starts from the race that the first one restarted.
    for (const std::string key : {"r", "BackSpace"}) {
        // Writing the winning lap count straight into the vehicle ends the race without driving
        // it. The game notices in one of the following passes.
        game->world().player(PlayerId(1)).vehicle.laps = laps_to_win;
        ASSERT_TRUE(run_until(*game, [&] { return game->world().is_game_over().has_ended(); })) << key;
        EXPECT_EQ(game->world().is_game_over().winner, PlayerId(1)) << key;

        send("keydown " + key);
        run_passes(*game, 20);
        // After 20 passes with the key down the old race must still be the ended one, so the
        // restart seen below comes from the release.
        EXPECT_TRUE(game->world().is_game_over().has_ended()) << key << " restarted while held";
        send("keyup " + key);
        EXPECT_TRUE(run_until(*game, [&] { return !game->world().is_game_over().has_ended(); })) << key;
        // The new race has every active player on the start line, none with a lap.
        EXPECT_EQ(game->world().player_num(), 2) << key;
        // This count was set to laps_to_win above, so a zero shows that the vehicle was made anew.
        EXPECT_EQ(game->world().player(PlayerId(1)).vehicle.laps, 0u) << key;
        EXPECT_EQ(game->controls().active_players(), (std::vector<PlayerId>{PlayerId(0), PlayerId(1)})) << key;
    }
    EXPECT_NE(out.str().find("Player #1 has won the game!"), std::string::npos);
}

TEST(DisplayGame, EngineCommandsActOnReleaseAndPrintTheirNotices) {
    std::ostringstream out;
    std::unique_ptr<Game> game = Game::start(GameSettings{.initial_map = 0, .frame_limit = 0, .no_full_screen = true}, out);
    // Each choice of a GPU prints one list, so the count tells how often a device was chosen. It
    // is taken afresh at each call because the output keeps growing.
    const auto gpu_lists = [&] { return test::count(out.str(), "Available GPUs:\n"); };
    run_passes(*game, 5);
    // The first frame chose the GPU.
    EXPECT_EQ(gpu_lists(), 1u);
    send("mousemove 100 100");
    send("keydown F5");
    run_passes(*game, 10);
    EXPECT_EQ(out.str().find("Invalidating GPU!"), std::string::npos) << "F5 acted while held";
    EXPECT_EQ(gpu_lists(), 1u);
    send("keyup F5");
    // The notice and the rebuild are waited for one after the other, since the rebuild belongs to
    // a later frame than the command.
    EXPECT_TRUE(run_until(*game, [&] { return out.str().find("Invalidating GPU!\n") != std::string::npos; }));
    // The next frame builds a new GPU, choosing again.
    EXPECT_TRUE(run_until(*game, [&] { return gpu_lists() == 2; }));
    press("F6");
    EXPECT_TRUE(run_until(*game, [&] { return out.str().find("Invalidating Swapchain!\n") != std::string::npos; }));
    // A new swapchain on the same GPU.
    run_passes(*game, 5);
    // The count must still be two after five more passes: a third list would mean that the
    // swapchain command had replaced the device as well.
    EXPECT_EQ(gpu_lists(), 2u);
}

TEST(DisplayGame, FullScreenStartOnTheWindowsMonitor) {
    std::ostringstream out;
    std::unique_ptr<Game> game = Game::start(GameSettings{.initial_map = 3, .frame_limit = std::nullopt, .no_full_screen = false}, out);
    EXPECT_TRUE(game->window().is_fullscreen());
    EXPECT_EQ(game->window().window_size(), (windowing::PixelSize{1280, 720}));
    // Leaving full-screen returns to the 800 × 600 window it started as.
    game->window().set_windowed();
    // The window system may apply the new size only after the call has returned, so the size is
    // polled over several passes.
    EXPECT_TRUE(run_until(*game, [&] { return game->window().size() == windowing::ScreenSize{800, 600}; }));
}

TEST(DisplayGame, AMeasuredRunLogsEachFramesScalePresentationCpuTimeAndLateWake) {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("game_frame_log_" + std::to_string(::getpid()) + ".txt");
    // The variable must be set before the game starts, and is removed right after. The running
    // game keeps its log, while games started later in this process get none.
    ASSERT_EQ(::setenv(FrameLog::environment_variable, path.c_str(), 1), 0);
    {
        // The inner scope destroys the game before the file is read, so that lines still held in a
        // buffer are written out first.
        std::ostringstream out;
        std::unique_ptr<Game> game =
            Game::start(GameSettings{.initial_map = 0, .frame_limit = 60, .no_full_screen = true}, out);
        ::unsetenv(FrameLog::environment_variable);
        // No sleep here: at a limit of 60 a frame has about 16.7 ms, and the waits to be measured
        // are the game's own.
        for (int i = 0; i < 20; ++i) {
            game->pass();
        }
    }
    std::ifstream in(path);
    std::vector<std::int64_t> fields;
    // The lines are read as one flat list of numbers. 20 lines of 9 fields make 180; a missing
    // field or a word in place of a number changes that count.
    for (std::int64_t value = 0; in >> value;) {
        fields.push_back(value);
    }
    std::filesystem::remove(path);
    // frame time_ns allocations views events scale work_ns present_cpu_ns wake_late_ns
    constexpr std::size_t per_line = 9;
    ASSERT_EQ(fields.size(), 20 * per_line);
    int waited = 0;
    for (std::size_t line = 0; line < 20; ++line) {
        const std::int64_t* frame = &fields[line * per_line];
        EXPECT_EQ(frame[0], static_cast<std::int64_t>(line));
        EXPECT_GE(frame[7], 0) << "frame " << line << ": every frame was presented and measured";
        EXPECT_LE(frame[7], frame[6]) << "frame " << line << ": the presentation is part of the frame";
        if (line == 0) {
            EXPECT_EQ(frame[8], -1) << "no wait comes before the first frame";
            continue;
        }
        // A frame that overran its slot has no wait after it; one that waited
        // was woken at most the time between the two frames late.
        EXPECT_GE(frame[8], -1) << "frame " << line;
        EXPECT_LE(frame[8], frame[1] - fields[(line - 1) * per_line + 1]) << "frame " << line;
        // A late wake of 0 still counts as a wait, one that ended on time; -1 means there was
        // none.
        waited += frame[8] >= 0 ? 1 : 0;
    }
    EXPECT_GT(waited, 0) << "a small window's frames end within the period and wait";

    // The scale each frame was drawn at: the first picture at full scale, then
    // the software rasteriser's warm-up (frames at the first step down, one at
    // the floor), then full scale again.
    std::vector<std::int64_t> scales;
    for (std::size_t line = 0; line < 20; ++line) {
        scales.push_back(fields[line * per_line + 5]);
    }
    EXPECT_EQ(scales[0], 1000);
    EXPECT_EQ(scales[1], 900);
    // Finds the first frame at 500. A run such as 1000, 900, 900, 500, 1000, 1000 passes, however
    // many frames stay at 900; a second 500 fails the last check.
    const auto floor = std::find(scales.begin(), scales.end(), 500);
    ASSERT_NE(floor, scales.end());
    EXPECT_TRUE(std::all_of(scales.begin() + 1, floor, [](std::int64_t s) { return s == 900; }));
    EXPECT_TRUE(std::all_of(floor + 1, scales.end(), [](std::int64_t s) { return s == 1000; }));
}

TEST(DisplayGame, MinimisedWindowKeepsTheLoopRunning) {
    std::ostringstream out;
    std::unique_ptr<Game> game = Game::start(GameSettings{.initial_map = 1, .frame_limit = 0, .no_full_screen = true}, out);
    // About two seconds of passes run while the window is minimised, and none of them may hang or
    // ask to close.
    glfwIconifyWindow(game->window().glfw_window());
    run_until(*game, [] { return false; });
    EXPECT_FALSE(game->should_close());
    glfwRestoreWindow(game->window().glfw_window());
    // The close flag is set by the program this time, and a pass made after it must leave it set.
    game->window().set_should_close(true);
    game->pass();
    EXPECT_TRUE(game->should_close());
}

TEST(DisplayGameDeathTest, RefusedFrameRateLineStops) {
    // In this style the child process starts the test program afresh instead of going on from a
    // fork of this one, which matters once libraries have started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in the child. It must end with status 101, and its error output must
    // begin with the given text.
    EXPECT_EXIT(
        {
            std::ostream refusing(nullptr);  // every write fails
            std::unique_ptr<Game> game =
                Game::start(GameSettings{.initial_map = 0, .frame_limit = 0, .no_full_screen = true}, refusing);
            game->run();
        },
        testing::ExitedWithCode(101), "^called `Result::unwrap\\(\\)` on an `Err` value: Os \\{ code: ");
}

TEST(GameStartDeathTest, FailedStartUpStopsWithTheErrorsDebugForm) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Map 4 is refused at the start. The second statement removes the display variables in its own
    // child process only, so later tests still find the display.
    EXPECT_EXIT(Game::start(GameSettings{.initial_map = 4, .frame_limit = 0, .no_full_screen = true}), testing::ExitedWithCode(101),
                "^called `Result::unwrap\\(\\)` on an `Err` value: ");
    // No display: the window system cannot start.
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            Game::start(GameSettings{.initial_map = 0, .frame_limit = 0, .no_full_screen = true});
        },
        testing::ExitedWithCode(101), "^called `Result::unwrap\\(\\)` on an `Err` value: GlfwError \\{ error: ");
}

}  // namespace
}  // namespace kartovo
