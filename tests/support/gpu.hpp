#pragma once

// Shared support for tests that need the real Vulkan device. A GPU test derives
// its fixture from `GpuTest`:
//
//   class BufferTest : public test_support::GpuTest {};
//   TEST_F(BufferTest, Creates) {
//       auto buffer = lla::Buffer::create(device(), info);   // objects are locals
//       ...
//   }                                                       // any validation message fails the test
//
// The fixture creates an instance with VK_LAYER_KHRONOS_validation, records every
// message the layer reports (errors, warnings, performance warnings) and fails the
// test in TearDown if any was recorded. When no device can be made the test fails;
// it never skips. Register such tests with `LABELS gpu`.

#include "engine/lla/device.hpp"
#include "engine/lla/instance.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

inline constexpr const char* validation_layer = "VK_LAYER_KHRONOS_validation";

// Collects the messages the validation layer reports on one instance, through a
// debug-report callback of its own. The instance must have been created with
// layers (so with VK_EXT_debug_report).
class ValidationRecorder {
public:
    static std::expected<std::unique_ptr<ValidationRecorder>, std::string> install(
        std::shared_ptr<lla::Instance> instance);

    ValidationRecorder(const ValidationRecorder&) = delete;
    ValidationRecorder& operator=(const ValidationRecorder&) = delete;
    // Removes the callback; the instance may go after this.
    ~ValidationRecorder();

    const std::vector<std::string>& messages() const { return messages_; }
    // The messages so far, which are then forgotten.
    std::vector<std::string> take() { return std::exchange(messages_, {}); }

private:
    explicit ValidationRecorder(std::shared_ptr<lla::Instance> instance) : instance_(std::move(instance)) {}
    static VKAPI_ATTR VkBool32 VKAPI_CALL record(VkDebugReportFlagsEXT flags, VkDebugReportObjectTypeEXT,
                                                 std::uint64_t, std::size_t, std::int32_t, const char* layer_prefix,
                                                 const char* message, void* user_data);

    std::shared_ptr<lla::Instance> instance_;
    VkDebugReportCallbackEXT callback_ = VK_NULL_HANDLE;
    std::vector<std::string> messages_;
};

struct GpuOptions {
    // Added to the instance (the validation layer is always on).
    std::vector<std::string> instance_extensions;
    std::vector<std::string> device_extensions;
    // None enables every supported feature.
    std::optional<VkPhysicalDeviceFeatures> features;
};

// An instance with validation, the first physical device with a graphics queue
// family, and a device with one queue of that family.
struct Gpu {
    std::shared_ptr<lla::Instance> instance;
    std::unique_ptr<ValidationRecorder> validation;
    lla::PhysicalDevice physical_device;
    std::shared_ptr<lla::Device> device;
    lla::Queue queue;

    std::uint32_t queue_family_index() const { return queue.family_index(); }
    // The first memory type allowed by `type_bits` with all of `properties`, or none.
    std::optional<std::uint32_t> find_memory_type(std::uint32_t type_bits, VkMemoryPropertyFlags properties) const;
};

// Makes a `Gpu`, or says why it could not.
std::expected<Gpu, std::string> make_gpu(const GpuOptions& options = {});

// Releases `gpu` in order (device objects first, the recorder before the instance)
// and returns the validation messages recorded until then. Objects made from the
// device must be gone already; if something else still holds the instance, that is
// reported as a message too.
std::vector<std::string> release_gpu(std::optional<Gpu>& gpu);

class GpuTest : public ::testing::Test {
protected:
    // Override to ask for extensions or features.
    virtual GpuOptions gpu_options() const { return {}; }

    void SetUp() override;
    // Fails the test for every validation message recorded during it. Objects the
    // test keeps in its own fixture members must be released before this runs.
    void TearDown() override;

    Gpu& gpu() { return *gpu_; }
    const std::shared_ptr<lla::Device>& device() { return gpu_->device; }
    const std::shared_ptr<lla::Instance>& instance() { return gpu_->instance; }
    const lla::PhysicalDevice& physical_device() { return gpu_->physical_device; }
    lla::Queue& queue() { return gpu_->queue; }

    // For a test that provokes messages on purpose: the messages so far, which then
    // no longer fail the test.
    std::vector<std::string> take_validation_messages() { return gpu_->validation->take(); }

private:
    std::optional<Gpu> gpu_;
};

}  // namespace test_support
