/*
 * Follows a capability set through the first steps of making a Vulkan device: instance, physical
 * devices, choice of one, logical device and its queues. A test calls `start` first, which fills
 * `instance_`, `recorder_` and `devices_`; it then either creates a device and inspects it, or
 * asks capabilities directly about a physical device. Validation messages still in the recorder at
 * the end become failures in `TearDown`, which then checks that nothing else holds the instance.
 * The display fixture wraps the same flow in GLFW, whose required extensions must be known before
 * the instance is made and whose window surface must be gone before the instance is.
 */
#include "engine/hla/gpu/caps.hpp"
#include "engine/hla/gpu/device.hpp"
#include "engine/hla/gpu/select.hpp"
#include "engine/hla/present.hpp"
#include "engine/lla/surface.hpp"
#include "tests/support/gpu.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hla {
namespace {

// The first steps of building the GPU for a capability set, with the validation
// layer's messages recorded on the instance made from the set (which must ask for
// the layer). Any message fails the test.
class GpuCaps : public ::testing::Test {
protected:
    // Makes the instance from `caps` and finds the devices it supports.
    void start(const Caps& caps) {
        auto instance = lla::Instance::create(instance_create_info(caps));
        ASSERT_TRUE(instance.has_value()) << debug_string(instance.error());
        instance_ = *instance;
        // Installed before the devices are listed, so messages from enumeration and from device
        // creation are both caught.
        auto recorder = test_support::ValidationRecorder::install(instance_);
        ASSERT_TRUE(recorder.has_value()) << recorder.error();
        recorder_ = std::move(*recorder);
        auto devices = lla::PhysicalDevice::enumerate(instance_);
        ASSERT_TRUE(devices.has_value()) << debug_string(devices.error());
        // `device()` calls `front()`, which is undefined on an empty vector, so an empty list has
        // to stop the test here.
        ASSERT_FALSE(devices->empty()) << "the test needs a Vulkan device";
        devices_ = std::move(*devices).items();
    }

    // The first device `caps` supports, made as the GPU build makes it.
    std::optional<CreatedDevice> create_first_supported(const Caps& caps) {
        // gtest's fatal assertions need a function returning void, so each step here pairs an
        // `EXPECT_` with an early return of nullopt.
        auto candidates = supported_devices(caps, devices_);
        EXPECT_TRUE(candidates.has_value());
        if (!candidates) {
            return std::nullopt;
        }
        // An empty candidate list is not an error of the step before; it shows up here as no
        // chosen device.
        auto chosen = select_physical_device(std::move(*candidates), default_device_selector);
        EXPECT_TRUE(chosen.has_value()) << "no device supports the set";
        if (!chosen) {
            return std::nullopt;
        }
        auto created = create_device(*chosen, caps);
        // gtest evaluates the streamed message only when the check fails, so `error()` is not
        // called on a successful result.
        EXPECT_TRUE(created.has_value()) << debug_string(created.error());
        return created ? std::optional(std::move(*created)) : std::nullopt;
    }

    // Takes the messages out of the recorder, so a test that provokes some on purpose calls this
    // to keep `TearDown` from failing it. Without a recorder, as after a `start` that stopped
    // early, the list is empty.
    std::vector<std::string> take_validation_messages() { return recorder_ ? recorder_->take() : std::vector<std::string>{}; }

    // The messages have to be read before the recorder is reset, and both the devices and the
    // recorder go before the instance is counted.
    void TearDown() override {
        devices_.clear();
        for (const std::string& message : take_validation_messages()) {
            ADD_FAILURE() << "validation: " << message;
        }
        recorder_.reset();
        // Null when `start` failed before storing an instance. By now the test body's locals are
        // destroyed, so a count above 1 means some object still shares ownership.
        if (instance_) {
            EXPECT_EQ(instance_.use_count(), 1) << "objects made from the instance outlive the test";
        }
        instance_.reset();
    }

    // The first device in enumeration order, which need not be the one the selector picks. Needs a
    // `start` that succeeded.
    const lla::PhysicalDevice& device() const { return devices_.front(); }

    // Declared before the recorder and the devices, so it is destroyed after them if `TearDown`
    // did not release it.
    std::shared_ptr<lla::Instance> instance_;
    std::unique_ptr<test_support::ValidationRecorder> recorder_;
    std::vector<lla::PhysicalDevice> devices_;
};

TEST_F(GpuCaps, GraphicsAloneMakesAValidDevice) {
    // The swapchain extension on the device needs the surface extension on the
    // instance, which only `Present` asked for.
    const CapSet caps = CapSet::of(StandardValidation{}, Graphics{});
    start(caps);
    // A failed assertion inside `start` returns only from `start`, so the test has to stop itself
    // before it uses the members.
    ASSERT_FALSE(HasFatalFailure());
    // The iterators are compared across two calls, which is valid only because both calls refer to
    // the same vector.
    EXPECT_TRUE(std::ranges::find(instance_->enabled_extension_names(), "VK_KHR_surface") !=
                instance_->enabled_extension_names().end());
    auto created = create_first_supported(caps);
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(created->device->enabled_extension_names(), std::vector<std::string>{"VK_KHR_swapchain"});
    EXPECT_TRUE(created->device->swapchain_commands().has_value());
}

// The callback says yes for each family, so `Present` rules out no device and the test needs no
// window.
TEST_F(GpuCaps, ExtensionsAskedForTwiceAreAccepted) {
    // Graphics and Present both ask for VK_KHR_surface and VK_KHR_swapchain.
    const CapSet caps = CapSet::of(
        StandardValidation{}, Graphics{},
        Present::create({}, [](VkInstance, VkPhysicalDevice, std::uint32_t) { return true; }));
    start(caps);
    ASSERT_FALSE(HasFatalFailure());
    auto created = create_first_supported(caps);
    ASSERT_TRUE(created.has_value());
    // Names are kept as asked, one entry per capability; merging duplicates would leave a single
    // entry and fail this check.
    EXPECT_EQ(created->device->enabled_extension_names(),
              (std::vector<std::string>{"VK_KHR_swapchain", "VK_KHR_swapchain"}));
}

TEST_F(GpuCaps, CreatesEveryQueueOfEveryFamily) {
    const CapSet caps = CapSet::of(StandardValidation{}, Graphics{});
    start(caps);
    ASSERT_FALSE(HasFatalFailure());
    auto created = create_first_supported(caps);
    ASSERT_TRUE(created.has_value());
    const auto props = created->device->physical_device().get_queue_family_properties();
    // One entry per family in the device's own order, so a position in `queue_families` is also
    // the family index.
    ASSERT_EQ(created->queue_families.size(), props.size());
    for (std::uint32_t i = 0; i < props.size(); ++i) {
        EXPECT_EQ(created->queue_families[i].index, i);
        EXPECT_EQ(created->queue_families[i].n_queues, props[i].queueCount);
        // The last queue of each family exists: the validation layer would report
        // a queue that was not created.
        const lla::Queue queue = lla::Device::get_queue(created->device, i, props[i].queueCount - 1);
        EXPECT_NE(queue.vulkan_queue(), VK_NULL_HANDLE);
    }
    // Vulkan lets a graphics family do transfers as well, so a device chosen for `Graphics` has a
    // family to find.
    EXPECT_TRUE(find_transfer_family(created->queue_families).has_value());
}

// A capability set asking for exactly the given device extensions.
class ExtensionCaps final : public Caps {
public:
    explicit ExtensionCaps(std::vector<MaybeOptional> extensions) : extensions_(std::move(extensions)) {}
    // Says yes to each device, so a missing extension is met by `create_device` and not by the
    // support check.
    SupportCheck are_supported_by(const lla::PhysicalDevice&) const override { return true; }
    std::vector<std::string> all_instance_layer_names() const override { return {"VK_LAYER_KHRONOS_validation"}; }
    // VK_KHR_swapchain on the device depends on this instance extension.
    std::vector<std::string> all_instance_ext_names() const override { return {"VK_KHR_surface"}; }
    std::vector<MaybeOptional> all_device_ext_names() const override { return extensions_; }

private:
    std::vector<MaybeOptional> extensions_;
};

TEST_F(GpuCaps, AnOptionalExtensionTheDeviceLacksIsLeftOut) {
    const ExtensionCaps caps({MaybeOptional::optional("VK_KARTOVO_no_such_extension"),
                              MaybeOptional::optional("VK_KHR_swapchain")});
    start(caps);
    ASSERT_FALSE(HasFatalFailure());
    // Called on the first device without selection, since this set would accept any device anyway.
    auto created = create_device(device(), caps);
    ASSERT_TRUE(created.has_value()) << debug_string(created.error());
    // The missing name comes first in the request, so this also shows that skipping it does not
    // drop the names after it.
    EXPECT_EQ(created->device->enabled_extension_names(), std::vector<std::string>{"VK_KHR_swapchain"});
}

TEST_F(GpuCaps, ARequiredExtensionTheDeviceLacksFailsCreation) {
    const ExtensionCaps caps({MaybeOptional::required("VK_KARTOVO_no_such_extension")});
    start(caps);
    ASSERT_FALSE(HasFatalFailure());
    auto created = create_device(device(), caps);
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(debug_string(created.error()), "ExtensionNotPresent(ExtensionNotPresent)");
    // The layer rightly names the unknown extension; that was the point.
    take_validation_messages();
}

TEST_F(GpuCaps, DeviceCapabilitiesAnswerFromTheDevice) {
    start(CapSet::of(StandardValidation{}));
    ASSERT_FALSE(HasFatalFailure());
    for (const lla::PhysicalDevice& physical_device : devices_) {
        const VkPhysicalDeviceFeatures features = physical_device.get_features();
        EXPECT_EQ(GeometryShader{}.is_supported_by(physical_device), features.geometryShader == VK_TRUE);
        EXPECT_EQ(TessShader{}.is_supported_by(physical_device), features.tessellationShader == VK_TRUE);
        // Both conditions count: a device with a graphics family but without the needed features
        // must be refused, and so must one with the features but no such family.
        EXPECT_EQ(Graphics{}.is_supported_by(physical_device),
                  any_family_has(physical_device.get_queue_family_properties(), VK_QUEUE_GRAPHICS_BIT) &&
                      draws_raster_pipelines(features));
        EXPECT_EQ(StandardValidation{}.is_supported_by(physical_device), true);
    }
    // The machine's software device draws, and has both shader stages.
    EXPECT_EQ(Graphics{}.is_supported_by(device()), true);
    EXPECT_EQ(GeometryShader{}.is_supported_by(device()), true);
    EXPECT_EQ(TessShader{}.is_supported_by(device()), true);
}

TEST_F(GpuCaps, PresentAsksTheWindowSystemAboutTheDevicesFamilies) {
    start(CapSet::of(StandardValidation{}));
    ASSERT_FALSE(HasFatalFailure());
    const auto n_families = static_cast<std::uint32_t>(device().get_queue_family_properties().size());
    std::vector<std::uint32_t> asked;
    // Builds a callback with a fixed answer. `answer` is captured by copy because the parameter is
    // gone once the outer lambda returns; `asked` outlives each callback and is captured by
    // reference.
    const auto answering = [&](bool answer) {
        return [&, answer](VkInstance instance, VkPhysicalDevice physical_device, std::uint32_t family) {
            EXPECT_EQ(instance, instance_->vulkan_instance());
            EXPECT_EQ(physical_device, device().vulkan_physical_device());
            asked.push_back(family);
            return answer;
        };
    };
    EXPECT_EQ(Present::create({}, answering(false)).is_supported_by(device()), false);
    // A no from one family does not settle the question, so refusing the device takes a call for
    // each family.
    EXPECT_EQ(asked.size(), n_families) << "every family was asked";
    asked.clear();
    EXPECT_EQ(Present::create({}, answering(true)).is_supported_by(device()), true);
    // The first yes ends the search: family 0 agrees and the others are not asked.
    EXPECT_EQ(asked, std::vector<std::uint32_t>{0});
    // A set with Present and a window system that cannot present drops the device.
    const CapSet caps = CapSet::of(Graphics{}, Present::create({}, answering(false)));
    // No candidate is still a successful result with an empty list; the error case is kept for
    // queries that fail.
    const auto candidates = supported_devices(caps, devices_);
    ASSERT_TRUE(candidates.has_value());
    EXPECT_TRUE(candidates->empty());
}

// The window system's own answer, on an X display, and what the engine makes of a
// real window surface.
class GpuDisplayCaps : public GpuCaps {
protected:
    void SetUp() override {
        ASSERT_EQ(glfwInit(), GLFW_TRUE) << "needs an X display";
        // Checked before asking for the extensions, because GLFW returns a null array where Vulkan
        // cannot be used.
        ASSERT_EQ(glfwVulkanSupported(), GLFW_TRUE);
        std::uint32_t count = 0;
        const char** names = glfwGetRequiredInstanceExtensions(&count);
        // GLFW owns the array, so the names are copied into strings that the fixture owns.
        surface_exts_.assign(names, names + count);
    }

    void TearDown() override {
        // The surface goes before its window.
        surface_.reset();
        if (window_ != nullptr) {
            glfwDestroyWindow(window_);
        }
        // Runs after the surface is destroyed, so messages from that call are still recorded, and
        // before GLFW shuts down.
        GpuCaps::TearDown();
        glfwTerminate();
    }

    // Reads the names that `SetUp` stored. The set given to `start` must include this capability
    // if the test opens a window, or the instance lacks the extensions its surface needs.
    Present present() const {
        return Present::create(surface_exts_, [](VkInstance instance, VkPhysicalDevice device, std::uint32_t family) {
            return glfwGetPhysicalDevicePresentationSupport(instance, device, family) == GLFW_TRUE;
        });
    }

    void open_window(int width, int height) {
        // By default GLFW makes an OpenGL context for the window, and a window with a context
        // cannot get a Vulkan surface.
        glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        window_ = glfwCreateWindow(width, height, "hla caps", nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        VkSurfaceKHR raw = VK_NULL_HANDLE;
        ASSERT_EQ(glfwCreateWindowSurface(instance_->vulkan_instance(), window_, nullptr, &raw), VK_SUCCESS);
        surface_ = lla::Surface::from_raw_parts(raw, instance_);
    }

    std::vector<std::string> surface_exts_;
    GLFWwindow* window_ = nullptr;
    std::shared_ptr<lla::Surface> surface_;
};

TEST_F(GpuDisplayCaps, TheWindowSystemCanPresentFromTheDevice) {
    const CapSet caps = CapSet::of(StandardValidation{}, Graphics{}, present());
    start(caps);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(caps.are_supported_by(device()), true);
    auto created = create_first_supported(caps);
    ASSERT_TRUE(created.has_value());
}

TEST_F(GpuDisplayCaps, SwapchainChoicesForAWindowSurface) {
    const CapSet caps = CapSet::of(StandardValidation{}, present());
    start(caps);
    ASSERT_FALSE(HasFatalFailure());
    open_window(320, 200);
    ASSERT_FALSE(HasFatalFailure());
    const auto support = SwapchainSupport::create(device(), *surface_);
    ASSERT_TRUE(support.has_value()) << debug_string(support.error());
    const auto format = support->select_surface_format();
    ASSERT_TRUE(format.has_value());
    EXPECT_EQ(format->format, VK_FORMAT_B8G8R8A8_SRGB);
    EXPECT_EQ(format->colorSpace, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR);
    // The software driver offers MAILBOX among others.
    EXPECT_EQ(support->select_present_mode(), VK_PRESENT_MODE_MAILBOX_KHR);
    // One image more than the minimum: a surface that needs at least 3 gives 4.
    EXPECT_EQ(support->choose_n_images(), support->capabilities.minImageCount + 1);
    // The arguments differ from the window's size on purpose: the surface reports 320 × 200
    // itself, and that must win over 1 × 1.
    const VkExtent2D extent = support->choose_extent(1, 1);
    EXPECT_EQ(extent.width, 320u);
    EXPECT_EQ(extent.height, 200u);
}

}  // namespace
}  // namespace hla
