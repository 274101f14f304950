#pragma once

// A fixture for tests of the engine's GPU objects as the game makes them: the GPU
// and the allocator built through the artifact cache on the real device, with the
// validation layer. Every message the layer reports on an instance the fixture has
// seen fails the test, and so does a device that outlives the cache.
//
//   class GpuImage : public hla::test::EngineGpuTest {};
//   TEST_F(GpuImage, Uploads) {
//       auto buffer = make_bound_buffer(64, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, HvHc::flags());
//       ...
//   }

#include "artifact/cache.hpp"
#include "engine/hla/gpu/gpu.hpp"
#include "engine/hla/memory.hpp"
#include "engine/lla/buffer.hpp"
#include "engine/lla/command.hpp"
#include "engine/lla/device.hpp"
#include "engine/lla/image.hpp"
#include "tests/support/gpu.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace hla::test {

// Records with `record` into a fresh command buffer on `queue`'s family, submits it
// alone and waits for the queue.
void submit_and_wait(const std::shared_ptr<lla::Device>& device, const lla::Queue& queue,
                     const std::function<lla::BaseRecorder(lla::BaseRecorder&&)>& record);

// The texels of mip level 0, layer 0 of colour image `image` (TRANSFER_SRC usage, 4
// bytes a texel), which is in `layout` after the work submitted to `queue` so far,
// copied out through a host-visible buffer from `allocator`. The image is left in
// TRANSFER_SRC_OPTIMAL.
std::vector<std::uint8_t> read_back_image(const std::shared_ptr<lla::Device>& device, const lla::Queue& queue,
                                          AllocatorState& allocator, std::shared_ptr<lla::Image> image,
                                          VkImageLayout layout);

class EngineGpuTest : public ::testing::Test {
protected:
    // Makes the cache, the GPU builder (validation and graphics, the default
    // selector) and the allocator; builds nothing.
    void SetUp() override;
    // Releases the cache, then fails the test for every message recorded and for
    // every device still alive. Objects the test holds must be gone by then.
    void TearDown() override;

    artifact::ArtifactCache& cache() { return *cache_; }
    const artifact::ArtifactPromise<Gpu>& gpu() const { return *gpu_; }
    const artifact::ArtifactPromise<Allocator>& allocator() const { return *allocator_; }

    // The allocator's artifact, built when it is not cached. The layer's messages
    // on its GPU's instance are recorded from the first time it is seen.
    std::shared_ptr<const AllocatorArtifact> built_allocator();
    // The allocator's state, as `Allocator::create` made it.
    DefaultAllocatorState& allocator_state();
    // The device and transfer queue of the allocator's current GPU (built first).
    std::shared_ptr<lla::Device> device() { return built_allocator()->gpu->device; }
    const lla::Queue& queue() { return built_allocator()->gpu->transfer_queue; }

    // A buffer without memory on the current device.
    std::shared_ptr<lla::Buffer> make_buffer(VkDeviceSize size, VkBufferUsageFlags usage);
    // A buffer with memory of `flags` from the allocator.
    std::shared_ptr<lla::Buffer> make_bound_buffer(VkDeviceSize size, VkBufferUsageFlags usage,
                                                   VkMemoryPropertyFlags flags);
    // A 2D RGBA8 image without memory on the current device.
    std::shared_ptr<lla::Image> make_image(std::uint32_t width, std::uint32_t height, VkImageUsageFlags usage);

    // The first `size` bytes of `src` (TRANSFER_SRC usage) as the device sees them
    // after the transfers submitted so far, copied out through a host-visible buffer.
    std::vector<std::uint8_t> read_back(std::shared_ptr<lla::Buffer> src, VkDeviceSize size);
    // The texels of mip level 0, layer 0 of colour image `image` (TRANSFER_SRC
    // usage, 4 bytes a texel), which is in `layout` after the transfers submitted so
    // far; it is left in TRANSFER_SRC_OPTIMAL.
    std::vector<std::uint8_t> read_back_image(std::shared_ptr<lla::Image> image, VkImageLayout layout);

private:

    std::optional<artifact::ArtifactCache> cache_;
    std::optional<artifact::ArtifactPromise<Gpu>> gpu_;
    std::optional<artifact::ArtifactPromise<Allocator>> allocator_;
    std::vector<std::unique_ptr<test_support::ValidationRecorder>> recorders_;
    std::vector<std::weak_ptr<lla::Device>> devices_;
};

}  // namespace hla::test
