/*
 * Checks how a set of capabilities becomes the layer and extension requests and the verdict on a
 * device. Tests of a whole set go through CapSet, which joins its members' lists and asks the
 * members one after another. The others call the predicates for queue families, features, depth
 * formats and presentation on hand-made values. Order is part of the contract, so fakes and
 * lambdas write down each question they get, and the tests compare that record as well as the
 * answer.
 */
#include "engine/hla/gpu/caps.hpp"
#include "tests/hla/fake_device.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace hla {
namespace {

using test::cannot_tell;
using test::fake_device;
using test::TableCap;

// The answer is captured by value, so the returned query stays valid after this call ends.
PresentationSupport always(bool answer) {
    return [answer](VkInstance, VkPhysicalDevice, std::uint32_t) { return answer; };
}

TEST(CapSetTest, ListsAreTheMembersListsInMemberOrder) {
    // Present is handed VK_KHR_surface although it adds that name itself. The instance list
    // therefore has four entries: one from Graphics, then Present's own and the two given here.
    // The shader members add no names to any list.
    const CapSet caps = CapSet::of(StandardValidation{}, Graphics{},
                                   Present::create({"VK_KHR_surface", "VK_KHR_xcb_surface"}, always(true)),
                                   GeometryShader{}, TessShader{});
    EXPECT_EQ(caps.all_instance_layer_names(), std::vector<std::string>{"VK_LAYER_KHRONOS_validation"});
    EXPECT_EQ(caps.all_instance_ext_names(),
              (std::vector<std::string>{"VK_KHR_surface",                                          // Graphics
                                        "VK_KHR_surface", "VK_KHR_surface", "VK_KHR_xcb_surface"}));  // Present
    // Both ask for the swapchain; the request keeps both.
    EXPECT_EQ(caps.all_device_ext_names(), (std::vector<MaybeOptional>{MaybeOptional::required("VK_KHR_swapchain"),
                                                                       MaybeOptional::required("VK_KHR_swapchain")}));
    // With no members there is nothing to join, so each list is empty rather than an error.
    const CapSet none = CapSet::of();
    EXPECT_TRUE(none.all_instance_layer_names().empty());
    EXPECT_TRUE(none.all_instance_ext_names().empty());
    EXPECT_TRUE(none.all_device_ext_names().empty());
}

TEST(CapSetTest, GraphicsAloneAsksForTheSurfaceExtensionItsSwapchainNeeds) {
    // Even without Present the instance list must name VK_KHR_surface, because VK_KHR_swapchain
    // depends on it and Vulkan wants such dependencies enabled too.
    const CapSet caps = CapSet::of(Graphics{});
    EXPECT_EQ(caps.all_instance_ext_names(), std::vector<std::string>{"VK_KHR_surface"});
    EXPECT_EQ(caps.all_device_ext_names(), std::vector<MaybeOptional>{MaybeOptional::required("VK_KHR_swapchain")});
}

TEST(CapSetTest, MembersAreAskedInOrderUntilOneDecides) {
    // One row is one set: what its members answer, the verdict of the whole set, and how many
    // members were asked before the verdict was settled.
    struct Row {
        std::string label;
        std::vector<SupportCheck> answers;  // of the members, in order, for device 1
        SupportCheck expected;
        std::size_t n_asked;
    };
    // Only a plain yes lets the walk go on. In the last row the first member agrees, the second
    // cannot tell and ends the walk, so the third is not asked and n_asked is 2. In the fifth row
    // the later refusal does not replace the earlier "cannot tell".
    const std::vector<Row> rows = {
        {"no members", {}, true, 0},
        {"all support", {true, true, true}, true, 3},
        {"first does not", {false, true}, false, 1},
        {"last does not", {true, true, false}, false, 3},
        {"first cannot tell", {cannot_tell("first"), false}, cannot_tell("first"), 1},
        {"one does not before one cannot tell", {false, cannot_tell("second")}, false, 1},
        {"second of two cannot tell", {true, cannot_tell("second"), cannot_tell("third")}, cannot_tell("second"), 2},
    };
    for (const Row& row : rows) {
        // Declared before the members because they keep a pointer to it, and inside the loop so
        // that each row counts from zero.
        std::vector<std::uintptr_t> asked;
        std::vector<std::shared_ptr<const Cap>> members;
        for (const SupportCheck& answer : row.answers) {
            // The table holds an answer for device 1 only, so the query below has to use
            // fake_device(1).
            members.push_back(std::make_shared<TableCap>(std::map<std::uintptr_t, SupportCheck>{{1, answer}}, &asked));
        }
        const CapSet caps = CapSet::create(members);
        EXPECT_EQ(caps.are_supported_by(fake_device(1)), row.expected) << row.label;
        EXPECT_EQ(asked.size(), row.n_asked) << row.label;
    }
}

TEST(CapSetTest, CopiesShareTheirMembers) {
    const CapSet caps = CapSet::of(Graphics{}, GeometryShader{});
    const CapSet copy = caps;
    ASSERT_EQ(copy.members().size(), 2u);
    // Comparing shared pointers compares addresses, so this holds only if both sets refer to the
    // same object, not to equal ones.
    EXPECT_EQ(copy.members()[0], caps.members()[0]);
    // The concrete type survives being stored as a Cap; a sliced copy would make the cast give
    // null.
    EXPECT_NE(dynamic_cast<const GeometryShader*>(copy.members()[1].get()), nullptr);
}

TEST(GraphicsTest, NeedsAFamilyWithTheGraphicsBit) {
    // Only the flags vary between families; the one queue, the timestamp bits and the transfer
    // granularity are fillers.
    const auto family = [](VkQueueFlags flags) { return VkQueueFamilyProperties{flags, 1, 0, {1, 1, 1}}; };
    // Neither a family's position nor its extra bits may matter: the bit is found in the second
    // family and also among three bits of one family.
    const std::vector<std::tuple<std::string, std::vector<VkQueueFamilyProperties>, bool>> rows = {
        {"no families", {}, false},
        {"compute and transfer only", {family(VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT)}, false},
        {"graphics second", {family(VK_QUEUE_TRANSFER_BIT), family(VK_QUEUE_GRAPHICS_BIT)}, true},
        {"graphics with more", {family(VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT)}, true},
    };
    for (const auto& [label, families, expected] : rows) {
        EXPECT_EQ(any_family_has(families, VK_QUEUE_GRAPHICS_BIT), expected) << label;
    }
    // Every requested flag, not any.
    EXPECT_FALSE(any_family_has(std::vector{family(VK_QUEUE_GRAPHICS_BIT)}, VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT));
}

TEST(DepthFormatTest, TheFirstCandidateTheDeviceMakesDepthAttachmentsOf) {
    const VkFormat d32 = VK_FORMAT_D32_SFLOAT;
    const VkFormat d32s8 = VK_FORMAT_D32_SFLOAT_S8_UINT;
    const VkFormat d24s8 = VK_FORMAT_D24_UNORM_S8_UINT;
    struct Row {
        const char* label;
        // What the device can use, as a set: the order in this list must not influence the choice.
        std::vector<VkFormat> usable;
        std::optional<VkFormat> expected;
    };
    // The candidates rank D32_SFLOAT, D32_SFLOAT_S8_UINT, D24_UNORM_S8_UINT. The second row lists
    // D24 first and still expects D32 with stencil, which shows that the function's ranking
    // decides and not the device's.
    const std::vector<Row> rows = {
        {"all of them (this machine)", {d32, d32s8, d24s8, VK_FORMAT_D16_UNORM}, d32},
        // Such a device used to be no candidate at all.
        {"no D32_SFLOAT", {d24s8, d32s8}, d32s8},
        {"only D24_UNORM_S8_UINT (with X8_D24, the other half of Vulkan's promise)",
         {d24s8, VK_FORMAT_X8_D24_UNORM_PACK32}, d24s8},
        {"only formats that are no candidates", {VK_FORMAT_D16_UNORM, VK_FORMAT_X8_D24_UNORM_PACK32}, std::nullopt},
        {"none", {}, std::nullopt},
    };
    for (const Row& row : rows) {
        const auto usable = [&](VkFormat format) { return std::ranges::find(row.usable, format) != row.usable.end(); };
        EXPECT_EQ(choose_depth_format(usable), row.expected) << row.label;
    }
}

TEST(GraphicsTest, NeedsTheFeaturesEveryRasterPipelineUses) {
    // The struct is zeroed first, so every feature not named here counts as absent.
    const auto features = [](bool depth_clamp, bool fill_mode_non_solid, bool sample_rate_shading) {
        VkPhysicalDeviceFeatures f{};
        f.depthClamp = depth_clamp ? VK_TRUE : VK_FALSE;
        f.fillModeNonSolid = fill_mode_non_solid ? VK_TRUE : VK_FALSE;
        f.sampleRateShading = sample_rate_shading ? VK_TRUE : VK_FALSE;
        return f;
    };
    // Depth clamp and non-solid fill are both needed, sample rate shading is not. It is on in the
    // two rows that lack one feature, to show that it cannot make up for it, and off in the row
    // that passes.
    const std::vector<std::tuple<std::string, VkPhysicalDeviceFeatures, bool>> rows = {
        {"none", features(false, false, false), false},
        {"depth clamp only", features(true, false, true), false},
        {"wire frame only", features(false, true, true), false},
        {"both", features(true, true, false), true},
        {"all three", features(true, true, true), true},
    };
    for (const auto& [label, given, expected] : rows) {
        EXPECT_EQ(draws_raster_pipelines(given), expected) << label;
    }
}

TEST(PresentTest, AsksTheWindowSystemAboutEachFamilyUntilOneCanPresent) {
    // The handles are only passed through and compared, never dereferenced, so made-up addresses
    // will do.
    const auto instance = reinterpret_cast<VkInstance>(std::uintptr_t{0x10});
    const auto device = reinterpret_cast<VkPhysicalDevice>(std::uintptr_t{0x20});
    struct Row {
        std::string label;
        std::uint32_t n_families;
        std::vector<std::uint32_t> presenting;
        bool expected;
        // The exact families queried, in order, which shows where the search stopped.
        std::vector<std::uint32_t> asked;
    };
    // With three families of which 0 and 2 can present, family 0 says yes and the search ends, so
    // asked is {0}. If only family 2 can, all three are asked. With zero families the query is not
    // called and the answer is false.
    const std::vector<Row> rows = {
        {"no family presents", 3, {}, false, {0, 1, 2}},
        {"the last one does", 3, {2}, true, {0, 1, 2}},
        {"the first one does", 3, {0, 2}, true, {0}},
        {"no families", 0, {}, false, {}},
    };
    for (const Row& row : rows) {
        std::vector<std::uint32_t> asked;
        const PresentationSupport query = [&](VkInstance i, VkPhysicalDevice d, std::uint32_t family) {
            EXPECT_EQ(i, instance);
            EXPECT_EQ(d, device);
            asked.push_back(family);
            return std::ranges::find(row.presenting, family) != row.presenting.end();
        };
        EXPECT_EQ(any_family_presents(instance, device, row.n_families, query), row.expected) << row.label;
        EXPECT_EQ(asked, row.asked) << row.label;
    }
}

TEST(PresentTest, AsksForTheSurfaceExtensionFirstThenTheWindowSystems) {
    // required_exts gives the names back as passed in; only the instance list gets VK_KHR_surface
    // put in front.
    const Present present = Present::create({"VK_KHR_xcb_surface", "VK_KHR_xlib_surface"}, always(true));
    EXPECT_EQ(present.required_exts(), (std::vector<std::string>{"VK_KHR_xcb_surface", "VK_KHR_xlib_surface"}));
    EXPECT_EQ(present.instance_ext_names(),
              (std::vector<std::string>{"VK_KHR_surface", "VK_KHR_xcb_surface", "VK_KHR_xlib_surface"}));
    EXPECT_EQ(present.device_ext_names(), std::vector<std::string>{"VK_KHR_swapchain"});
    EXPECT_TRUE(present.instance_layer_names().empty());
}

TEST(PresentDeathTest, NeedsThePresentationQuery) {
    // A missing query is refused at creation, not at the first device check. The statement runs in
    // a child process, which must exit with code 101 and print the text to stderr.
    EXPECT_EXIT((void)Present::create({}, nullptr), testing::ExitedWithCode(101), "presentation support query");
}

TEST(MaybeOptionalTest, KeepsNameAndKind) {
    const MaybeOptional required = MaybeOptional::required("VK_KHR_swapchain");
    const MaybeOptional optional = MaybeOptional::optional("VK_KHR_swapchain");
    EXPECT_EQ(required.get(), optional.get());
    EXPECT_FALSE(required.is_optional());
    EXPECT_TRUE(optional.is_optional());
    // Equality covers the kind as well as the name, so list comparisons in the tests above also
    // verify that the swapchain is required.
    EXPECT_NE(required, optional);
    EXPECT_EQ(debug_string(required), R"(Required("VK_KHR_swapchain"))");
    EXPECT_EQ(debug_string(optional), R"(Optional("VK_KHR_swapchain"))");
}

}  // namespace
}  // namespace hla
