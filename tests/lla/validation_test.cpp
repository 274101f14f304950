#include "engine/lla/buffer.hpp"
#include "engine/lla/device.hpp"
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
