#include <benchmark/benchmark.h>

#include <cstdint>
#include <sstream>
#include <vector>

#include "src/logic/preset_worlds.hpp"
#include "src/logic/world.hpp"

namespace {

using kartovo::PlayerId;
using kartovo::RaceTrack;
using kartovo::World;

void BM_TriangulateDefaultMap(benchmark::State& state) {
    const RaceTrack track = RaceTrack::new_example(3).value();
    for (auto _ : state) {
        benchmark::DoNotOptimize(track.triangulate());
    }
}
BENCHMARK(BM_TriangulateDefaultMap);

// One frame of a race on the default map with every player accelerating and
// steering gently, so vehicles spread over the track, fall and respawn.
void BM_WorldUpdate(benchmark::State& state) {
    std::vector<PlayerId> ids;
    for (std::int64_t k = 0; k < state.range(0); ++k) {
        ids.push_back(PlayerId(static_cast<std::uint16_t>(k)));
    }
    std::ostringstream out;
    World world = World::create(RaceTrack::new_example(3).value(), ids, out);
    for (const PlayerId id : ids) {
        auto& input = world.get_inputs(id);
        input[kartovo::input_accelerate] = 1.0f;
        input[kartovo::input_turn_right] = 0.05f * static_cast<float>(id.idx() % 8);
    }
    for (auto _ : state) {
        world.update(1.0f / 60.0f);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WorldUpdate)->Arg(1)->Arg(4)->Arg(64);

// The pass after a stall of two seconds: forty steps of 50 ms instead of one.
void BM_WorldAdvanceAfterStall(benchmark::State& state) {
    std::vector<PlayerId> ids;
    for (std::int64_t k = 0; k < state.range(0); ++k) {
        ids.push_back(PlayerId(static_cast<std::uint16_t>(k)));
    }
    std::ostringstream out;
    World world = World::create(RaceTrack::new_example(3).value(), ids, out);
    for (const PlayerId id : ids) {
        world.get_inputs(id)[kartovo::input_accelerate] = 1.0f;
    }
    for (auto _ : state) {
        world.advance(2'000'000);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WorldAdvanceAfterStall)->Arg(1)->Arg(4);

}  // namespace
