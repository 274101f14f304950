/*
 * Checks that a change checker tells artifacts apart by identity, not by value, and has no share
 * in their lifetime. Each has_changed call compares with the remembered artifact and then
 * remembers the one given, so every expectation depends on the calls before it.
 */
#include "engine/hla/change_checker.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <new>

namespace hla {
namespace {

struct Artifact {
    int generation = 0;
};

TEST(RcChangeCheckerTest, FirstAndSameAreUnchangedAnotherIsChanged) {
    RcChangeChecker<Artifact> checker = RcChangeChecker<Artifact>::create();
    const auto first = std::make_shared<Artifact>(Artifact{1});
    const auto second = std::make_shared<Artifact>(Artifact{1});  // equal value, other artifact
    EXPECT_FALSE(checker.has_changed(first)) << "the first artifact seen";
    EXPECT_FALSE(checker.has_changed(first));
    EXPECT_FALSE(checker.has_changed(std::shared_ptr<Artifact>(first))) << "a copy of the handle";
    EXPECT_TRUE(checker.has_changed(second));
    EXPECT_FALSE(checker.has_changed(second)) << "the new one is remembered";
    EXPECT_TRUE(checker.has_changed(first)) << "going back is a change too";
}

TEST(RcChangeCheckerTest, DoesNotKeepTheArtifactAlive) {
    RcChangeChecker<Artifact> checker;
    auto artifact = std::make_shared<Artifact>();
    const std::weak_ptr<Artifact> watch = artifact;
    EXPECT_FALSE(checker.has_changed(artifact));
    // This was the only owner, since watch is weak; had the checker kept a shared pointer, watch
    // would not expire.
    artifact.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(checker.has_changed(std::make_shared<Artifact>()));
}

TEST(RcChangeCheckerTest, ANewArtifactAtTheReleasedOnesAddressIsChanged) {
    // Both artifacts live in one storage, so the second has the first one's address
    // for certain (an allocator may or may not hand it out again).
    alignas(Artifact) unsigned char storage[sizeof(Artifact)];
    const auto in_storage = [&](int generation) {
        // The storage is not from the heap, so the deleter only runs the destructor. The old
        // artifact must be released before the next one is constructed here.
        return std::shared_ptr<Artifact>(new (storage) Artifact{generation}, [](Artifact* a) { a->~Artifact(); });
    };
    RcChangeChecker<Artifact> checker;
    auto old = in_storage(1);
    EXPECT_FALSE(checker.has_changed(old));
    old.reset();
    const auto fresh = in_storage(2);
    ASSERT_EQ(static_cast<void*>(fresh.get()), static_cast<void*>(storage));
    // Both addresses are equal, so comparing raw pointers alone would report no change.
    EXPECT_TRUE(checker.has_changed(fresh));
    EXPECT_FALSE(checker.has_changed(fresh));
}

}  // namespace
}  // namespace hla
