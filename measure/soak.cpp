// Plays the game in this process for scripts/measure, for what keys alone cannot
// reach: a race is won by setting a player's laps, everything else comes as real
// X events (xdotool) or real window requests. It prints marks on standard error
// at the moments the script compares,
//
//     mark <name> <CLOCK_MONOTONIC ns> <resident KiB> <heap in use KiB>
//
// and ends like the game does (Escape, exit status 0). The game's own output goes
// to standard output.
//
//     kartovo_soak gpu <pairs>              F5 + F6 pairs, twice
//     kartovo_soak restarts <cycles>        restarts, then join/leave cycles, twice
//     kartovo_soak session <seconds>        everything, round after round
//
// Needs a window manager on the display for minimising (openbox).

#include "src/main/game.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using kartovo::Game;
using kartovo::PlayerId;

// Passes the game's output on to standard output and counts the lines that hold
// each notice. The frame-rate line ends in no line break, so the notice after it
// may share its line.
class WatchedOutput : public std::streambuf {
public:
    WatchedOutput() { line_.reserve(256); }

    int count(std::string_view start) const {
        int n = 0;
        for (const auto& [prefix, k] : counts_) {
            if (prefix == start) {
                n = k;
            }
        }
        return n;
    }

protected:
    int overflow(int c) override {
        if (c == traits_type::eof()) {
            return 0;
        }
        std::cout.put(static_cast<char>(c));
        if (c == '\n') {
            for (auto& [prefix, k] : counts_) {
                if (line_.find(prefix) != std::string::npos) {
                    ++k;
                }
            }
            line_.clear();
        } else if (c == '\r') {
            line_.clear();
        } else if (line_.size() < 200) {
            line_.push_back(static_cast<char>(c));
        }
        return c;
    }
    int sync() override {
        std::cout.flush();
        return 0;
    }

private:
    std::string line_;
    std::vector<std::pair<std::string, int>> counts_{{"Invalidating GPU!", 0},
                                                     {"Invalidating Swapchain!", 0},
                                                     {"Setting polygon mode", 0},
                                                     {"Video modes of", 0}};
};

std::int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

long resident_kib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// What malloc's main arena has handed out and not taken back: unlike the
// resident size, it tells a growing heap from pages kept for reuse. Threads of
// the driver allocate from arenas of their own, which this leaves out.
long heap_in_use_kib() { return static_cast<long>(mallinfo2().uordblks / 1024); }

void mark(const std::string& name) {
    std::cerr << "mark " << name << ' ' << now_ns() << ' ' << resident_kib() << ' ' << heap_in_use_kib() << std::endl;
}

[[noreturn]] void fail(const std::string& what) {
    std::cerr << "kartovo_soak: " << what << std::endl;
    std::exit(2);
}

class Driver {
public:
    Driver(WatchedOutput& watched, std::ostream& out)
        : watched_(watched),
          // A fixed render scale: the automatic one follows the machine's load, and
          // with it whether the scaled images (some 30 objects and megabytes of
          // memory) are alive at a mark, so marks would compare different states.
          // 0.5 keeps the scaled images in every rebuild the rounds make.
          game_(Game::start(kartovo::GameSettings{.initial_map = 0,
                                                  .frame_limit = std::nullopt,
                                                  .no_full_screen = true,
                                                  .render_scale = 0.5f},
                            out)) {
        run_passes(10);
        xdotool({"mousemove", "100", "100"});
        run_passes(5);
    }

    ~Driver() {
        while (!children_.empty()) {
            reap(0);
        }
    }

    Game& game() { return *game_; }

    void run_passes(int n) {
        for (int i = 0; i < n && !game_->should_close(); ++i) {
            game_->pass();
            reap(WNOHANG);
        }
    }

    // Runs passes until `done` holds; more than 20 s is a failure.
    void run_until(const std::string& what, const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                fail("timed out waiting for " + what);
            }
            game_->pass();
            reap(WNOHANG);
        }
    }

    // Sends `keys` as real key events, without holding up the passes.
    void keys(const std::vector<std::string>& names) {
        std::vector<std::string> args{"key", "--delay", "30"};
        args.insert(args.end(), names.begin(), names.end());
        xdotool(args);
    }

    // Presses `key` and runs until the output has one more line starting with
    // `notice`.
    void key_with_notice(const std::string& key, const std::string& notice) {
        const int before = watched_.count(notice);
        keys({key});
        run_until(key, [&] { return watched_.count(notice) > before; });
        run_passes(5);
    }

    std::size_t n_players() { return game_->controls().active_players().size(); }

    void join(const std::vector<std::string>& sets) {
        keys(sets);
        const std::size_t wanted = sets.size();
        run_until("joins", [&] { return n_players() == wanted; });
        run_passes(10);
    }

    void leave() {
        keys({"Delete"});
        run_until("Delete", [&] { return n_players() == 1 && game_->controls().active_players()[0] == PlayerId(0); });
        run_passes(10);
    }

    // Lets the first shown player win, shows the end of the race, and restarts
    // with `key`.
    void win_and_restart(const std::string& key) {
        const PlayerId winner = game_->controls().active_players().front();
        game_->world().player(winner).vehicle.laps = kartovo::laps_to_win;
        run_until("the race's end", [&] { return game_->world().is_game_over().has_ended(); });
        run_passes(20);
        keys({key});
        run_until("restart", [&] { return !game_->world().is_game_over().has_ended(); });
        run_passes(10);
    }

    void toggle_full_screen() {
        const bool before = game_->window().is_fullscreen();
        keys({"F11"});
        run_until("F11", [&] { return game_->window().is_fullscreen() != before; });
        run_passes(10);
    }

    void resize(int width, int height) {
        glfwSetWindowSize(game_->window().glfw_window(), width, height);
        const hla::PixelSize wanted{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
        run_until("resize", [&] { return game_->window().window_size() == wanted; });
        run_passes(5);
    }

    void minimise_and_restore() {
        GLFWwindow* window = game_->window().glfw_window();
        glfwIconifyWindow(window);
        run_until("minimise", [&] { return glfwGetWindowAttrib(window, GLFW_ICONIFIED) == GLFW_TRUE; });
        run_passes(30);
        glfwRestoreWindow(window);
        run_until("restore", [&] { return glfwGetWindowAttrib(window, GLFW_ICONIFIED) == GLFW_FALSE; });
        run_passes(10);
        xdotool({"mousemove", "100", "100"});
    }

    // Quits as a player does and drops the game.
    void quit() {
        keys({"Escape"});
        run_until("Escape", [&] { return game_->should_close(); });
        game_.reset();
    }

private:
    void xdotool(const std::vector<std::string>& args) {
        std::vector<std::string> all{"xdotool"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : all) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0) {
            fail("cannot run xdotool");
        }
        children_.push_back(pid);
    }

    void reap(int options) {
        for (auto it = children_.begin(); it != children_.end();) {
            int status = 0;
            if (waitpid(*it, &status, options) == *it) {
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                    fail("xdotool failed");
                }
                it = children_.erase(it);
            } else {
                ++it;
            }
        }
    }

    WatchedOutput& watched_;
    std::unique_ptr<Game> game_;
    std::vector<pid_t> children_;
};

// The growth that matters is the one that goes on: the first rounds also fill
// what is made once and kept for reuse (malloc's arenas for the driver's
// threads of each new device, caches), so every scenario runs its rounds twice
// and marks the start, the end of the first half ("before") and the end
// ("after").
void twice(const std::function<void()>& rounds) {
    mark("start");
    rounds();
    mark("before");
    rounds();
    mark("after");
}

void gpu_pairs(Driver& d, int pairs) {
    d.key_with_notice("F5", "Invalidating GPU!");
    d.key_with_notice("F6", "Invalidating Swapchain!");
    d.run_passes(30);
    twice([&] {
        for (int i = 0; i < pairs; ++i) {
            d.key_with_notice("F5", "Invalidating GPU!");
            d.key_with_notice("F6", "Invalidating Swapchain!");
        }
        d.run_passes(30);
    });
}

void restarts(Driver& d, int cycles) {
    d.join({"w", "y"});
    d.win_and_restart("r");
    d.leave();
    d.run_passes(30);
    twice([&] {
        for (int i = 0; i < cycles; ++i) {
            d.win_and_restart(i % 2 == 0 ? "r" : "BackSpace");
        }
        for (int i = 0; i < cycles; ++i) {
            d.join({"w", "y", "p", "Up"});
            d.leave();
        }
        d.run_passes(30);
    });
}

// Rounds of everything a player can do, until `seconds` have passed: joins of
// four key sets, wire frame on and off, F5 (20 times in all), F6 (20), F10,
// F11 there and back, resizes (50 in all), minimise and restore, the race's end
// and a restart with the players shown and again alone, Delete.
void session(Driver& d, int seconds) {
    std::mt19937 random(14);
    std::uniform_int_distribution<int> width(320, 1200);
    std::uniform_int_distribution<int> height(240, 700);
    int gpu_changes = 0;
    int swapchains = 0;
    int resizes = 0;
    const std::int64_t end = now_ns() + std::int64_t{seconds} * 1'000'000'000;
    for (int round = 0; round == 0 || now_ns() < end; ++round) {
        d.join({"w", "y", "p", "Up"});
        d.key_with_notice("F9", "Setting polygon mode");
        d.key_with_notice("F9", "Setting polygon mode");
        if (swapchains < 20) {
            d.key_with_notice("F6", "Invalidating Swapchain!");
            ++swapchains;
        }
        if (gpu_changes < 20) {
            d.key_with_notice("F5", "Invalidating GPU!");
            ++gpu_changes;
        }
        d.key_with_notice("F10", "Video modes of");
        d.toggle_full_screen();
        d.toggle_full_screen();
        for (int k = 0; k < 3 && resizes < 50; ++k, ++resizes) {
            d.resize(width(random), height(random));
        }
        d.resize(800, 600);
        d.minimise_and_restore();
        d.win_and_restart("BackSpace");
        d.leave();
        d.win_and_restart("r");
        d.run_passes(60);
        mark("round" + std::to_string(round));
    }
    std::cerr << "session: " << gpu_changes << " GPU changes, " << swapchains << " swapchain rebuilds, " << resizes
              << " resizes" << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: kartovo_soak gpu|restarts|session <count>" << std::endl;
        return 2;
    }
    const std::string scenario = argv[1];
    const int n = std::atoi(argv[2]);
    WatchedOutput watched;
    std::ostream out(&watched);
    {
        Driver driver(watched, out);
        if (scenario == "gpu") {
            gpu_pairs(driver, n);
        } else if (scenario == "restarts") {
            restarts(driver, n);
        } else if (scenario == "session") {
            session(driver, n);
        } else {
            fail("unknown scenario " + scenario);
        }
        driver.quit();
    }
    mark("end");
    return 0;
}
