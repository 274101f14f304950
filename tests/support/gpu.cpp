/*
 * Brings up a Vulkan instance, device and graphics queue for a test and turns what the validation
 * layer says into test failures. SetUp stores the result of make_gpu in the fixture, and TearDown
 * hands it to release_gpu and fails the test once for each message returned. In between, the layer
 * calls back into the recorder, which appends to a list that stays with it until taken. The
 * recorder must be in place before the device is made and must outlast it, since destroying the
 * device can itself produce messages.
 */
#include "tests/support/gpu.hpp"

namespace test_support {

std::expected<std::unique_ptr<ValidationRecorder>, std::string> ValidationRecorder::install(
    std::shared_ptr<lla::Instance> instance) {
    const auto& report = instance->debug_report();
    if (!report) {
        return std::unexpected(std::string("the instance was created without layers, so without VK_EXT_debug_report"));
    }
    // A plain new, because std::make_unique cannot reach the private constructor. The recorder
    // lives on the heap so that its address, given to Vulkan below as user data, stays the same
    // when the unique_ptr is moved.
    std::unique_ptr<ValidationRecorder> recorder(new ValidationRecorder(instance));
    VkDebugReportCallbackCreateInfoEXT info{};
    info.sType = VK_STRUCTURE_TYPE_DEBUG_REPORT_CALLBACK_CREATE_INFO_EXT;
    info.flags = VK_DEBUG_REPORT_ERROR_BIT_EXT | VK_DEBUG_REPORT_WARNING_BIT_EXT |
                 VK_DEBUG_REPORT_PERFORMANCE_WARNING_BIT_EXT;
    info.pfnCallback = &ValidationRecorder::record;
    info.pUserData = recorder.get();
    const VkResult result =
        report->commands.vkCreateDebugReportCallbackEXT(instance->vulkan_instance(), &info, nullptr, &recorder->callback_);
    if (result != VK_SUCCESS) {
        return std::unexpected("vkCreateDebugReportCallbackEXT failed: " + std::to_string(result));
    }
    return recorder;
}

ValidationRecorder::~ValidationRecorder() {
    // The recorder's own share of the instance keeps it alive for this call, whoever else has let
    // go.
    instance_->debug_report()->commands.vkDestroyDebugReportCallbackEXT(instance_->vulkan_instance(), callback_,
                                                                         nullptr);
}

VKAPI_ATTR VkBool32 VKAPI_CALL ValidationRecorder::record(VkDebugReportFlagsEXT flags, VkDebugReportObjectTypeEXT,
                                                          std::uint64_t, std::size_t, std::int32_t,
                                                          const char* layer_prefix, const char* message,
                                                          void* user_data) {
    auto* recorder = static_cast<ValidationRecorder*>(user_data);
    // Performance warnings also come out as "warning"; only the error bit is told apart.
    const char* kind = (flags & VK_DEBUG_REPORT_ERROR_BIT_EXT) ? "error" : "warning";
    recorder->messages_.push_back(std::string(kind) + " [" + (layer_prefix != nullptr ? layer_prefix : "") + "] " +
                                  (message != nullptr ? message : ""));
    // VK_FALSE lets the Vulkan call that caused the message go ahead; VK_TRUE would ask the layer
    // to abort it.
    return VK_FALSE;
}

std::optional<std::uint32_t> Gpu::find_memory_type(std::uint32_t type_bits, VkMemoryPropertyFlags properties) const {
    const VkPhysicalDeviceMemoryProperties memory = physical_device.get_memory_properties();
    for (std::uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
        // Bit i of type_bits stands for memory type i. With type_bits 6 (binary 110), type 0 is
        // passed over and types 1 and 2 are tried in that order. Comparing with == asks for every
        // requested flag, not just one; properties of 0 accept the first allowed type.
        if ((type_bits & (1u << i)) != 0 && (memory.memoryTypes[i].propertyFlags & properties) == properties) {
            return i;
        }
    }
    return std::nullopt;
}

std::expected<Gpu, std::string> make_gpu(const GpuOptions& options) {
    lla::InstanceCreateInfo instance_info;
    instance_info.enabled_extension_names = options.instance_extensions;
    instance_info.enabled_layer_names = {validation_layer};
    // No application info, as the game: the instance is Vulkan 1.0, so the checks
    // that apply only to 1.0 (a zero-height viewport, say) fire in tests too.
    auto instance = lla::Instance::create(instance_info);
    if (!instance) {
        return std::unexpected("no Vulkan instance with " + std::string(validation_layer) + ": " +
                               debug_string(instance.error()));
    }
    // Installed before any device exists, so that messages from creating the device are recorded
    // too.
    auto recorder = ValidationRecorder::install(*instance);
    if (!recorder) {
        return std::unexpected(recorder.error());
    }
    auto devices = lla::PhysicalDevice::enumerate(*instance);
    if (!devices) {
        return std::unexpected("cannot enumerate physical devices: " + debug_string(devices.error()));
    }
    for (const lla::PhysicalDevice& physical_device : *devices) {
        const auto families = physical_device.get_queue_family_properties();
        for (std::uint32_t family = 0; family < families.size(); ++family) {
            // If family 0 only computes and family 1 has graphics, family 1 is taken. A device
            // without a graphics family falls through to the next one.
            if ((families[family].queueFlags & VK_QUEUE_GRAPHICS_BIT) == 0 || families[family].queueCount == 0) {
                continue;
            }
            auto info = lla::DeviceCreateInfo::builder()
                            .queue_create_infos({lla::QueueCreateInfo::builder()
                                                     .queue_family_index(family)
                                                     .queue_priorities({1.0f})
                                                     .build()})
                            .enabled_extension_names(options.device_extensions)
                            .enabled_features(options.features)
                            .build();
            auto device = lla::Device::create(physical_device, info);
            if (!device) {
                // A failure here ends the search; later physical devices are not tried.
                return std::unexpected("cannot create a device: " + debug_string(device.error()));
            }
            lla::Queue queue = lla::Device::get_queue(*device, family, 0);
            // Moving the recorder moves only the pointer to it, so the callback's user data stays
            // valid.
            return Gpu{*instance, std::move(*recorder), physical_device, std::move(*device), std::move(queue)};
        }
    }
    return std::unexpected(std::string("no physical device with a graphics queue"));
}

std::vector<std::string> release_gpu(std::optional<Gpu>& gpu) {
    // Empty when SetUp failed, as GoogleTest runs TearDown even then.
    if (!gpu) {
        return {};
    }
    // A device that cannot even go idle is a failure of the test, never a reason to
    // drop what the layer said about it.
    std::vector<std::string> failures;
    if (auto idle = gpu->device->wait_idle(); !idle) {
        failures.push_back("the device did not go idle: " + debug_string(idle.error()));
    }
    // Both are taken out of the Gpu so that they survive its reset: the callback has to be there
    // while the device is destroyed.
    std::shared_ptr<lla::Instance> instance = gpu->instance;
    std::unique_ptr<ValidationRecorder> recorder = std::move(gpu->validation);
    // Everything made from the device goes first, so the layer can still report
    // objects that were never destroyed when the device goes.
    gpu.reset();
    // Taken only after the reset, or messages from destroying the device would be lost.
    std::vector<std::string> messages = recorder->take();
    messages.insert(messages.end(), failures.begin(), failures.end());
    // Two holders are expected here: the local pointer and the recorder. A count of 3 is thus
    // reported as 1 holder.
    if (instance.use_count() > 2) {
        messages.push_back("objects made from the GPU outlive the test (" + std::to_string(instance.use_count() - 2) +
                           " holders of the instance besides the support)");
    }
    recorder.reset();
    return messages;
}

void GpuTest::SetUp() {
    auto gpu = make_gpu(gpu_options());
    // On failure this returns from SetUp, so the dereference below never sees an error value.
    ASSERT_TRUE(gpu.has_value()) << "a GPU test needs a Vulkan device: " << gpu.error();
    gpu_ = std::move(*gpu);
}

void GpuTest::TearDown() {
    for (const std::string& message : release_gpu(gpu_)) {
        // ADD_FAILURE does not stop the function, so every message is reported, not just the
        // first.
        ADD_FAILURE() << "validation: " << message;
    }
}

}  // namespace test_support
