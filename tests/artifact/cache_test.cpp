/*
 * Checks when ArtifactCache builds, what it stores and shares, which dependencies it records, and
 * in which order it releases things. The test builders write their builds and destructions to a
 * Log, so most tests compare whole sequences of events, while CacheTestAccess and the census look
 * at the cache's records. Promises own builders and the cache knows them by id, so many tests end
 * a scope to drop a promise and then check what remains before and after a clean-up.
 */
#include "artifact/cache.hpp"

#include "tests/artifact/test_builders.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace artifact_test {
namespace {

using artifact::CacheTestAccess;
using Strings = std::vector<std::string>;

TEST(ArtifactCache, BuildsLazilyAndOnceForAllCopiesOfAPromise) {
    Log log;
    ArtifactCache cache;
    auto promise = node(log, "a");
    auto copy = promise;
    EXPECT_TRUE(log.builds.empty());

    EXPECT_EQ(cache.get_ref(promise).text, "a");
    EXPECT_EQ(cache.get_ref(copy).text, "a");
    EXPECT_EQ(cache.get_cloned(promise).text, "a");
    // Equal addresses show that copies of a promise share one stored artifact, not equal ones.
    EXPECT_EQ(&cache.get_ref(copy), &cache.get_ref(promise));
    EXPECT_EQ(log.builds, Strings{"a"});
}

TEST(ArtifactCache, PromisesOfEqualBuilderValuesAreTwoBuilders) {
    Log log;
    ArtifactCache cache;
    // Each create call below gets its own copy of this value. The id is the address of the builder
    // inside the promise, so equal contents still give two ids and two builds.
    Node value{"same", &log};
    auto first = ArtifactPromise<Node>::create(value);
    auto second = ArtifactPromise<Node>::create(value);
    auto copy = first;

    EXPECT_NE(first.id(), second.id());
    EXPECT_EQ(first.id(), copy.id());
    EXPECT_EQ(first.id(), BuilderId(&first.builder()));
    EXPECT_NE(&cache.get_ref(first), &cache.get_ref(second));
    EXPECT_EQ(log.builds, (Strings{"same", "same"}));
}

// A builder that logs the start and the end of its build.
struct Traced {
    using Artifact = int;
    using DynState = artifact::NoDynState;
    std::string name;
    Log* log;
    // The default lets a builder without inputs be written with just a name and a log.
    std::vector<ArtifactPromise<Traced>> inputs = {};

    int build(ArtifactResolver<Traced>& resolver) const {
        log->builds.push_back("begin " + name);
        // Starting at 1 makes the result count paths: `bottom` gives 1, `left` and `right` give 2
        // each, and `top` gives 1 + 2 + 2 = 5. `bottom` counts twice although it is built once.
        int sum = 1;
        for (const auto& input : inputs) {
            sum += resolver.resolve_ref(input);
        }
        log->builds.push_back("end " + name);
        return sum;
    }
};

TEST(ArtifactCache, BuildsDependenciesDepthFirstAndStoresThemOnTheWay) {
    Log log;
    ArtifactCache cache;
    auto bottom = ArtifactPromise<Traced>::create({"bottom", &log});
    auto left = ArtifactPromise<Traced>::create({"left", &log, {bottom}});
    auto right = ArtifactPromise<Traced>::create({"right", &log, {bottom}});
    auto top = ArtifactPromise<Traced>::create({"top", &log, {left, right}});

    EXPECT_EQ(cache.get_ref(top), 5);
    // "begin bottom" appears only inside `left`; by the time `right` resolves it, it is a hit.
    EXPECT_EQ(log.builds, (Strings{"begin top", "begin left", "begin bottom", "end bottom", "end left",
                                   "begin right", "end right", "end top"}));
}

// Holds its object through a shared handle, or fails.
struct SharedThing {
    using Artifact = std::expected<std::shared_ptr<const int>, Failed>;
    using DynState = artifact::NoDynState;
    bool fail;
    Log* log;

    // A failure is an ordinary value of the artifact type, not an exception, which is why the
    // cache can store it.
    Artifact build(ArtifactResolver<SharedThing>&) const {
        log->builds.push_back(fail ? "failing thing" : "thing");
        if (fail) {
            return std::unexpected(Failed{"thing"});
        }
        return std::make_shared<const int>(7);
    }
};

struct WrappedFailure {
    Failed cause;
};

// Converts the error of what it resolved into its own, as engine builders do.
struct UsesThing {
    using Artifact = std::expected<std::shared_ptr<const int>, WrappedFailure>;
    using DynState = artifact::NoDynState;
    ArtifactPromise<SharedThing> thing;
    Log* log;

    Artifact build(ArtifactResolver<UsesThing>& resolver) const {
        log->builds.push_back("user");
        // Clones the artifact, which copies the shared handle and not the object behind it.
        SharedThing::Artifact thing_artifact = resolver.resolve_cloned(thing);
        if (!thing_artifact) {
            // The two expected types have different errors, so the cause has to be wrapped and
            // cannot be passed through as it is.
            return std::unexpected(WrappedFailure{thing_artifact.error()});
        }
        return *thing_artifact;
    }
};

TEST(ArtifactCache, CachesAFailedBuildLikeASuccessUntilInvalidated) {
    Log log;
    ArtifactCache cache;
    auto thing = ArtifactPromise<SharedThing>::create({true, &log});
    auto user = ArtifactPromise<UsesThing>::create({thing, &log});

    // The second pass must be answered from the cache, so the log still holds one build of each.
    // "user" comes first because it logs before it resolves `thing`.
    for (int i = 0; i < 2; ++i) {
        auto result = cache.get_cloned(user);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().cause, Failed{"thing"});
        EXPECT_EQ(cache.get_cloned(thing).error(), Failed{"thing"});
    }
    EXPECT_EQ(log.builds, (Strings{"user", "failing thing"}));

    // Only `thing` is named, but its dependent `user` is discarded with it, so the next request
    // builds both again.
    cache.invalidate(thing);
    EXPECT_FALSE(cache.get_cloned(user).has_value());
    EXPECT_EQ(log.builds, (Strings{"user", "failing thing", "user", "failing thing"}));
}

TEST(ArtifactCache, ResolveClonedSharesTheObjectOfASuccess) {
    Log log;
    ArtifactCache cache;
    auto thing = ArtifactPromise<SharedThing>::create({false, &log});
    auto user = ArtifactPromise<UsesThing>::create({thing, &log});

    // This reference is read again after `user` has been built, so the test also relies on stored
    // artifacts staying in place when others are added.
    const auto& cached = cache.get_ref(thing);
    ASSERT_TRUE(cached.has_value());
    // The cache's artifact is the only owner so far.
    EXPECT_EQ(cached->use_count(), 1);
    const auto& used = cache.get_ref(user);
    ASSERT_TRUE(used.has_value());
    EXPECT_EQ(used->get(), cached->get());
    // The second owner is the artifact of `user`; the local copy made during its build is gone.
    EXPECT_EQ(cached->use_count(), 2);
}

TEST(ArtifactCache, EveryResolveRecordsItsDependencyOncePerPair) {
    struct Case {
        const char* name;
        bool built_before;
        bool dependency_fails;
    };
    const Case cases[] = {
        {"miss", false, false},
        {"hit", true, false},
        {"failed build", false, true},
        {"cached failure", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Log log;
        ArtifactCache cache;
        auto leaf = Leaf::create(cache, "leaf", log, {3, c.dependency_fails});
        // Resolving the same dependency twice in one build records it once.
        auto user = node(log, "user", {}, {leaf, leaf});
        // Building the leaf first turns the resolve in `user` into a hit and reverses the log:
        // "leaf", "user" instead of "user", "leaf". The recorded dependency has to be the same
        // either way.
        if (c.built_before) {
            cache.get_ref(leaf);
        }

        cache.get_ref(user);

        const auto* dependents = CacheTestAccess::dependents(cache, leaf.id());
        ASSERT_NE(dependents, nullptr);
        EXPECT_EQ(*dependents, std::unordered_set<BuilderId>{user.id()});
        EXPECT_EQ(log.builds, (Strings{c.built_before ? "leaf" : "user", c.built_before ? "user" : "leaf"}));
        EXPECT_EQ(cache.get_ref(user).text, c.dependency_fails ? "user(!leaf !leaf)" : "user(3 3)");
    }
}

TEST(ArtifactCache, CallsFromOutsideABuildRecordNothing) {
    Log log;
    ArtifactCache cache;
    auto bottom = node(log, "bottom");
    auto top = node(log, "top", {bottom});

    cache.get_ref(top);
    cache.get_cloned(bottom);
    cache.get_ref(top);

    const auto* below = CacheTestAccess::dependents(cache, bottom.id());
    ASSERT_NE(below, nullptr);
    EXPECT_EQ(*below, std::unordered_set<BuilderId>{top.id()});
    // `top` was requested only from outside a build, so it has no entry at all, not even an empty
    // one.
    EXPECT_EQ(CacheTestAccess::dependents(cache, top.id()), nullptr);
    EXPECT_EQ(CacheTestAccess::n_dependents_entries(cache), 1u);
}

TEST(ArtifactCache, DroppedPromisesKeepTheirArtifactsUntilAnUpstreamInvalidation) {
    Log log;
    ArtifactCache cache;
    auto bottom = node(log, "bottom");
    // A placeholder until the id is known. The id is kept outside the scope because it can still
    // be looked up after the promise is gone.
    BuilderId top_id = BuilderId(nullptr);
    {
        auto top = node(log, "top", {bottom});
        top_id = top.id();
        cache.get_ref(top);
    }
    EXPECT_TRUE(log.drops.empty());
    EXPECT_TRUE(CacheTestAccess::has_artifact(cache, top_id));
    EXPECT_TRUE(CacheTestAccess::is_known(cache, top_id));

    cache.invalidate(bottom);
    // Dependents are released before what they depend on. `bottom` loses its artifact although its
    // promise is alive, because it is the one invalidated.
    EXPECT_EQ(log.drops, (Strings{"top", "bottom"}));
    EXPECT_FALSE(CacheTestAccess::has_artifact(cache, top_id));
    // With neither an artifact nor a state left, nothing keeps the id of `top` known.
    EXPECT_FALSE(CacheTestAccess::is_known(cache, top_id));
}

// A builder whose state and artifact note their destruction, and whose state may
// hold the promises of other builders.
struct Owner {
    // The note sits behind a shared handle, so moving or copying a state logs nothing; the entry
    // appears when the last owner goes.
    struct State {
        std::shared_ptr<DropNote> note;
        std::vector<ArtifactPromise<Owner>> held;
    };
    using Artifact = std::shared_ptr<DropNote>;
    using DynState = State;
    std::string name;
    Log* log;
    Artifact build(ArtifactResolver<Owner>&) const { return std::make_shared<DropNote>(*log, name + " artifact"); }

    static ArtifactPromise<Owner> create(ArtifactCache& cache, Log& log, std::string name,
                                         std::vector<ArtifactPromise<Owner>> held = {}) {
        // The name is copied here because the next statement still needs it for the state's note.
        auto promise = ArtifactPromise<Owner>::create(Owner{name, &log});
        cache.set_dyn_state(promise, State{std::make_shared<DropNote>(log, name + " state"), std::move(held)});
        return promise;
    }
};

TEST(ArtifactCache, ReleasesWhatBuildersWithoutPromisesLeftBehind) {
    Log log;
    ArtifactCache cache;
    auto kept = Owner::create(cache, log, "kept");
    cache.get_ref(kept);
    BuilderId dropped_id = BuilderId(nullptr);
    {
        // `inner`'s only promise ends up in `outer`'s state.
        auto inner = Owner::create(cache, log, "inner");
        cache.get_ref(inner);
        auto outer = Owner::create(cache, log, "outer", {inner});
        cache.get_ref(outer);
        dropped_id = outer.id();
    }
    // Dropping the last promise releases nothing by itself; that waits for a clean-up.
    EXPECT_TRUE(log.drops.empty());
    EXPECT_TRUE(CacheTestAccess::has_artifact(cache, dropped_id));

    cache.release_dropped_builders();
    // Artifacts before states; releasing `outer`'s state drops `inner`'s last
    // promise, which is released in the next round.
    EXPECT_EQ(log.drops, (Strings{"outer artifact", "outer state", "inner artifact", "inner state"}));
    EXPECT_FALSE(CacheTestAccess::has_artifact(cache, dropped_id));
    EXPECT_FALSE(CacheTestAccess::is_known(cache, dropped_id));
    // A builder that still has a promise keeps its artifact and state.
    EXPECT_EQ(CacheTestAccess::n_known(cache), 1u);
    EXPECT_TRUE(CacheTestAccess::has_artifact(cache, kept.id()));
    EXPECT_NE(cache.get_dyn_state(kept), nullptr);
}

TEST(ArtifactCache, AnyInvalidationReleasesDroppedBuilders) {
    Log log;
    ArtifactCache cache;
    auto unrelated = node(log, "unrelated");
    cache.get_ref(unrelated);
    {
        auto gone = Owner::create(cache, log, "gone");
        cache.get_ref(gone);
    }
    cache.invalidate(unrelated);
    // The invalidated artifact goes first, then the dropped builder's artifact and state.
    EXPECT_EQ(log.drops, (Strings{"unrelated", "gone artifact", "gone state"}));
    // `unrelated` is still promised but has neither artifact nor state, so it is not known either.
    EXPECT_EQ(CacheTestAccess::n_known(cache), 0u);
}

TEST(ArtifactCache, DroppedBuildersLeaveNoRecordBehindInTheCensus) {
    Log log;
    ArtifactCache cache;
    auto base = node(log, "base");
    auto leaf = Leaf::create(cache, "leaf", log, LeafState{1});
    cache.get_ref(base);
    cache.get_ref(leaf);
    const ArtifactCache::Census before = cache.census();
    // Both artifacts were requested from outside a build, hence no dependencies. Only the leaf has
    // a dynamic state.
    EXPECT_EQ(before, (ArtifactCache::Census{.artifacts = 2, .dyn_states = 1, .builders = 2, .dependencies = 0}));

    BuilderId dropped_id = BuilderId(nullptr);
    // Repeating the cycle would show a record that is left over from each round as a growing
    // census.
    for (int round = 0; round < 3; ++round) {
        {
            auto user = node(log, "user", {base}, {leaf});
            cache.get_ref(user);
            dropped_id = user.id();
            // `user` adds one artifact, one builder and two dependencies, on `base` and on `leaf`,
            // but no state.
            EXPECT_EQ(cache.census(),
                      (ArtifactCache::Census{.artifacts = 3, .dyn_states = 1, .builders = 3, .dependencies = 2}));
            // Still promised: it keeps everything.
            cache.release_dropped_builders();
            EXPECT_EQ(cache.census().artifacts, 3u);
        }
        cache.release_dropped_builders();
        EXPECT_EQ(cache.census(), before) << "round " << round;
    }
    // The builders it used no longer name it: a newcomer at its address would be
    // discarded with them otherwise.
    for (const BuilderId id : {base.id(), leaf.id()}) {
        const auto* requesters = CacheTestAccess::dependents(cache, id);
        // Either no entry or an entry without the dropped id will do, since only the stale id
        // would be harmful.
        EXPECT_TRUE(requesters == nullptr || !requesters->contains(dropped_id));
    }
}

TEST(ArtifactCache, AKnownBuilderKeepsItsAddressFromNewBuilders) {
    Log log;
    ArtifactCache cache;
    BuilderId old_id = BuilderId(nullptr);
    {
        auto gone = node(log, "gone");
        old_id = gone.id();
        // The build makes the builder known, and that is what keeps its address occupied after the
        // promise is gone.
        cache.get_ref(gone);
    }
    // The allocator would hand the freed block of the same size straight back.
    std::vector<ArtifactPromise<Node>> newcomers;
    for (int i = 0; i < 64; ++i) {
        newcomers.push_back(node(log, "new"));
        // Ids are addresses, so a newcomer at the old one would be served the artifact of `gone`.
        EXPECT_NE(newcomers.back().id(), old_id);
    }
    EXPECT_EQ(cache.get_ref(newcomers.front()).text, "new");
}

// Declared ahead because the two builders refer to each other: Holder's state stores promises of
// SelfDropper, and SelfDropper has a promise of Holder.
struct SelfDropper;

// Holds the only promise of a builder.
struct Holder {
    using Artifact = int;
    using DynState = std::vector<ArtifactPromise<SelfDropper>>;
    int build(ArtifactResolver<Holder>&) const { return 0; }
};

// Drops the only promise of itself during its own build.
struct SelfDropper {
    using Artifact = std::size_t;
    using DynState = artifact::NoDynState;
    ArtifactPromise<Holder> holder;
    std::shared_ptr<DropNote> note;

    std::size_t build(ArtifactResolver<SelfDropper>& resolver) const {
        // Destroys the only promise of the running builder, so from here on something other than a
        // promise has to keep it alive.
        resolver.get_dyn_state(holder)->clear();
        // This builder must still be alive: its fields are read below.
        return holder.id() == BuilderId(nullptr) ? 0 : note.use_count();
    }
};

TEST(ArtifactCache, KeepsTheBuilderAliveThroughItsBuild) {
    Log log;
    ArtifactCache cache;
    auto holder = ArtifactPromise<Holder>::create({});
    cache.set_dyn_state(holder, {});
    auto dropper = ArtifactPromise<SelfDropper>::create({holder, std::make_shared<DropNote>(log, "builder")});
    const BuilderId dropper_id = dropper.id();
    cache.get_dyn_state_mut(holder)->push_back(std::move(dropper));
    // Replaces whatever the move left in the local variable by an unrelated builder, so the
    // promise in the holder's state is the only one of the first builder.
    dropper = ArtifactPromise<SelfDropper>::create({holder, nullptr});

    // Refers into the vector that the build clears, so the promise handed to get_ref disappears
    // while the call is running.
    const auto& only_promise = cache.get_dyn_state(holder)->front();
    EXPECT_EQ(cache.get_ref(only_promise), 1u);
    // The builder itself is destroyed once its build is over, while its artifact and id remain.
    // Being known keeps the id reserved, not the builder alive.
    EXPECT_EQ(log.drops, Strings{"builder"});
    EXPECT_TRUE(CacheTestAccess::has_artifact(cache, dropper_id));
    EXPECT_TRUE(CacheTestAccess::is_known(cache, dropper_id));
}

TEST(ArtifactCache, ReturnsTheDynamicStateItWasGiven) {
    Log log;
    ArtifactCache cache;
    auto leaf = ArtifactPromise<Leaf>::create(Leaf{"leaf", &log});
    EXPECT_EQ(cache.get_dyn_state(leaf), nullptr);
    EXPECT_EQ(cache.get_dyn_state_cast<LeafState>(leaf.id()), nullptr);
    // Reading pins nothing; storing a state pins the id, and the state keeps it
    // pinned through the clean-up although nothing was ever built.
    EXPECT_FALSE(CacheTestAccess::is_known(cache, leaf.id()));
    // Setting a state returns the one it replaces, so the first call returns nothing.
    EXPECT_FALSE(cache.set_dyn_state(leaf, {1, false}).has_value());
    EXPECT_TRUE(CacheTestAccess::is_known(cache, leaf.id()));
    // Nothing was built, so there is no artifact to discard, and the state must survive: an
    // invalidation affects artifacts only.
    cache.invalidate(leaf);
    EXPECT_TRUE(CacheTestAccess::is_known(cache, leaf.id()));
    EXPECT_TRUE(log.builds.empty());

    auto previous = cache.set_dyn_state(leaf, {2, false});
    ASSERT_TRUE(previous.has_value());
    EXPECT_EQ(previous->value, 1);
    ASSERT_NE(cache.get_dyn_state(leaf), nullptr);
    EXPECT_EQ(cache.get_dyn_state(leaf)->value, 2);
    // The lookup by id and type and the lookup by promise lead to the same stored object.
    EXPECT_EQ(cache.get_dyn_state_cast<LeafState>(leaf.id()), cache.get_dyn_state_mut(leaf));
}

TEST(ArtifactCache, ReleasesArtifactsBeforeDynamicStates) {
    struct Noted {
        std::shared_ptr<DropNote> note;
    };
    struct WithState {
        using Artifact = Noted;
        using DynState = Noted;
        Log* log;
        Artifact build(ArtifactResolver<WithState>&) const { return {std::make_shared<DropNote>(*log, "artifact")}; }
    };
    Log log;
    // Declared outside the cache's scope, so the builder outlives the cache and both notes are
    // dropped by the cache's own destruction.
    auto promise = ArtifactPromise<WithState>::create({&log});
    {
        ArtifactCache cache;
        cache.set_dyn_state(promise, Noted{std::make_shared<DropNote>(log, "state")});
        cache.get_ref(promise);
    }
    EXPECT_EQ(log.drops, (Strings{"artifact", "state"}));
}

TEST(ArtifactCache, ReleasesDynamicStatesInReverseOrderOfFirstSetting) {
    struct Noted {
        std::shared_ptr<DropNote> note;
    };
    struct Stateful {
        using Artifact = int;
        using DynState = Noted;
        Artifact build(ArtifactResolver<Stateful>&) const { return 0; }
    };
    Log log;
    // Builders at scattered addresses, so that some ids share a bucket of a hash
    // map, whose own order then differs from the order of insertion.
    std::vector<ArtifactPromise<Stateful>> promises;
    // Kept until the end of the test, so that the blocks between the builders are not freed and
    // reused.
    std::vector<std::vector<char>> spacers;
    Strings expected;
    {
        ArtifactCache cache;
        for (int i = 0; i < 100; ++i) {
            // Gives sizes from 16 to 1012 bytes in an irregular order: 16 for i = 0, 956 for i =
            // 1, 899 for i = 2.
            spacers.emplace_back(static_cast<std::size_t>(16 + (i * 7919) % 997));
            promises.push_back(ArtifactPromise<Stateful>::create({}));
            cache.set_dyn_state(promises.back(), Noted{std::make_shared<DropNote>(log, "first " + std::to_string(i))});
            // Inserting at the front yields the reverse order directly: "99" first, "0" last.
            expected.insert(expected.begin(), std::to_string(i));
        }
        // Replacing a state keeps its builder's place in the order.
        cache.set_dyn_state(promises[0], Noted{std::make_shared<DropNote>(log, "again 0")});
        // The replaced state is released at once. Clearing the log afterwards leaves only the
        // drops from the cache's destruction to compare.
        EXPECT_EQ(log.drops, Strings{"first 0"});
        log.drops.clear();
    }
    for (std::string& name : expected) {
        // Builder 0 now holds "again 0" and is still expected last, because its first setting
        // counts and not the replacement.
        name = (name == "0" ? "again " : "first ") + name;
    }
    EXPECT_EQ(log.drops, expected);
}

TEST(BuilderId, DebugTextAndPointerText) {
    int place = 0;
    BuilderId id(&place);
    char expected[64];
    // Takes the expected text from the platform's own %p format, since the address differs from
    // run to run.
    std::snprintf(expected, sizeof expected, "%p", static_cast<void*>(&place));
    EXPECT_EQ(artifact::pointer_string(id), expected);
    EXPECT_EQ(artifact::debug_string(id), std::string("BuilderId(") + expected + ")");
    // A fixed address pins the exact form: lower case, with a 0x prefix and no padding. It is only
    // printed, never dereferenced.
    EXPECT_EQ(artifact::pointer_string(BuilderId(reinterpret_cast<const void*>(0xab0))), "0xab0");
}

struct Named {
    using Artifact = int;
    using DynState = artifact::NoDynState;
    std::string name;
    int build(ArtifactResolver<Named>&) const { return 0; }
};
// Has to be in the namespace of Named, so that argument-dependent lookup finds it when the
// promise's debug text includes its builder.
std::string debug_string(const Named& named) { return "Named { name: \"" + named.name + "\" }"; }

TEST(ArtifactPromise, DebugTextShowsTheBuilderAndTheId) {
    auto promise = ArtifactPromise<Named>::create({"n"});
    // The call is unqualified and picks the overload for promises, which puts the text of Named in
    // front of the id.
    EXPECT_EQ(debug_string(promise),
              "ArtifactPromise {builder: Named { name: \"n\" }, id: " + artifact::pointer_string(promise.id()) + "}");
}

}  // namespace
}  // namespace artifact_test
