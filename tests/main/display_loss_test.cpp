// The real game losing its X display while it plays: the server goes away, or
// the server closes the game's connection. Each case runs on an X server of
// its own, so taking it away disturbs no other test.
#include "tests/main/run_program.hpp"
#include "tests/support/x_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using kartovo::testing::PrivateXServer;
using kartovo::testing::ProgramRun;
using kartovo::testing::ProgramSetup;
using kartovo::testing::run_program;
using kartovo::testing::start_program;
using kartovo::testing::StartedProgram;

TEST(DisplayLoss, StopsTheGameWithStatus101SayingTheDisplayWasLost) {
    struct Case {
        const char* how;
        void (*take_away)(PrivateXServer& server, const ProgramSetup& on_server, const std::string& window);
    };
    const Case cases[] = {
        {"the X server goes away",
         [](PrivateXServer& server, const ProgramSetup&, const std::string&) { server.stop(); }},
        {"the X server closes the game's connection",
         [](PrivateXServer&, const ProgramSetup& on_server, const std::string& window) {
             const ProgramRun kill = run_program("/usr/bin/xdotool", {"windowkill", window}, on_server);
             ASSERT_EQ(kill.status, 0) << kill.err;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        PrivateXServer server;
        const ProgramSetup on_server{.set_env = {"DISPLAY=" + server.display()}};
        StartedProgram game = start_program(KARTOVO_EXECUTABLE, {"-w"}, on_server);

        // Once the window shows, the game is in its main loop.
        const ProgramRun search = run_program(
            "/usr/bin/timeout", {"30", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^Kartovo$"},
            on_server);
        ASSERT_EQ(search.status, 0) << search.err;
        const std::string window = search.out.substr(0, search.out.find('\n'));
        // Its first frames build the GPU, where a display that goes away reads
        // as the device's failure. The first frame-rate line, flushed after a
        // second of frames, says that they are done.
        for (int i = 0; i < 300 && game.out_so_far().find("FPS:") == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_NE(game.out_so_far().find("FPS:"), std::string::npos) << "the game drew no frames";

        c.take_away(server, on_server, window);
        const ProgramRun run = game.finish(std::chrono::seconds(30));
        EXPECT_EQ(run.status, 101);
        EXPECT_EQ(run.err, "Lost the X display \"" + server.display() + "\": the connection to its server broke\n");
    }
}

}  // namespace
