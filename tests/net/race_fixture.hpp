#pragma once

// A race across machines in one process: a host with its own player 0 and
// machines that join it over ENet on loopback, each with its world, stepped
// in rounds as their games would step them.

#include "src/bots/computer_driver.hpp"
#include "src/net/codec.hpp"
#include "src/net/race_guest.hpp"
#include "src/net/race_host.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kartovo::net::test_support {

// The host's ids for joining machines: the lowest free from 1 up (0 is the
// host's own player), as the host's control manager hands them out.
class TestIds : public PlayerIdSource {
public:
    std::vector<PlayerId> take(std::size_t count) override {
        std::vector<PlayerId> ids;
        for (std::uint16_t n = 1; n < max_players_per_race && ids.size() < count; ++n) {
            if (taken_.insert(PlayerId(n)).second) {
                ids.push_back(PlayerId(n));
            }
        }
        return ids;
    }
    void give_back(std::span<const PlayerId> ids) override {
        for (const PlayerId id : ids) {
            taken_.erase(id);
        }
    }
    const std::set<PlayerId>& taken() const { return taken_; }

private:
    std::set<PlayerId> taken_;
};

// What a machine's players ask for in one round, given that machine's world.
using Script = std::function<PlayerInput(const World& world, PlayerId id)>;

class LoopbackRace {
public:
    // One round's simulated time, as at 60 frames per second.
    static constexpr std::uint64_t step_micros = 16'667;
    // Real time between rounds: above the joined machines' shortest time
    // between two inputs messages, so each round sends its inputs as a game's
    // frame at 60 per second does.
    static constexpr std::chrono::milliseconds round_pause{5};

    struct Guest {
        explicit Guest(RaceGuest g) : guest(std::move(g)) {}
        RaceGuest guest;
        std::optional<World> world;
        // Its one shown player: the id of its hello.
        std::vector<PlayerId> shown;
        std::ostringstream out;
        bool lost = false;
    };

    explicit LoopbackRace(RaceTrack track) : host(RaceHost::open(0).value()) {
        host_world.emplace(World::create(std::move(track), std::vector<PlayerId>{PlayerId(0)}, host_out));
    }

    // `connect` runs while the host keeps handling what arrives, as a running
    // host does while a machine connects to it.
    template <class F>
    auto while_hosting(F connect) {
        std::atomic<bool> done = false;
        std::thread host_side([&] {
            while (!done) {
                host.receive(*host_world, ids, host_out);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        auto result = connect();
        done = true;
        host_side.join();
        return result;
    }

    // A hand-made connection to the host, for messages no game would send.
    Transport connect_raw() {
        std::expected<Transport, NetError> raw = while_hosting(
            [&] { return Transport::connect({"127.0.0.1", host.port()}, std::chrono::seconds(2)); });
        if (!raw) {
            throw std::runtime_error("connect failed: " + raw.error().what);
        }
        return std::move(*raw);
    }

    // A machine joins: its hello is answered while the host keeps running.
    Guest& join() { return join_through(host.port()); }
    // A machine joins through local UDP port `port` (a relay in front of the host).
    Guest& join_through(std::uint16_t port) {
        std::expected<RaceGuest, NetError> guest =
            while_hosting([&] { return RaceGuest::join({"127.0.0.1", port}); });
        if (!guest) {
            throw std::runtime_error("join failed: " + guest.error().what);
        }
        guests.push_back(std::make_unique<Guest>(std::move(*guest)));
        Guest& g = *guests.back();
        g.world.emplace(g.guest.make_world());
        g.shown = {g.guest.granted().front()};
        return g;
    }

    void leave(Guest& guest) {
        guest.guest.leave();
        guest.lost = true;
    }

    // Everyone the host races with: its own player and the joined machines'.
    std::vector<PlayerId> racers() const {
        std::vector<PlayerId> all{PlayerId(0)};
        const std::vector<PlayerId>& remote = host.remote_players();
        all.insert(all.end(), remote.begin(), remote.end());
        return all;
    }

    // One frame of every machine, the host first.
    void round(const Script& guest_script, const Script& host_script = nullptr) {
        host.receive(*host_world, ids, host_out);
        if (host_script) {
            PlayerInput& slot = host_world->get_inputs(PlayerId(0));
            slot = host_script(*host_world, PlayerId(0));
        }
        host_world->advance(step_micros);
        host.send_state(*host_world, racers());
        for (const std::unique_ptr<Guest>& g : guests) {
            if (g->lost) {
                continue;
            }
            const RaceGuest::Changes changes = g->guest.receive(g->out);
            if (changes.lost) {
                g->lost = true;
                continue;
            }
            if (changes.new_race) {
                g->world.emplace(g->guest.make_world());
            }
            for (const PlayerId id : g->shown) {
                PlayerInput& slot = g->world->get_inputs(id);
                slot = guest_script(*g->world, id);
            }
            g->guest.send_inputs(*g->world, g->shown);
            g->world->advance(step_micros);
            g->guest.reconcile(*g->world, g->shown, static_cast<float>(step_micros) * 1e-6f);
        }
        if (real_time) {
            // A late round starts the count again rather than racing to catch
            // up, as a game's frame limiter does.
            next_round_ = std::max(next_round_ + std::chrono::microseconds(step_micros),
                                   std::chrono::steady_clock::now());
            std::this_thread::sleep_until(next_round_);
        } else {
            std::this_thread::sleep_for(round_pause);
        }
    }

    // The host starts the next race on `track` with everyone.
    void restart(RaceTrack track) {
        const std::vector<PlayerId> all = racers();
        host_world.emplace(World::create(std::move(track), all, host_out));
        host.start_race(*host_world, all);
    }

    // How far player `id` on machine `guest` is from the host's.
    float gap(const Guest& guest, PlayerId id) const {
        const auto here = guest.world->players().find(id);
        const auto there = host_world->players().find(id);
        if (here == guest.world->players().end() || there == host_world->players().end()) {
            return 1e9f;
        }
        return glm::length(here->second.vehicle.pos - there->second.vehicle.pos);
    }

    // Whether player `id` is on the track, not falling, on `guest` and on the host.
    bool on_track(const Guest& guest, PlayerId id) const {
        const auto here = guest.world->players().find(id);
        const auto there = host_world->players().find(id);
        return here != guest.world->players().end() && there != host_world->players().end() &&
               here->second.vehicle.fall_time == 0.0f && there->second.vehicle.fall_time == 0.0f;
    }

    // Rounds 60 per second of real time, as a game's frames come, instead of
    // as fast as `round_pause` allows: for tests where the time messages spend
    // on the way is set against the race's time.
    bool real_time = false;
    TestIds ids;
    std::ostringstream host_out;
    RaceHost host;
    std::optional<World> host_world;
    std::deque<std::unique_ptr<Guest>> guests;

private:
    std::chrono::steady_clock::time_point next_round_{};
};

// Accelerates and weaves, differently for each player.
inline PlayerInput steering_script(int frame, PlayerId id) {
    const int phase = (frame / (20 + 7 * id.number())) % 3;
    return {1.0f, 0.0f, phase == 1 ? 1.0f : 0.0f, phase == 2 ? 0.6f : 0.0f};
}

// A small square loop, 20 units a side: laps come in seconds.
inline RaceTrack short_loop() {
    return RaceTrack{{
        {{0.0f, 0.0f}, {20.0f, 0.0f}, 6.0f},
        {{20.0f, 0.0f}, {0.0f, 20.0f}, 6.0f},
        {{20.0f, 20.0f}, {-20.0f, 0.0f}, 6.0f},
        {{0.0f, 20.0f}, {0.0f, -20.0f}, 6.0f},
    }};
}

// A computer driver per player, as the game's drivers race.
class Drivers {
public:
    PlayerInput operator()(const World& world, PlayerId id) {
        auto found = drivers_.try_emplace(id, id, driver_style(id.number())).first;
        return found->second.drive(world.get_track(), world.players().at(id).vehicle);
    }

private:
    std::map<PlayerId, ComputerDriver> drivers_;
};

// The lap lines of a console text, in order.
inline std::vector<std::string> lap_lines(const std::string& text) {
    static const std::regex lap(R"(Player #\d+ completed lap \d+ \(\d+\.\d{3} seconds\))");
    std::vector<std::string> lines;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), lap); it != std::sregex_iterator(); ++it) {
        lines.push_back(it->str());
    }
    return lines;
}

}  // namespace kartovo::net::test_support
