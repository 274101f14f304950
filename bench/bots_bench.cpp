#include <benchmark/benchmark.h>

#include <cstdint>
#include <sstream>
#include <vector>

#include "src/bots/computer_driver.hpp"
#include "src/logic/preset_worlds.hpp"

namespace {

using kartovo::ComputerDrivers;
using kartovo::PlayerId;
using kartovo::RaceTrack;
using kartovo::World;

// The computer drivers' work of one frame (the world's own update left out) on
// map `state.range(1)` with `state.range(0)` drivers, as they race: the world
// moves on between the timed calls, so the drivers meet turns, gaps and falls.
void BM_DriversDecideOneFrame(benchmark::State& state) {
    std::vector<PlayerId> ids;
    for (std::int64_t k = 0; k < state.range(0); ++k) {
        ids.push_back(PlayerId(static_cast<std::uint16_t>(k + 1)));
    }
    std::ostringstream out;
    World world = World::create(RaceTrack::new_example(static_cast<std::uint64_t>(state.range(1))).value(), ids, out);
    ComputerDrivers drivers = ComputerDrivers::create(ids);
    for (auto _ : state) {
        drivers.drive(world);
        state.PauseTiming();
        world.update(1.0f / 60.0f);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DriversDecideOneFrame)->ArgsProduct({{1, 8}, {0, 3}})->Unit(benchmark::kMicrosecond);

}  // namespace
