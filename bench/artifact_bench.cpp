// The artifact cache's costs: a hit, and invalidating and rebuilding a chain
// and a diamond of builders.

#include "artifact/cache.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using artifact::ArtifactCache;
using artifact::ArtifactPromise;
using artifact::ArtifactResolver;

// Its artifact carries a shared handle, like the engine's.
struct Step {
    using Artifact = std::shared_ptr<const long>;
    using DynState = artifact::NoDynState;
    // The steps whose values this one adds up; empty for a step that depends on nothing.
    std::vector<ArtifactPromise<Step>> inputs;

    // The value is one plus the values of the inputs, so it shows how much was built. The last of
    // a chain of 1000 gives 1000. In a diamond with 100 middle steps the base gives 1, each middle
    // step 2 and the top 201.
    Artifact build(ArtifactResolver<Step>& resolver) const {
        long sum = 1;
        for (const auto& input : inputs) {
            sum += *resolver.resolve_ref(input);
        }
        return std::make_shared<const long>(sum);
    }
};

ArtifactPromise<Step> step(std::vector<ArtifactPromise<Step>> inputs = {}) {
    return ArtifactPromise<Step>::create(Step{std::move(inputs)});
}

void get_ref_hit(benchmark::State& state) {
    ArtifactCache cache;
    std::vector<ArtifactPromise<Step>> builders;
    for (int i = 0; i < 1000; ++i) {
        builders.push_back(step());
        // Built here, outside the timed loop, so the lookup below finds its artifact among 1000
        // others.
        cache.get_ref(builders.back());
    }
    const auto& promise = builders[500];
    for (auto _ : state) {
        benchmark::DoNotOptimize(&cache.get_ref(promise));
    }
}
BENCHMARK(get_ref_hit);

void invalidate_and_rebuild_chain(benchmark::State& state) {
    ArtifactCache cache;
    std::vector<ArtifactPromise<Step>> chain{step()};
    for (int i = 1; i < state.range(0); ++i) {
        chain.push_back(step({chain.back()}));
    }
    // The first build is left out of the timing; each pass then starts from a finished chain.
    cache.get_ref(chain.back());
    for (auto _ : state) {
        // The front is as far as possible from the step asked for next, so the change has to
        // travel through the whole chain.
        cache.invalidate(chain.front());
        benchmark::DoNotOptimize(*cache.get_ref(chain.back()));
    }
    state.counters["builders"] = static_cast<double>(state.range(0));
}
BENCHMARK(invalidate_and_rebuild_chain)->Arg(1000);

// One base, the given number of builders each resolving it, one top resolving them all.
void invalidate_and_rebuild_diamond(benchmark::State& state) {
    ArtifactCache cache;
    auto base = step();
    std::vector<ArtifactPromise<Step>> middle;
    for (int i = 0; i < state.range(0); ++i) {
        middle.push_back(step({base}));
    }
    auto top = step(middle);
    cache.get_ref(top);
    for (auto _ : state) {
        // The base is reached from the top by as many paths as there are middle steps, 100 here.
        cache.invalidate(base);
        benchmark::DoNotOptimize(*cache.get_ref(top));
    }
}
BENCHMARK(invalidate_and_rebuild_diamond)->Arg(100);

}  // namespace
