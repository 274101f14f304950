/*
 * Checks at compile time which types count as builders and which can kinds offer which operations,
 * then runs a few builders through a cache. The rejected types each break one requirement, while a
 * specialization of BuildWith shows the other way to become a builder. Counter and Scaled follow a
 * change of dynamic state through invalidation to a dependent artifact. The last tests use the
 * cans directly, without a cache, to check type-exact casts and weak handles.
 */
#include "artifact/cache.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace artifact_test {
namespace {

using artifact::ArtifactCache;
using artifact::ArtifactPromise;
using artifact::ArtifactResolver;
using artifact::Builder;
using artifact::canning::BoxCan;
using artifact::canning::SharedCan;

// The baseline that satisfies Builder. The structs after it depart from it in one respect each, so
// a failing assertion points to a single requirement.
struct Good {
    using Artifact = int;
    using DynState = artifact::NoDynState;
    int build(ArtifactResolver<Good>&) const { return 1; }
};
struct NoArtifact {
    using DynState = artifact::NoDynState;
    int build(ArtifactResolver<NoArtifact>&) const { return 1; }
};
struct NoDynStateType {
    using Artifact = int;
    int build(ArtifactResolver<NoDynStateType>&) const { return 1; }
};
struct BuildsAnotherType {
    using Artifact = int;
    using DynState = artifact::NoDynState;
    // long converts to int implicitly and is still rejected, so a result that merely converts to
    // Artifact is not enough.
    long build(ArtifactResolver<BuildsAnotherType>&) const { return 1; }
};
struct MutatingBuild {
    using Artifact = int;
    using DynState = artifact::NoDynState;
    // Without const the method cannot be called on a const builder, which is what the concept
    // rejects here.
    int build(ArtifactResolver<MutatingBuild>&) { return 1; }
};
struct TakesAnotherResolver {
    using Artifact = int;
    using DynState = artifact::NoDynState;
    int build(ArtifactResolver<Good>&) const { return 1; }
};
struct NoBuild {
    using Artifact = int;
    using DynState = artifact::NoDynState;
};
struct ReferenceArtifact {
    using Artifact = int&;
    using DynState = artifact::NoDynState;
    // Needs no definition, because it is only named in the concept check and never called.
    int& build(ArtifactResolver<ReferenceArtifact>&) const;
};

static_assert(Builder<Good>);
static_assert(artifact::boxed::Builder<Good>);
// Good does declare a DynState, but NoDynState counts as having none.
static_assert(!artifact::HasDynState<Good>);
static_assert(!Builder<NoArtifact>);
static_assert(!Builder<NoDynStateType>);
static_assert(!Builder<BuildsAnotherType>);
static_assert(!Builder<MutatingBuild>);
static_assert(!Builder<TakesAnotherResolver>);
static_assert(!Builder<NoBuild>);
static_assert(!Builder<ReferenceArtifact>);
static_assert(!Builder<int>);

static_assert(artifact::canning::Can<BoxCan, int> && artifact::canning::CanRef<BoxCan, int> &&
              artifact::canning::CanSized<BoxCan, int>);
static_assert(artifact::canning::Can<SharedCan, int> && artifact::canning::CanRef<SharedCan, int> &&
              artifact::canning::CanSized<SharedCan, int> && artifact::canning::CanStrong<SharedCan>);
static_assert(!artifact::canning::CanStrong<BoxCan>);

// A promise has the size of its handle whatever operations it carries.
static_assert(sizeof(ArtifactPromise<Good>) == sizeof(std::shared_ptr<Good>));

// A builder that is written in the full form: it fills its artifact can's bin
// itself instead of going through the simple form's adaptor.
struct FullForm {
    using Artifact = std::string;
    using DynState = artifact::NoDynState;
};

}  // namespace
}  // namespace artifact_test

// A template can only be specialized in a namespace that encloses it, so artifact_test is closed
// around this. It has to come before the first use of Builder<FullForm> below, which would
// otherwise be evaluated without it.
template <>
struct artifact::BuildWith<artifact_test::FullForm, artifact::canning::BoxCan, artifact::canning::SharedCan> {
    static std::unique_ptr<std::string> build(const artifact_test::FullForm&, ArtifactResolver<artifact_test::FullForm>&) {
        return std::make_unique<std::string>("full");
    }
};

namespace artifact_test {
namespace {

static_assert(Builder<FullForm>);
// FullForm has no build member, so it fails the simple form's concept and is a builder only
// through the specialization above.
static_assert(!artifact::boxed::Builder<FullForm>);

TEST(Builder, TheFullFormIsBuiltThroughItsOwnBin) {
    ArtifactCache cache;
    EXPECT_EQ(cache.get_ref(ArtifactPromise<FullForm>::create({})), "full");
}

// An engine-style builder with operations on its promise: it keeps a count in
// its dynamic state and builds ten times that count.
struct Counter;

// Counter names this class as its Actions and is still incomplete here, so the methods are only
// declared and get their bodies after Counter is defined.
struct CounterActions : artifact::PromiseActions<Counter> {
    int value(ArtifactCache& cache) const;
    // Changes the state in place; the artifact depends on it, so the builder is
    // invalidated.
    void increment(ArtifactCache& cache) const;
};

struct CounterState {
    int count;
};

struct Counter {
    using Artifact = int;
    using DynState = CounterState;
    using Actions = CounterActions;

    // Stores the state together with creating the promise, because build reads my_state() without
    // checking that there is one.
    static ArtifactPromise<Counter> create(ArtifactCache& cache, int start) {
        auto promise = ArtifactPromise<Counter>::create({});
        cache.set_dyn_state(promise, CounterState{start});
        return promise;
    }

    int build(ArtifactResolver<Counter>& resolver) const { return resolver.my_state().count * 10; }
};

int CounterActions::value(ArtifactCache& cache) const { return cache.get_cloned(promise()); }

void CounterActions::increment(ArtifactCache& cache) const {
    // The cache cannot notice a write through this pointer. Without the invalidation that follows,
    // value() would go on returning the artifact of the old count.
    ++cache.get_dyn_state_mut(promise())->count;
    cache.invalidate(promise());
}

// Depends on a counter through its artifact.
struct Scaled {
    using Artifact = int;
    using DynState = artifact::NoDynState;
    ArtifactPromise<Counter> counter;
    // Resolving through the resolver records this builder as a dependent of the counter, so
    // invalidating the counter discards this artifact too.
    int build(ArtifactResolver<Scaled>& resolver) const { return resolver.resolve_ref(counter) + 1; }
};

TEST(Builder, PromiseCarriesTheOperationsTheBuilderNames) {
    ArtifactCache cache;
    auto counter = Counter::create(cache, 1);
    auto scaled = ArtifactPromise<Scaled>::create({counter});
    EXPECT_EQ(counter.value(cache), 10);
    EXPECT_EQ(cache.get_ref(scaled), 11);

    // Two steps take the count from 1 to 3, so the counter gives 30 and `scaled` 31. Nothing
    // invalidates `scaled` directly; only its recorded dependency makes it rebuild.
    counter.increment(cache);
    counter.increment(cache);

    EXPECT_EQ(cache.get_dyn_state(counter)->count, 3);
    EXPECT_EQ(counter.value(cache), 30);
    EXPECT_EQ(cache.get_ref(scaled), 31);
}

TEST(Canning, CastsOnlyToTheTypeItHolds) {
    BoxCan box = BoxCan::from_bin(BoxCan::into_bin(std::string("boxed")));
    ASSERT_NE(box.downcast_can_ref<std::string>(), nullptr);
    EXPECT_EQ(*box.downcast_can_ref<std::string>(), "boxed");
    // The type must match exactly: a string can be made from a const char*, but that is not the
    // type held.
    EXPECT_EQ(box.downcast_can_ref<const char*>(), nullptr);
    EXPECT_EQ(box.downcast_can_ref<int>(), nullptr);
    // A take of the wrong type returns nothing and leaves the value in place, so the take after it
    // still succeeds.
    EXPECT_FALSE(box.take<int>().has_value());
    EXPECT_EQ(box.take<std::string>(), "boxed");

    auto bin = SharedCan::into_bin(Good{});
    SharedCan shared = SharedCan::from_bin(bin);
    // The can points at the very object in the bin, not at a copy.
    EXPECT_EQ(shared.downcast_can_ref<Good>(), bin.get());
    EXPECT_EQ(SharedCan::bin_as_ptr(bin), bin.get());
    EXPECT_EQ(shared.downcast_can_ref<NoBuild>(), nullptr);
    EXPECT_EQ(shared.downcast_can_shared<NoBuild>(), nullptr);
    EXPECT_EQ(shared.downcast_can_shared<Good>(), bin);
}

TEST(Canning, WeakHandleUpgradesOnlyWhileTheValueLives) {
    auto bin = SharedCan::into_bin(Good{});
    std::weak_ptr<Good> observer = bin;
    auto weak = SharedCan::from_bin(bin).downgrade();
    {
        // The scope ends this strong handle before the bin is reset; otherwise it would keep the
        // value alive and the observer would not expire.
        auto strong = SharedCan::upgrade_from_weak(weak);
        ASSERT_TRUE(strong.has_value());
        EXPECT_EQ(strong->downcast_can_ref<Good>(), bin.get());
    }
    bin.reset();
    EXPECT_TRUE(observer.expired());
    EXPECT_FALSE(SharedCan::upgrade_from_weak(weak).has_value());
}

}  // namespace
}  // namespace artifact_test
