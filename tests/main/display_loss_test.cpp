// The real game losing its X display while it plays: the server goes away, or
// the server closes the game's connection. Each case runs on an X server of
// its own, so taking it away disturbs no other test.
#include "tests/main/run_program.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using kartovo::testing::ProgramRun;
using kartovo::testing::ProgramSetup;
using kartovo::testing::run_program;
using kartovo::testing::start_program;
using kartovo::testing::StartedProgram;

void check(int error, const char* what) {
    if (error != 0) {
        throw std::runtime_error(std::string(what) + ": " + std::strerror(error));
    }
}

// An Xvfb server that picks a free display number; constructed once it
// accepts clients, stopped when it goes.
class PrivateXServer {
public:
    PrivateXServer() {
        int ready[2] = {-1, -1};
        if (::pipe2(ready, O_CLOEXEC) != 0) {
            check(errno, "pipe2");
        }
        posix_spawn_file_actions_t actions;
        check(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
        check(posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0), "addopen stdin");
        check(posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0), "addopen stdout");
        check(posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0), "addopen stderr");
        check(posix_spawn_file_actions_adddup2(&actions, ready[1], 3), "adddup2 displayfd");
        // Xvfb writes the display number to descriptor 3 once it accepts clients.
        std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x720x24", "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ready[1]);
        if (spawned != 0) {
            ::close(ready[0]);
            check(spawned, "posix_spawnp Xvfb");
        }
        std::string number;
        char c = 0;
        while (::read(ready[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        ::close(ready[0]);
        if (number.empty()) {
            stop();
            throw std::runtime_error("Xvfb did not report a display");
        }
        display_ = ":" + number;
    }

    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;
    ~PrivateXServer() { stop(); }

    const std::string& display() const { return display_; }

    // Ends the server and waits until it is gone.
    void stop() {
        if (pid_ <= 0) {
            return;
        }
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::string display_;
};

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
