/*
 * Pins down what the create-info builders of lla accept and what they produce. Concepts turn the
 * question whether a call compiles into a bool, so a static_assert can demand that a call is
 * rejected while the test itself still compiles. Other tests build the structs and compare their
 * fields with the given values and the defaults. The arguments are often null handles, empty lists
 * or plain zeros, because these checks depend on which setters were called and not on usable
 * Vulkan objects. The last test leaves the builders and maps descriptor write cases to their
 * Vulkan types.
 */
#include "engine/lla/buffer.hpp"
#include "engine/lla/command.hpp"
#include "engine/lla/descriptor.hpp"
#include "engine/lla/device.hpp"
#include "engine/lla/graphics.hpp"
#include "engine/lla/image.hpp"
#include "engine/lla/memory.hpp"
#include "engine/lla/pipeline.hpp"
#include "engine/lla/shader.hpp"
#include "engine/lla/surface.hpp"
#include "engine/lla/sync.hpp"

#include <gtest/gtest.h>

namespace lla {
namespace {

// True when build() can be called on a builder of type B. The parameter exists only inside the
// requires expression, so no builder is made and nothing runs. The call must depend on the
// template parameter B: only then does an ill-formed call give false, where outside a template it
// would be a compile error.
template <class B>
concept Builds = requires(B builder) { std::move(builder).build(); };

// Each `Can...` asks whether a setter can still be called on builder type B.
template <class B>
concept CanSetSize = requires(B builder) { std::move(builder).size(VkDeviceSize{1}); };
// Covers an optional field, while CanSetSize covers a required one, so the two show that both
// kinds follow the same set-once rule.
template <class B>
concept CanSetSharingMode = requires(B builder) { std::move(builder).sharing_mode(SharingMode{}); };

using EmptyBufferInfo = decltype(BufferCreateInfo::builder());
using SizedBufferInfo = decltype(BufferCreateInfo::builder().size(64));
using FullBufferInfo = decltype(BufferCreateInfo::builder().size(64).usage(VK_BUFFER_USAGE_TRANSFER_SRC_BIT));

// The checks are made while compiling, so a broken rule stops the build of this test and the body
// has nothing left to do at run time.
TEST(BuilderTest, BuildNeedsEveryRequiredField) {
    static_assert(!Builds<EmptyBufferInfo>);
    // One of the two required fields is not enough: usage is still missing.
    static_assert(!Builds<SizedBufferInfo>);
    // Here size is missing, and giving the optional sharing_mode does not make up for it.
    static_assert(!Builds<decltype(BufferCreateInfo::builder().usage(1).sharing_mode(SharingMode{}))>);
    // With size and usage both given build() appears, although flags and sharing_mode were never
    // set.
    static_assert(Builds<FullBufferInfo>);
    // Optional fields are not needed, in any order.
    static_assert(Builds<decltype(BufferCreateInfo::builder().flags(0).usage(1).size(4))>);

    // Only extent is missing here; the same builder with an extent is built in
    // OptionalFieldsTakeTheirDefaults.
    static_assert(!Builds<decltype(ImageCreateInfo::builder().format(VK_FORMAT_R8_UNORM).usage(1))>);
    static_assert(!Builds<decltype(MemoryAllocateInfo::builder().allocation_size(1))>);
    // A null image counts as given, so it is the missing subresource_range that keeps build()
    // away.
    static_assert(!Builds<decltype(ImageViewCreateInfo::builder().image(nullptr))>);
    static_assert(!Builds<decltype(QueueCreateInfo::builder().queue_family_index(0))>);
    // enabled_features is optional and already defaults to nullopt, so setting it brings the
    // builder no closer to complete; queue_create_infos is still needed.
    static_assert(!Builds<decltype(DeviceCreateInfo::builder().enabled_features(std::nullopt))>);
    static_assert(!Builds<decltype(BufferViewCreateInfo::builder().buffer(nullptr).format(VK_FORMAT_R8_UNORM).offset(0))>);
    static_assert(!Builds<decltype(SwapchainInfo::builder().image_index(0))>);
    static_assert(!Builds<decltype(WaitSemaphoreInfo::builder().stages(0))>);
    // Two lists are given, even if empty, so the refusal must come from a field that was not set.
    static_assert(!Builds<decltype(SubmitInfo::builder().wait_semaphore_infos({}).signal_semaphores({}))>);
    static_assert(!Builds<decltype(PresentInfo::builder().wait_semaphores({}))>);
    // Every sampler field is required, the flags too.
    static_assert(!Builds<decltype(SamplerCreateInfo::builder()
                                       .mag_filter(VK_FILTER_LINEAR)
                                       .min_filter(VK_FILTER_LINEAR)
                                       .mipmap_mode(VK_SAMPLER_MIPMAP_MODE_LINEAR)
                                       .address_mode_u(VK_SAMPLER_ADDRESS_MODE_REPEAT)
                                       .address_mode_v(VK_SAMPLER_ADDRESS_MODE_REPEAT)
                                       .address_mode_w(VK_SAMPLER_ADDRESS_MODE_REPEAT)
                                       .mip_lod_bias(0.0f)
                                       .max_anisotropy(std::nullopt)
                                       .compare_op(std::nullopt)
                                       .min_lod(0.0f)
                                       .max_lod(0.0f)
                                       .border_color(VK_BORDER_COLOR_INT_OPAQUE_BLACK)
                                       .unnormalized_coordinates(false))>);
}

// Each setter returns a builder of another type, which is how the compiler can tell whether a
// field was already given. The checks therefore compare builder types before and after a call.
TEST(BuilderTest, SettingAFieldTwiceDoesNotCompile) {
    static_assert(CanSetSize<EmptyBufferInfo>);
    static_assert(!CanSetSize<SizedBufferInfo>);
    // Setting usage in between does not bring the size setter back.
    static_assert(!CanSetSize<FullBufferInfo>);
    // A builder that is ready to build still accepts the optional fields it has not been given.
    static_assert(CanSetSharingMode<FullBufferInfo>);
    // declval names a FullBufferInfo without constructing one, which is allowed because decltype
    // never evaluates its operand. After one sharing_mode call the second is refused.
    static_assert(!CanSetSharingMode<decltype(std::declval<FullBufferInfo>().sharing_mode(SharingMode{}))>);
}

TEST(BuilderTest, OptionalFieldsTakeTheirDefaults) {
    // Only the two required fields are set, so whatever else the struct holds comes from the
    // defaults.
    const BufferCreateInfo buffer = BufferCreateInfo::builder().size(256).usage(VK_BUFFER_USAGE_VERTEX_BUFFER_BIT).build();
    EXPECT_EQ(buffer.flags, 0u);
    EXPECT_EQ(buffer.size, 256u);
    // The cast turns the single-bit enumerator into Vulkan's mask type, since a usage field can
    // hold several bits combined.
    EXPECT_EQ(buffer.usage, static_cast<VkBufferUsageFlags>(VK_BUFFER_USAGE_VERTEX_BUFFER_BIT));
    // With no sharing mode given, a buffer belongs to one queue family at a time. Sharing between
    // families has to be asked for.
    EXPECT_EQ(buffer.sharing_mode.vulkan_sharing_mode(), VK_SHARING_MODE_EXCLUSIVE);

    const ImageCreateInfo image =
        ImageCreateInfo::builder().format(VK_FORMAT_R8G8B8A8_UNORM).extent({16, 8}).usage(VK_IMAGE_USAGE_SAMPLED_BIT).build();
    EXPECT_EQ(image.flags, 0u);
    EXPECT_EQ(image.extent, Extent(16, 8));
    // One mip level and one layer, not zero: Vulkan does not accept an image with zero of either.
    EXPECT_EQ(image.mip_levels, 1u);
    EXPECT_EQ(image.array_layers, 1u);
    EXPECT_EQ(image.samples, VK_SAMPLE_COUNT_1_BIT);
    EXPECT_EQ(image.tiling, VK_IMAGE_TILING_OPTIMAL);
    // Vulkan allows only the undefined or preinitialized layout at image creation, so a default of
    // undefined is valid, and the first transition may discard the contents.
    EXPECT_EQ(image.initial_layout, VK_IMAGE_LAYOUT_UNDEFINED);
    EXPECT_EQ(image.sharing_mode, SharingMode{});

    // The null image and the value-initialized range are enough to complete the builder, as
    // nothing here creates a view from the struct.
    const ImageViewCreateInfo view = ImageViewCreateInfo::builder().image(nullptr).subresource_range({}).build();
    // An unset view type and format stay empty instead of taking some Vulkan value, so code
    // reading the struct can tell that the caller made no choice.
    EXPECT_FALSE(view.view_type.has_value());
    EXPECT_FALSE(view.format.has_value());
    EXPECT_EQ(view.components.r, VK_COMPONENT_SWIZZLE_IDENTITY);
    EXPECT_EQ(view.components.a, VK_COMPONENT_SWIZZLE_IDENTITY);

    // An empty list satisfies the required field: the builder tracks that the setter was called,
    // not what it was called with.
    const DeviceCreateInfo device = DeviceCreateInfo::builder().queue_create_infos({}).build();
    EXPECT_TRUE(device.enabled_layer_names.empty());
    EXPECT_TRUE(device.enabled_extension_names.empty());
    EXPECT_FALSE(device.enabled_features.has_value());
}

// Guards the use of a half-filled builder as a template for several structs. If a setter changed
// the builder it was called on, the second struct could pick up values meant for the first.
TEST(BuilderTest, SettersKeepTheGivenValuesAndAnLvalueBuilderUnchanged) {
    // const makes the compiler check that the setters also work on a builder they may not modify.
    const auto base = BufferCreateInfo::builder().size(32);
    const BufferCreateInfo a = base.usage(VK_BUFFER_USAGE_INDEX_BUFFER_BIT).build();
    // Starts from base again, so usage can be set once more: the call that made a returned a new
    // builder and left the type and value of base alone.
    const BufferCreateInfo b =
        base.usage(VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT).sharing_mode(SharingMode::Concurrent{{0, 2}}).build();
    EXPECT_EQ(a.usage, static_cast<VkBufferUsageFlags>(VK_BUFFER_USAGE_INDEX_BUFFER_BIT));
    EXPECT_EQ(b.usage, static_cast<VkBufferUsageFlags>(VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT));
    // The size was set before the two chains split and has to arrive through the copy.
    EXPECT_EQ(a.size, 32u);
    // The extra parentheses keep the comma inside the braces from being read as a separator of
    // macro arguments.
    EXPECT_EQ(b.sharing_mode.queue_family_indices(), (std::vector<std::uint32_t>{0, 2}));
}

TEST(BuilderTest, LaterObjectsBuildersRejectMissingFieldsToo) {
    // These two builders have no required field, so build() is there from the start.
    static_assert(Builds<decltype(FenceCreateInfo::builder())>);
    static_assert(Builds<decltype(CommandBufferBeginInfo::builder())>);
    static_assert(!Builds<decltype(CommandPoolCreateInfo::builder().flags(0))>);
    // level has a default, so giving it does not replace the missing command_pool.
    static_assert(!Builds<decltype(CommandBufferAllocateInfo::builder().level(VK_COMMAND_BUFFER_LEVEL_SECONDARY))>);
    static_assert(!Builds<decltype(RenderPassBeginInfo::builder().framebuffer(nullptr))>);
    static_assert(!Builds<decltype(BufferMemoryBarrier::builder().src_access_mask(0).dst_access_mask(0).buffer(nullptr))>);
    static_assert(!Builds<decltype(ImageMemoryBarrier::builder().old_layout(VK_IMAGE_LAYOUT_UNDEFINED))>);
    // color_attachments defaults to an empty list; the bind point is the field that has to be
    // given.
    static_assert(!Builds<decltype(SubpassDescription::builder().color_attachments({}))>);
    static_assert(!Builds<decltype(RenderPassCreateInfo::builder().attachments({}).subpasses({}))>);
    // Only render_pass is missing, as the complete call in LaterObjectsDefaults shows.
    static_assert(!Builds<decltype(FramebufferCreateInfo::builder().width(1).height(1).attachments({}))>);
    static_assert(!Builds<decltype(ShaderModuleCreateInfo::builder())>);
    // A stage also needs its module, while the entry point name has a default.
    static_assert(!Builds<decltype(PipelineShaderStageCreateInfo::builder().stage(VK_SHADER_STAGE_VERTEX_BIT))>);
    static_assert(!Builds<decltype(PipelineLayoutCreateInfo::builder().push_constant_ranges({}))>);
    static_assert(!Builds<decltype(DescriptorSetLayoutCreateInfo::builder())>);
    static_assert(!Builds<decltype(DescriptorSetLayoutBinding::builder()
                                       .binding(0)
                                       .descriptor_type(VK_DESCRIPTOR_TYPE_SAMPLER)
                                       .descriptor_count(1))>);
    static_assert(!Builds<decltype(DescriptorPoolCreateInfo::builder().pool_sizes({}))>);
    static_assert(!Builds<decltype(DescriptorSetAllocateInfo::builder().set_layout(nullptr))>);
    static_assert(!Builds<decltype(DescriptorBufferInfo::builder().buffer(nullptr).offset(0))>);
    static_assert(!Builds<decltype(DescriptorImageInfo::builder().sampler(nullptr).image_view(nullptr))>);
    static_assert(!Builds<decltype(WriteDescriptorSet::builder().dst_binding(0).dst_array_element(0))>);
    static_assert(!Builds<decltype(CopyDescriptorSet::builder().src_set(nullptr).dst_set(nullptr))>);
    // Nine fields are given and subpass is left out. The next assertion repeats the chain with
    // subpass added and must build, so the pair proves that subpass alone makes the difference.
    // Keep both chains in step when a required field is added, or the negative one may pass for
    // another reason.
    static_assert(!Builds<decltype(GraphicsPipelineCreateInfo::builder()
                                       .stages({})
                                       .vertex_input_state({})
                                       .input_assembly_state({})
                                       .viewport_state({})
                                       .rasterization_state({})
                                       .multisample_state({})
                                       .color_blend_state({})
                                       .layout(nullptr)
                                       .render_pass(nullptr))>);
    static_assert(Builds<decltype(GraphicsPipelineCreateInfo::builder()
                                      .stages({})
                                      .vertex_input_state({})
                                      .input_assembly_state({})
                                      .viewport_state({})
                                      .rasterization_state({})
                                      .multisample_state({})
                                      .color_blend_state({})
                                      .layout(nullptr)
                                      .render_pass(nullptr)
                                      .subpass(0))>);
}

TEST(BuilderTest, LaterObjectsDefaults) {
    EXPECT_EQ(FenceCreateInfo::builder().build().flags, 0u);
    EXPECT_EQ(CommandBufferAllocateInfo::builder().command_pool(nullptr).build().level, VK_COMMAND_BUFFER_LEVEL_PRIMARY);
    const RenderPassBeginInfo begin = RenderPassBeginInfo::builder().framebuffer(nullptr).clear_values({}).build();
    // An unset render area stays empty, which leaves the choice to the code that records the pass.
    EXPECT_FALSE(begin.render_area.has_value());
    EXPECT_EQ(begin.subpass_contents, VK_SUBPASS_CONTENTS_INLINE);
    const FramebufferCreateInfo framebuffer =
        FramebufferCreateInfo::builder().width(4).height(3).render_pass(nullptr).attachments({}).build();
    EXPECT_EQ(framebuffer.layers, 1u);
    EXPECT_EQ(framebuffer.width, 4u);
    const PipelineShaderStageCreateInfo stage =
        PipelineShaderStageCreateInfo::builder().stage(VK_SHADER_STAGE_FRAGMENT_BIT).module(nullptr).build();
    EXPECT_EQ(stage.name, "main");
    // The bind point alone completes a subpass; its attachments are optional.
    const SubpassDescription subpass =
        SubpassDescription::builder().pipeline_bind_point(VK_PIPELINE_BIND_POINT_GRAPHICS).build();
    EXPECT_FALSE(subpass.depth_stencil_attachment.has_value());
    EXPECT_TRUE(subpass.color_attachments.empty());
    EXPECT_FALSE(CommandBufferBeginInfo::builder().build().inheritance_info.has_value());
}

// The required swapchain fields, in an order of the caller's choosing.
auto swapchain_info_without_present_mode() {
    // Sets eight of the nine required fields and leaves present_mode to the caller. The return
    // type must be deduced because it encodes which fields are set, so it changes whenever a
    // setter is added or removed here.
    return SwapchainCreateInfo::builder()
        .image_usage(VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT)
        .surface(nullptr)
        .image_extent({640, 480})
        .min_image_count(3)
        .composite_alpha(VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)
        .image_format(VK_FORMAT_B8G8R8A8_SRGB)
        .pre_transform(VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR)
        .image_color_space(VK_COLOR_SPACE_SRGB_NONLINEAR_KHR);
}

// clipped is optional and defaults to true, so this asks whether the set-once rule also holds for
// a field with a default.
template <class B>
concept CanSetClipped = requires(B builder) { std::move(builder).clipped(false); };

TEST(BuilderTest, SwapchainInfoNeedsItsNineFieldsAndDefaultsTheRest) {
    using Incomplete = decltype(swapchain_info_without_present_mode());
    // Eight fields without the ninth are refused, and the next check refuses the ninth without the
    // eight.
    static_assert(!Builds<Incomplete>);
    static_assert(!Builds<decltype(SwapchainCreateInfo::builder().present_mode(VK_PRESENT_MODE_FIFO_KHR))>);
    using Complete = decltype(swapchain_info_without_present_mode().present_mode(VK_PRESENT_MODE_MAILBOX_KHR));
    static_assert(Builds<Complete>);
    // Even repeating an optional setter with a different value is refused, so a later call cannot
    // silently override an earlier one.
    static_assert(!CanSetClipped<decltype(std::declval<Complete>().clipped(true))>);

    const SwapchainCreateInfo info = swapchain_info_without_present_mode().present_mode(VK_PRESENT_MODE_MAILBOX_KHR).build();
    EXPECT_EQ(info.flags, 0u);
    EXPECT_EQ(info.min_image_count, 3u);
    // The extent was given as {640, 480}, so checking both members catches a swap of width and
    // height.
    EXPECT_EQ(info.image_extent.width, 640u);
    EXPECT_EQ(info.image_extent.height, 480u);
    EXPECT_EQ(info.image_format, VK_FORMAT_B8G8R8A8_SRGB);
    EXPECT_EQ(info.present_mode, VK_PRESENT_MODE_MAILBOX_KHR);
    EXPECT_EQ(info.image_array_layers, 1u);
    EXPECT_EQ(info.image_sharing_mode, SharingMode{});
    EXPECT_TRUE(info.clipped);
    EXPECT_EQ(info.old_swapchain, nullptr);

    // Uses values that differ from the defaults, false for true and 2 for 1, so a setter that
    // dropped its argument would be noticed.
    const SwapchainCreateInfo unclipped = swapchain_info_without_present_mode()
                                              .present_mode(VK_PRESENT_MODE_FIFO_KHR)
                                              .clipped(false)
                                              .image_array_layers(2)
                                              .build();
    EXPECT_FALSE(unclipped.clipped);
    EXPECT_EQ(unclipped.image_array_layers, 2u);
}

// The cases are built with empty braces and name no resource, so the descriptor type can follow
// only from the case itself. That spares callers from stating a type that might contradict the
// resources they pass.
TEST(WriteDescriptorsTest, CaseGivesTheDescriptorType) {
    EXPECT_EQ(vulkan_descriptor_type(WriteDescriptors::UniformBuffer{}), VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER);
    EXPECT_EQ(vulkan_descriptor_type(WriteDescriptors::InlineUniformBlock{}), VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK_EXT);
    EXPECT_EQ(vulkan_descriptor_type(WriteDescriptors::CombinedImageSampler{}), VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER);
    EXPECT_EQ(vulkan_descriptor_type(WriteDescriptors::StorageTexelBuffer{}), VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER);
    // The dynamic variant needs a case of its own, because Vulkan treats it as a separate type
    // whose offset is supplied when the set is bound.
    EXPECT_EQ(vulkan_descriptor_type(WriteDescriptors::StorageBufferDynamic{}), VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC);
}

}  // namespace
}  // namespace lla
