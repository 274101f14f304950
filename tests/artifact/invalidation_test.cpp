/*
 * Checks what invalidating a builder discards, what it leaves and what the next get_ref rebuilds.
 * The tests build small graphs, invalidate one builder and compare the log: `builds` tells which
 * build functions ran, `drops` which node artifacts were destroyed and in what order.
 * CacheTestAccess shows the cache's own records where the log cannot. Dependencies exist only once
 * a build has resolved something, so each graph is built with get_ref before it is invalidated.
 */
#include "artifact/cache.hpp"

#include "tests/artifact/test_builders.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

namespace artifact_test {
namespace {

using artifact::CacheTestAccess;
using Strings = std::vector<std::string>;

// A missing name yields list.size(), which compares as later than every name that is present.
std::size_t position(const Strings& list, const std::string& name) {
    return static_cast<std::size_t>(std::find(list.begin(), list.end(), name) - list.begin());
}

// a <- b, a <- c, b <- d, c <- d: d resolved b and c, both resolved a.
struct Diamond {
    // The order of these members matters. The promises are initialized from the log and the cache,
    // so both must come first. Destruction runs backwards, so the cache lets go of its artifacts
    // while the log their DropNotes write to still exists.
    Log log;
    ArtifactCache cache;
    ArtifactPromise<Leaf> a = Leaf::create(cache, "a", log, {1, false});
    ArtifactPromise<Node> b = node(log, "b", {}, {a});
    ArtifactPromise<Node> c = node(log, "c", {}, {a});
    ArtifactPromise<Node> d = node(log, "d", {b, c});
};

TEST(Invalidate, DiscardsADiamondInPostOrderReachingEachBuilderOnce) {
    Diamond diamond;
    auto& cache = diamond.cache;
    EXPECT_EQ(cache.get_ref(diamond.d).text, "d(b(1) c(1))");
    diamond.log.builds.clear();

    cache.invalidate(diamond.a);

    // Node artifacts note their own destruction; a's is a plain value.
    const Strings& drops = diamond.log.drops;
    // The three are b, c and d. Two paths lead from a to d, through b and through c, yet d may
    // appear only once, and first, because it was built from both.
    ASSERT_EQ(drops.size(), 3u);
    EXPECT_EQ(drops.front(), "d");
    EXPECT_EQ(std::count(drops.begin(), drops.end(), "b"), 1);
    EXPECT_EQ(std::count(drops.begin(), drops.end(), "c"), 1);
    for (BuilderId id : {diamond.a.id(), diamond.b.id(), diamond.c.id(), diamond.d.id()}) {
        EXPECT_FALSE(CacheTestAccess::has_artifact(cache, id));
    }
    // Invalidation removes the artifact of a but keeps its dynamic state, without which a could
    // not be built again.
    ASSERT_NE(cache.get_dyn_state(diamond.a), nullptr);
    EXPECT_EQ(cache.get_dyn_state(diamond.a)->value, 1);
    // Discarding builds nothing; the work waits for the next get_ref.
    EXPECT_TRUE(diamond.log.builds.empty());

    cache.get_dyn_state_mut(diamond.a)->value = 2;
    EXPECT_EQ(cache.get_ref(diamond.d).text, "d(b(2) c(2))");
    // Sorted because the test fixes which builders run again, not in what order. Four names for
    // four builders also show that a ran once although b and c both resolve it.
    Strings rebuilt = diamond.log.builds;
    std::sort(rebuilt.begin(), rebuilt.end());
    EXPECT_EQ(rebuilt, (Strings{"a", "b", "c", "d"}));
}

// Records the order in which artifacts of every node, leaf included, go.
TEST(Invalidate, DiscardsEveryArtifactBuiltFromTheBuilderBeforeItsOwn) {
    Log log;
    ArtifactCache cache;
    auto a = node(log, "a");
    auto b = node(log, "b", {a});
    auto c = node(log, "c", {a});
    auto d = node(log, "d", {b, c});
    auto e = node(log, "e", {d});
    auto unrelated = node(log, "unrelated");
    cache.get_ref(e);
    cache.get_ref(unrelated);

    cache.invalidate(a);

    const Strings& drops = log.drops;
    // Only the orders that follow from the dependencies are checked. Whether b or c goes first is
    // left open, since dependents are kept in an unordered set.
    ASSERT_EQ(drops.size(), 5u);
    EXPECT_LT(position(drops, "e"), position(drops, "d"));
    EXPECT_LT(position(drops, "d"), position(drops, "b"));
    EXPECT_LT(position(drops, "d"), position(drops, "c"));
    EXPECT_EQ(drops.back(), "a");
    EXPECT_TRUE(CacheTestAccess::has_artifact(cache, unrelated.id()));
}

TEST(Invalidate, LeavesWhatTheBuilderWasBuiltFrom) {
    Log log;
    ArtifactCache cache;
    auto bottom = node(log, "bottom");
    auto middle = node(log, "middle", {bottom});
    auto top = node(log, "top", {middle});
    cache.get_ref(top);
    log.builds.clear();

    cache.invalidate(middle);
    // The artifact of bottom is not among the drops: invalidation goes up to the users of middle,
    // not down to its inputs.
    EXPECT_EQ(log.drops, (Strings{"top", "middle"}));
    // The record of who resolved middle goes with its artifact; middle's own
    // place among bottom's dependents stays (at worst a superfluous rebuild).
    EXPECT_EQ(CacheTestAccess::dependents(cache, middle.id()), nullptr);
    ASSERT_NE(CacheTestAccess::dependents(cache, bottom.id()), nullptr);
    EXPECT_EQ(*CacheTestAccess::dependents(cache, bottom.id()), std::unordered_set<BuilderId>{middle.id()});
    EXPECT_EQ(cache.get_ref(top).text, "top(middle(bottom))");
    // A node logs its name before it resolves its inputs, so top comes before middle. The artifact
    // of bottom was still cached, so its build did not run.
    EXPECT_EQ(log.builds, (Strings{"top", "middle"}));
    // The rebuild records the dependencies again.
    ASSERT_NE(CacheTestAccess::dependents(cache, middle.id()), nullptr);
    EXPECT_TRUE(CacheTestAccess::dependents(cache, middle.id())->contains(top.id()));
}

TEST(Invalidate, KeepsTheOldArtifactUntilInvalidatedAfterAStateChange) {
    Log log;
    ArtifactCache cache;
    auto leaf = Leaf::create(cache, "leaf", log, {1, false});
    EXPECT_EQ(cache.get_ref(leaf), 1);

    // Setting a state hands back the one it replaces, here the state with value 1 from
    // Leaf::create.
    auto previous = cache.set_dyn_state(leaf, {5, false});
    ASSERT_TRUE(previous.has_value());
    EXPECT_EQ(previous->value, 1);
    // The state already holds 5, but the cached artifact still answers with 1. Whoever changes a
    // state has to invalidate the builder for the change to show.
    EXPECT_EQ(cache.get_ref(leaf), 1);

    cache.invalidate(leaf);
    EXPECT_EQ(cache.get_dyn_state(leaf)->value, 5);
    EXPECT_EQ(cache.get_ref(leaf), 5);
    // Three calls of get_ref made two builds; the second call was answered from the cache.
    EXPECT_EQ(log.builds, (Strings{"leaf", "leaf"}));
}

// Looks at a leaf's state without resolving it, and optionally resolves it too.
struct Peeker {
    using Artifact = int;
    using DynState = artifact::NoDynState;
    ArtifactPromise<Leaf> leaf;
    bool resolves;

    int build(ArtifactResolver<Peeker>& resolver) const {
        // Reading the state this way records no dependency on the leaf, and a null result turns
        // into -1 below.
        LeafState* state = resolver.get_dyn_state(leaf);
        int value = state != nullptr ? state->value : -1;
        if (resolves) {
            // Multiplying by zero keeps the result equal to the state's value, so the two variants
            // differ only in whether the leaf was resolved.
            value += *resolver.resolve_ref(leaf) * 0;
        }
        return value;
    }
};

TEST(Invalidate, ReachesAStateReaderOnlyIfItAlsoResolved) {
    for (bool resolves : {false, true}) {
        SCOPED_TRACE(resolves ? "resolves" : "only reads the state");
        Log log;
        ArtifactCache cache;
        auto leaf = Leaf::create(cache, "leaf", log, {1, false});
        auto peeker = ArtifactPromise<Peeker>::create({leaf, resolves});
        EXPECT_EQ(cache.get_ref(peeker), 1);

        cache.get_dyn_state_mut(leaf)->value = 2;
        cache.invalidate(leaf);

        // If the leaf was resolved, its invalidation also discarded the peeker's artifact, and the
        // rebuild reads 2. Otherwise the artifact built from 1 stays cached.
        EXPECT_EQ(cache.get_ref(peeker), resolves ? 2 : 1);
    }
}

TEST(Invalidate, OfANeverBuiltOrUnknownBuilderOnlyCleansUp) {
    Log log;
    ArtifactCache cache;
    auto built = node(log, "built");
    auto stale = node(log, "stale");
    auto never_built = node(log, "never built");
    cache.get_ref(built);
    cache.get_ref(stale);
    // Discarded without the clean-up: known, but with neither artifact nor state.
    cache.invalidate_any(stale.id());
    // Forgets the drop of stale's artifact, so that anything logged from here on comes from the
    // two calls below.
    log.drops.clear();

    cache.invalidate(never_built);
    // The address of the log serves as an id that belongs to no builder in this test.
    cache.invalidate_any(BuilderId(&log));

    EXPECT_TRUE(log.drops.empty());
    EXPECT_TRUE(CacheTestAccess::has_artifact(cache, built.id()));
    EXPECT_TRUE(CacheTestAccess::is_known(cache, built.id()));
    // Neither call names stale, yet its entry goes. Its promise is still alive here, so holding a
    // promise does not keep a builder known to the cache.
    EXPECT_FALSE(CacheTestAccess::is_known(cache, stale.id()));
    EXPECT_FALSE(CacheTestAccess::is_known(cache, never_built.id()));
}

TEST(Invalidate, CleansUpWeakHandlesAcrossTheWholeCache) {
    Diamond diamond;
    auto& cache = diamond.cache;
    auto& log = diamond.log;
    auto other = node(log, "other");
    auto other_user = node(log, "other user", {other});
    cache.get_ref(diamond.d);
    cache.get_ref(other_user);
    // Discards the artifacts of both other nodes but leaves their entries behind, which gives the
    // clean-up below something unrelated to a to remove.
    cache.invalidate_any(other.id());

    cache.invalidate(diamond.a);

    // a keeps its handle through its state; the nodes have nothing left, and
    // the clean-up also reaches the unrelated ones.
    EXPECT_TRUE(CacheTestAccess::is_known(cache, diamond.a.id()));
    for (BuilderId id : {diamond.b.id(), diamond.c.id(), diamond.d.id(), other.id(), other_user.id()}) {
        EXPECT_FALSE(CacheTestAccess::is_known(cache, id));
    }
    EXPECT_EQ(CacheTestAccess::n_known(cache), 1u);
}

}  // namespace
}  // namespace artifact_test
