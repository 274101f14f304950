#include "engine/lla/buffer.hpp"
#include "engine/lla/command.hpp"
#include "engine/lla/device.hpp"
#include "engine/lla/memory.hpp"
#include "engine/lla/recording.hpp"
#include "tests/support/gpu.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace lla {
namespace {

// The support must notice what it is there to notice, or every GPU test passes
// for the wrong reason.

bool mentions(const std::vector<std::string>& messages, const std::string& text) {
    return std::any_of(messages.begin(), messages.end(),
                       [&](const std::string& m) { return m.find(text) != std::string::npos; });
}

VkBuffer create_raw_buffer(const Device& device, VkDeviceSize size) {
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = size;
    info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    VkBuffer raw = VK_NULL_HANDLE;
    EXPECT_EQ(device.commands().vkCreateBuffer(device.vulkan_device(), &info, nullptr, &raw), VK_SUCCESS);
    return raw;
}

class GpuValidation : public test_support::GpuTest {};

TEST_F(GpuValidation, RecordsAValidUsageViolation) {
    // A buffer of zero bytes is invalid usage.
    auto buffer = Buffer::from_raw_parts(create_raw_buffer(*device(), 0), device(), false);
    buffer.reset();
    const auto messages = take_validation_messages();
    EXPECT_TRUE(mentions(messages, "VUID-VkBufferCreateInfo-size")) << testing::PrintToString(messages);
}

// The test set-up turns the layer's synchronization checks on for every GPU and
// window test. Hazards within one queue are what a device that runs everything
// in order never shows as a wrong picture, so only the layer can catch them.
TEST_F(GpuValidation, ReportsASynchronizationHazard) {
    const auto bound_buffer = [&](VkBufferUsageFlags usage) -> std::shared_ptr<Buffer> {
        auto buffer = Buffer::create(device(), BufferCreateInfo::builder().size(256).usage(usage).build());
        EXPECT_TRUE(buffer.has_value());
        const auto type = gpu().find_memory_type(0xFFFFFFFFu, 0);
        EXPECT_TRUE(type.has_value());
        auto memory = DeviceMemory::create(
            device(), MemoryAllocateInfo::builder().allocation_size(4096).memory_type_index(*type).build());
        EXPECT_TRUE(memory.has_value());
        EXPECT_TRUE((*buffer)->bind_memory(*memory, 0).has_value());
        return *buffer;
    };
    auto src = bound_buffer(VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
    auto dst = bound_buffer(VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    auto pool = CommandPool::create(
        device(), CommandPoolCreateInfo::builder().queue_family_index(gpu().queue_family_index()).build());
    ASSERT_TRUE(pool.has_value());
    auto command_buffer = CommandBuffer::create(CommandBufferAllocateInfo::builder().command_pool(*pool).build());
    ASSERT_TRUE(command_buffer.has_value());
    auto recorder = begin(std::move(*command_buffer), CommandBufferBeginInfo::builder().build());
    ASSERT_TRUE(recorder.has_value());
    // Two copies into the same bytes with no barrier between them.
    auto recorded = end(std::move(*recorder)
                            .copy_buffer(src, dst, {VkBufferCopy{0, 0, 256}})
                            .copy_buffer(src, dst, {VkBufferCopy{0, 0, 256}}));
    ASSERT_TRUE(recorded.has_value());
    const auto messages = take_validation_messages();
    EXPECT_TRUE(mentions(messages, "SYNC-HAZARD-WRITE-AFTER-WRITE"))
        << "synchronization validation is off: " << testing::PrintToString(messages);
}

TEST(GpuValidationRelease, ReportsObjectsLeftBehind) {
    auto made = test_support::make_gpu();
    ASSERT_TRUE(made.has_value()) << made.error();
    std::optional<test_support::Gpu> gpu = std::move(*made);
    // Never destroyed: the layer reports it when the device goes.
    create_raw_buffer(*gpu->device, 16);
    const auto messages = test_support::release_gpu(gpu);
    EXPECT_FALSE(gpu.has_value());
    EXPECT_TRUE(mentions(messages, "VkBuffer")) << testing::PrintToString(messages);
}

TEST(GpuValidationRelease, ReportsObjectsThatOutliveTheGpu) {
    auto made = test_support::make_gpu();
    ASSERT_TRUE(made.has_value()) << made.error();
    std::optional<test_support::Gpu> gpu = std::move(*made);
    auto kept = Buffer::create(gpu->device, BufferCreateInfo::builder().size(16).usage(VK_BUFFER_USAGE_TRANSFER_SRC_BIT).build());
    ASSERT_TRUE(kept.has_value());
    const auto messages = test_support::release_gpu(gpu);
    EXPECT_TRUE(mentions(messages, "outlive the test")) << testing::PrintToString(messages);
}

}  // namespace
}  // namespace lla
