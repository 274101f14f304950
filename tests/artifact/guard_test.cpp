/*
 * Checks that misusing the cache ends the process with exit code 101 and one exact line on
 * standard error. Each test prepares its cache and promises first, then lets EXPECT_EXIT run the
 * offending call in a child process, so the parent survives and can go on to its next case. Values
 * of a foreign type get in through CacheTestAccess, which writes the maps directly.
 */
#include "artifact/cache.hpp"

#include "tests/artifact/test_builders.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace artifact_test {
namespace {

using artifact::CacheTestAccess;

struct WrongType {
    double unexpected;
};

TEST(CacheGuardDeathTest, ArtifactOfAnotherTypeStops) {
    Log log;
    ArtifactCache cache;
    auto promise = node(log, "a");
    // Planted under the promise's own id, so get_ref finds an entry and has to unpack it as a
    // NodeArtifact instead of building one.
    CacheTestAccess::plant_artifact(cache, promise.id(), WrongType{1.0});
    EXPECT_EXIT(cache.get_ref(promise), testing::ExitedWithCode(101), "^Cached Builder Artifact is of invalid type\n$");
}

TEST(CacheGuardDeathTest, DynStateOfAnotherTypeStopsEveryReader) {
    struct Case {
        const char* name;
        std::function<void(ArtifactCache&, const ArtifactPromise<Leaf>&)> read;
    };
    // The last case reaches the state indirectly: get_ref runs Leaf::build, which calls my_state
    // on its resolver.
    const Case cases[] = {
        {"set_dyn_state", [](ArtifactCache& cache, const auto& leaf) { cache.set_dyn_state(leaf, {}); }},
        {"get_dyn_state", [](ArtifactCache& cache, const auto& leaf) { cache.get_dyn_state(leaf); }},
        {"get_dyn_state_cast", [](ArtifactCache& cache, const auto& leaf) { cache.get_dyn_state_cast<LeafState>(leaf.id()); }},
        {"my_state", [](ArtifactCache& cache, const auto& leaf) { cache.get_ref(leaf); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Log log;
        ArtifactCache cache;
        auto leaf = ArtifactPromise<Leaf>::create(Leaf{"leaf", &log});
        CacheTestAccess::plant_dyn_state(cache, leaf.id(), WrongType{1.0});
        EXPECT_EXIT(c.read(cache, leaf), testing::ExitedWithCode(101), "^Cached Builder DynState is of invalid type\n$");
    }
}

TEST(CacheGuardDeathTest, BuildWithoutItsDynStateStops) {
    Log log;
    ArtifactCache cache;
    // Made without Leaf::create, which would set a state; the build then asks for one that is not
    // there.
    auto leaf = ArtifactPromise<Leaf>::create(Leaf{"leaf", &log});
    EXPECT_EXIT(cache.get_ref(leaf), testing::ExitedWithCode(101), "^No dyn state set for builder\n$");
}

// Reaches the cache behind its resolver's back: outside the contract.
struct Smuggler {
    using Artifact = int;
    using DynState = artifact::NoDynState;
    // Points at the very cache that runs the build, so build can call it while get_ref is still on
    // the stack.
    ArtifactCache* cache;
    ArtifactPromise<Leaf> leaf;
    bool change_state;
    int build(ArtifactResolver<Smuggler>& resolver) const {
        // Resolving first means the change below concerns a builder that this unfinished build has
        // already used.
        int value = *resolver.resolve_ref(leaf);
        if (change_state) {
            cache->set_dyn_state(leaf, {});
        } else {
            cache->invalidate(leaf);
        }
        return value;
    }
};

TEST(CacheGuardDeathTest, ChangingTheCacheDuringABuildStops) {
    for (bool change_state : {false, true}) {
        SCOPED_TRACE(change_state ? "set_dyn_state" : "invalidate");
        Log log;
        ArtifactCache cache;
        auto leaf = Leaf::create(cache, "leaf", log, {1, false});
        auto smuggler = ArtifactPromise<Smuggler>::create({&cache, leaf, change_state});
        EXPECT_EXIT(cache.get_ref(smuggler), testing::ExitedWithCode(101), "^Artifact cache changed during a build\n$");
    }
}

}  // namespace
}  // namespace artifact_test
