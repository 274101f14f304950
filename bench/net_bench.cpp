// A race across machines on loopback, each machine a thread running its own
// frames at 60 per second with its own phase, as separate computers would:
// a host with its own player and three joined machines with one player each
// (four players). Measures the delay from a key on a joined machine to that
// machine receiving the host's state that shows it, and the traffic per
// joined machine.

#include "src/logic/preset_worlds.hpp"
#include "src/net/race_guest.hpp"
#include "src/net/race_host.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kartovo::net {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto frame = std::chrono::microseconds(16'667);
constexpr std::uint64_t frame_micros = 16'667;
constexpr std::size_t joined_machines = 3;

class Ids final : public PlayerIdSource {
public:
    std::vector<PlayerId> take(std::size_t count) override {
        std::lock_guard lock(mutex_);
        std::vector<PlayerId> ids;
        for (std::uint16_t n = 1; n < max_players_per_race && ids.size() < count; ++n) {
            if (taken_.insert(PlayerId(n)).second) {
                ids.push_back(PlayerId(n));
            }
        }
        return ids;
    }
    void give_back(std::span<const PlayerId> ids) override {
        std::lock_guard lock(mutex_);
        for (const PlayerId id : ids) {
            taken_.erase(id);
        }
    }

private:
    std::mutex mutex_;
    std::set<PlayerId> taken_;
};

// Runs the host's frames until told to stop.
struct HostMachine {
    HostMachine() : host(RaceHost::open(0).value()) {
        world.emplace(World::create(RaceTrack::new_example(0).value(), std::vector<PlayerId>{PlayerId(0)}, out));
        thread = std::thread([this] { run(); });
    }
    ~HostMachine() {
        stop = true;
        thread.join();
    }
    void run() {
        for (Clock::time_point next = Clock::now(); !stop; next += frame) {
            host.receive(*world, ids, out);
            world->advance(frame_micros);
            std::vector<PlayerId> racers{PlayerId(0)};
            racers.insert(racers.end(), host.remote_players().begin(), host.remote_players().end());
            host.send_state(*world, racers);
            std::this_thread::sleep_until(next + frame);
        }
    }
    Ids ids;
    std::ostringstream out;
    RaceHost host;
    std::optional<World> world;
    std::atomic<bool> stop = false;
    std::thread thread;
};

// A joined machine's frames; `turn` is the key its player holds.
struct GuestMachine {
    explicit GuestMachine(std::uint16_t port, std::chrono::microseconds phase) {
        guest.emplace(RaceGuest::join({"127.0.0.1", port}).value());
        world.emplace(guest->make_world());
        own = {guest->granted().front()};
        thread = std::thread([this, phase] { run(phase); });
    }
    ~GuestMachine() {
        stop = true;
        thread.join();
    }
    void run(std::chrono::microseconds phase) {
        std::this_thread::sleep_for(phase);
        for (Clock::time_point next = Clock::now(); !stop; next += frame) {
            guest->receive(out);
            const std::optional<RaceState>& newest = guest->replica().newest();
            if (pressed_at && newest && newest->input_sequence >= pressed_sequence) {
                delay.store(Clock::now() - *pressed_at);
                pressed_at.reset();
            }
            PlayerInput& input = world->get_inputs(own.front());
            const bool press = press_now.exchange(false);
            input = {1.0f, 0.0f, turn ? 1.0f : 0.0f, 0.0f};
            if (press) {
                turn = !turn;
                input[input_turn_left] = turn ? 1.0f : 0.0f;
                pressed_at = Clock::now();
            }
            guest->send_inputs(*world, own);
            if (press) {
                // The inputs message just sent carries the key.
                pressed_sequence = guest->input_sequence();
            }
            world->advance(frame_micros);
            guest->reconcile(*world, own, static_cast<float>(frame_micros) * 1e-6f);
            std::this_thread::sleep_until(next + frame);
        }
    }
    std::optional<RaceGuest> guest;
    std::optional<World> world;
    std::vector<PlayerId> own;
    std::ostringstream out;
    bool turn = false;
    std::optional<Clock::time_point> pressed_at;
    std::uint32_t pressed_sequence = 0;
    std::atomic<bool> press_now = false;
    std::atomic<Clock::duration> delay{Clock::duration::zero()};
    std::atomic<bool> stop = false;
    std::thread thread;
};

void BM_KeyOnAJoinedMachineToTheHostsState(benchmark::State& state) {
    HostMachine host;
    std::vector<std::unique_ptr<GuestMachine>> guests;
    for (std::size_t k = 0; k < joined_machines; ++k) {
        // The host answers hellos from its own thread; each machine starts
        // its frames a different part of a frame later.
        guests.push_back(std::make_unique<GuestMachine>(host.host.port(), frame * (k + 1) / (joined_machines + 1)));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::uint64_t bytes_before = host.host.bytes_exchanged();
    const Clock::time_point start = Clock::now();
    GuestMachine& keyed = *guests.front();
    for (auto _ : state) {
        keyed.delay.store(Clock::duration::zero());
        keyed.press_now = true;
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(2);
        while (keyed.delay.load() == Clock::duration::zero() && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const Clock::duration delay = keyed.delay.load();
        if (delay == Clock::duration::zero()) {
            state.SkipWithError("no state showed the key within 2 s");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(delay).count());
        // Presses a few frames apart, at no fixed phase to the frames.
        std::this_thread::sleep_for(std::chrono::microseconds(70'000 + 13'000 * (state.iterations() % 5)));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double bytes = static_cast<double>(host.host.bytes_exchanged() - bytes_before);
    state.counters["bytes_per_s_per_machine"] = bytes / seconds / static_cast<double>(joined_machines);
    state.counters["players"] = 1 + static_cast<double>(joined_machines);
}
BENCHMARK(BM_KeyOnAJoinedMachineToTheHostsState)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kartovo::net
