/*
 * Exercises how a Gpu builder turns a capability set and a device selector into an instance, a
 * device and a transfer queue, with each result kept in an ArtifactCache. The fake capability and
 * the counting selector take the place of the two inputs, so a test can steer the outcome and tell
 * from the selector's calls whether a build ran. A result is an expected value, and a failure is
 * stored just as a success is. A repeated request must give the stored result; on success the test
 * also invalidates the builder and must then get a new device.
 */
#include "artifact/cache.hpp"
#include "engine/hla/gpu/gpu.hpp"
#include "tests/support/gpu.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hla {
namespace {

// Answers every device with the same verdict.
class Verdict final : public Cap {
public:
    // SupportCheck takes a plain bool as well as an error, so this one class covers both a
    // capability that refuses a device and one that cannot decide.
    explicit Verdict(SupportCheck answer) : answer_(std::move(answer)) {}
    SupportCheck is_supported_by(const lla::PhysicalDevice&) const override { return answer_; }
    std::vector<std::string> device_ext_names() const override { return {}; }

private:
    SupportCheck answer_;
};

std::shared_ptr<const Caps> caps_of(CapSet set) {
    return std::make_shared<const CapSet>(std::move(set));
}

// A selector that notes how many candidates it was offered and picks `pick`.
struct CountingSelector {
    // Shared, so that any copy of the selector appends to the same list and the test can read the
    // calls through its own object. The pointer also lets the const call operator append.
    std::shared_ptr<std::vector<std::size_t>> offered = std::make_shared<std::vector<std::size_t>>();
    // An index into the offered candidates; nullopt declines them all.
    std::optional<std::size_t> pick = 0;
    std::optional<std::size_t> operator()(std::span<const lla::PhysicalDevice> candidates) const {
        offered->push_back(candidates.size());
        return pick;
    }
};

TEST(GpuBuild, BuildsTheDeviceAndItsTransferQueueOnceUntilInvalidated) {
    artifact::ArtifactCache cache;
    CountingSelector selector;
    auto gpu = Gpu::create(caps_of(CapSet::of(StandardValidation{}, Graphics{})), selector);
    const Gpu::Artifact first = cache.get_cloned(gpu);
    ASSERT_TRUE(first.has_value()) << debug_string(first.error());
    // The layer's messages fail the test from here on.
    auto recorder = test_support::ValidationRecorder::install((*first)->instance);
    ASSERT_TRUE(recorder.has_value()) << recorder.error();

    const GpuArtifact& built = **first;
    ASSERT_FALSE(built.queue_families.empty());
    // transfer_queue_family is a position in queue_families, while the queue reports a Vulkan
    // family index. The two are therefore compared through the index stored in the entry, not
    // directly.
    const QueueFamily& transfer = built.queue_families[built.transfer_queue_family];
    EXPECT_NE(transfer.props.queueFlags & VK_QUEUE_TRANSFER_BIT, 0u);
    EXPECT_EQ(built.transfer_queue.family_index(), transfer.index);
    EXPECT_EQ(built.transfer_queue.index(), 0u);
    EXPECT_EQ(built.device->physical_device().instance(), built.instance);
    EXPECT_EQ(built.device->enabled_extension_names(), std::vector<std::string>{"VK_KHR_swapchain"});
    // One call with one candidate, so the test expects exactly one candidate device on the machine
    // it runs on.
    EXPECT_EQ(*selector.offered, std::vector<std::size_t>{1});

    // A hit builds nothing and asks nobody.
    EXPECT_EQ(*cache.get_cloned(gpu), *first);
    EXPECT_EQ(selector.offered->size(), 1u);

    // After invalidation the selector is asked again and a new device is made.
    std::weak_ptr<lla::Device> old_device = built.device;
    cache.invalidate(gpu);
    const Gpu::Artifact second = cache.get_cloned(gpu);
    ASSERT_TRUE(second.has_value()) << debug_string(second.error());
    // `first` keeps the old device alive, so its address cannot be reused and different pointers
    // do mean different devices.
    EXPECT_NE((*second)->device, (*first)->device);
    EXPECT_EQ(selector.offered->size(), 2u);
    EXPECT_FALSE(old_device.expired());  // `first` still holds it
    EXPECT_TRUE(recorder.value()->take().empty());
}

TEST(GpuBuild, FailuresAreCachedErrors) {
    struct Row {
        const char* what;
        std::shared_ptr<const Caps> caps;
        std::optional<std::size_t> pick;
        const char* expected;
    };
    // The first two rows expect the same text: a set that no device supports and a selector that
    // declines end in one error.
    const Row rows[] = {
        {"no device supports the set", caps_of(CapSet::of(Verdict(false))), 0,
         "NoSuitablePhysicalDevice(NoSuitablePhysicalDevice)"},
        {"the selector picks none", caps_of(CapSet::of(Graphics{})), std::nullopt,
         "NoSuitablePhysicalDevice(NoSuitablePhysicalDevice)"},
        {"a capability cannot tell", caps_of(CapSet::of(Verdict(std::unexpected(CapSupportCheck::create("probe"))))),
         0, "CapSupportCheck"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        artifact::ArtifactCache cache;
        CountingSelector selector;
        selector.pick = row.pick;
        auto gpu = Gpu::create(row.caps, selector);
        const Gpu::Artifact& built = cache.get_ref(gpu);
        ASSERT_FALSE(built.has_value());
        // rfind from position 0 can match only at the start, so `expected` is a prefix and the
        // error text may go on with details.
        EXPECT_EQ(debug_string(built.error()).rfind(row.expected, 0), 0u) << debug_string(built.error());
        // Cached: asking again does not build again.
        const std::size_t asked = selector.offered->size();
        EXPECT_FALSE(cache.get_ref(gpu).has_value());
        EXPECT_EQ(selector.offered->size(), asked);
    }
}

TEST(GpuBuild, DebugTextShowsTheSelectorOnly) {
    auto gpu = Gpu::create(caps_of(CapSet::of(Graphics{})), default_device_selector);
    EXPECT_EQ(debug_string(gpu.builder()), "Gpu { pd_selector: .. }");
}

}  // namespace
}  // namespace hla
