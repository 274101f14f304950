/*
 * Builds the objects needed to draw one triangle off screen, records the steps around the draw and
 * brings the pixels back to the CPU. `make_scene` creates everything in order of dependency
 * through the smaller `make_` functions, which tests can also call separately. A recording runs
 * from `begin_or_fail` through `begin_clear` and `bind_triangle` to the test's own draw, then
 * `read_back` and `end_or_fail`. Each step consumes the recorder it is given and returns the next
 * one. Only after `submit_and_wait` do `pixels` and `pixel` have a finished result to read.
 */
#include "tests/lla/drawing.hpp"

#include "base/stop.hpp"

#include <cmath>

namespace lla_test {

namespace {

// Compiled from tests/lla/shaders at build time.
const std::vector<std::uint32_t> triangle_vert = {
#include "shaders/triangle.vert.inc"
};
const std::vector<std::uint32_t> uniform_colour_frag = {
#include "shaders/uniform_colour.frag.inc"
};

// Four bytes per pixel in the order of `Rgba`: the size of the read-back buffer and the plain copy
// in `pixels` depend on it. It is not an sRGB format, so `stored` needs only a linear scale.
constexpr VkFormat colour_format = VK_FORMAT_R8G8B8A8_UNORM;
// Mip level 0 and array layer 0, one of each.
constexpr VkImageSubresourceRange colour_range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};

// Top-left half of the image, in clip space.
const std::vector<float> triangle_positions = {-1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f};

}  // namespace

// `std::to_string` widens the bytes to integers, so they print as numbers and not as characters:
// the triangle's colour gives "Rgba(255, 153, 51, 255)".
std::string debug_string(const Rgba& pixel) {
    return "Rgba(" + std::to_string(pixel.r) + ", " + std::to_string(pixel.g) + ", " + std::to_string(pixel.b) + ", " +
           std::to_string(pixel.a) + ")";
}

Rgba stored(const VkClearColorValue& colour) {
    // Rounds to nearest, as the conversion to an 8-bit normalized format does: 0.6 becomes 153 and
    // 0.2 becomes 51. Truncating could land one lower when the float product falls just short.
    // Components must lie between 0 and 1, since nothing clamps them here.
    const auto byte = [](float value) { return static_cast<std::uint8_t>(std::lround(value * 255.0f)); };
    return {byte(colour.float32[0]), byte(colour.float32[1]), byte(colour.float32[2]), byte(colour.float32[3])};
}

// Follows the order Vulkan prescribes: create the buffer, ask what memory it needs, allocate that,
// then bind it. The buffer cannot be used before the last step.
std::shared_ptr<lla::Buffer> DrawingTest::make_buffer(VkDeviceSize size, VkBufferUsageFlags usage,
                                                      VkMemoryPropertyFlags properties) {
    auto buffer = kartovo::unwrap(lla::Buffer::create(device(), lla::BufferCreateInfo::builder().size(size).usage(usage).build()));
    // The required size may be larger than `size`, so the allocation uses this one.
    // `memoryTypeBits` has one bit for each memory type the buffer may live in.
    const VkMemoryRequirements requirements = buffer->get_memory_requirements();
    const auto type = gpu().find_memory_type(requirements.memoryTypeBits, properties);
    // A fatal assertion works only in a function returning void. The failure is recorded here, and
    // index 0 stands in so that the code can go on.
    EXPECT_TRUE(type.has_value()) << "no memory type with properties " << properties;
    auto memory = kartovo::unwrap(lla::DeviceMemory::create(
        device(),
        lla::MemoryAllocateInfo::builder().allocation_size(requirements.size).memory_type_index(type.value_or(0)).build()));
    // The allocation serves this buffer alone, so offset 0 meets any alignment. It is reached
    // through `buffer->memory()` from here on.
    kartovo::unwrap(buffer->bind_memory(std::move(memory), 0));
    return buffer;
}

std::shared_ptr<lla::Buffer> DrawingTest::make_filled_buffer(const void* bytes, VkDeviceSize size,
                                                             VkBufferUsageFlags usage) {
    // Coherent memory needs no explicit flush: what the host writes before a submission is visible
    // to the device in it.
    auto buffer =
        make_buffer(size, usage, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    auto mapped = kartovo::unwrap(lla::map<std::uint8_t>(buffer->memory(), 0, size));
    // `bytes` must point to at least `size` readable bytes.
    std::memcpy(mapped.data().data(), bytes, size);
    return buffer;
}

// Maps the whole allocation, which can be longer than the size the buffer was created with.
// Callers take the part they know to be theirs. The result is a copy and does not depend on the
// mapping.
std::vector<std::uint8_t> DrawingTest::read_buffer(const lla::Buffer& buffer) {
    const auto& memory = buffer.memory();
    auto mapped = kartovo::unwrap(lla::map<std::uint8_t>(memory, 0, memory->size()));
    return {mapped.data().begin(), mapped.data().end()};
}

// The two dependencies let tests put several passes and copies in a row without barriers of their
// own around the image.
std::shared_ptr<lla::RenderPass> DrawingTest::make_render_pass(VkImageLayout initial_layout) {
    VkAttachmentDescription attachment{};
    attachment.format = colour_format;
    attachment.samples = VK_SAMPLE_COUNT_1_BIT;
    attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // An undefined layout accepts the image in any state but lets the driver discard its contents.
    // Any other value must be the layout the image is really in when the pass begins.
    attachment.initialLayout = initial_layout;
    // The pass makes this transition itself when it ends, which is why `read_back` can copy
    // without an image barrier.
    attachment.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    // Drawing waits for an earlier pass or copy, and the copy after it waits for
    // the drawing.
    VkSubpassDependency before{};
    before.srcSubpass = VK_SUBPASS_EXTERNAL;
    before.dstSubpass = 0;
    // The transfer stage is included because an earlier `read_back` may still be reading the image
    // that this pass is about to clear.
    before.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT;
    before.dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    // Only earlier attachment writes need to be made available. A copy merely read the image, and
    // for a write after a read it is enough to wait for the stage.
    before.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    // Clearing a colour attachment on load counts as an attachment write, so this covers the clear
    // as well as the draw.
    before.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    VkSubpassDependency after{};
    after.srcSubpass = 0;
    after.dstSubpass = VK_SUBPASS_EXTERNAL;
    after.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    after.dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
    after.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    // Without this the copy could read the image before the drawn colours are visible to it.
    after.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    return kartovo::unwrap(lla::RenderPass::create(
        device(), lla::RenderPassCreateInfo::builder()
                      .attachments({attachment})
                      .subpasses({lla::SubpassDescription::builder()
                                      .pipeline_bind_point(VK_PIPELINE_BIND_POINT_GRAPHICS)
                                      .color_attachments({{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL}})
                                      .build()})
                      .dependencies({before, after})
                      .build()));
}

// The view's image must be at least `width` by `height`. Passes from `make_render_pass` differ
// only in their initial layout, which does not affect compatibility, so a pipeline made for one
// also works in another.
std::shared_ptr<lla::Framebuffer> DrawingTest::make_framebuffer(const std::shared_ptr<lla::RenderPass>& render_pass,
                                                                const std::shared_ptr<lla::ImageView>& view) {
    return kartovo::unwrap(lla::Framebuffer::create(lla::FramebufferCreateInfo::builder()
                                                        .width(width)
                                                        .height(height)
                                                        .render_pass(render_pass)
                                                        .attachments({view})
                                                        .build()));
}

std::shared_ptr<lla::ShaderModule> DrawingTest::make_shader(const std::vector<std::uint32_t>& code) {
    return kartovo::unwrap(lla::ShaderModule::create(device(), lla::ShaderModuleCreateInfo::builder().code(code).build()));
}

// Needs `scene.pipeline_layout` and `scene.render_pass` to be set already. It returns the create
// info and not a pipeline, so a test can change a part before creating one. Each call makes new
// shader modules. The vertex input is one pair of floats per vertex, 8 bytes apart, at location 0.
lla::GraphicsPipelineCreateInfo DrawingTest::triangle_pipeline_info(const Scene& scene,
                                                                   lla::PipelineMultisampleState multisample) {
    VkPipelineColorBlendAttachmentState blend{};
    // The zeroed state leaves blending off, so the shader's colour replaces what was there. The
    // mask has to be set explicitly, because zero would write no channel at all.
    blend.colorWriteMask =
        VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    // The stages take the default entry point.
    return lla::GraphicsPipelineCreateInfo::builder()
        .stages({lla::PipelineShaderStageCreateInfo::builder()
                     .stage(VK_SHADER_STAGE_VERTEX_BIT)
                     .module(make_shader(triangle_vert))
                     .build(),
                 lla::PipelineShaderStageCreateInfo::builder()
                     .stage(VK_SHADER_STAGE_FRAGMENT_BIT)
                     .module(make_shader(uniform_colour_frag))
                     .build()})
        .vertex_input_state({{{0, 2 * sizeof(float), VK_VERTEX_INPUT_RATE_VERTEX}},
                             {{0, 0, VK_FORMAT_R32G32_SFLOAT, 0}}})
        .input_assembly_state({})
        .viewport_state({{{0.0f, 0.0f, float(width), float(height), 0.0f, 1.0f}}, {{{0, 0}, {width, height}}}})
        .rasterization_state({})
        .multisample_state(std::move(multisample))
        .color_blend_state({.attachments = {blend}})
        .layout(scene.pipeline_layout)
        .render_pass(scene.render_pass)
        .subpass(0)
        .build();
}

// A new set has undefined contents and must be written before a draw uses it. The scene's pool has
// room for four sets, of which `make_scene` takes one.
std::shared_ptr<lla::DescriptorSet> DrawingTest::allocate_set(const Scene& scene) {
    return kartovo::unwrap(lla::DescriptorSet::create(lla::DescriptorSetAllocateInfo::builder()
                                                          .descriptor_pool(scene.descriptor_pool)
                                                          .set_layout(scene.set_layout)
                                                          .build()));
}

// The family must be that of the queue the buffers are submitted to. With the default flags,
// buffers cannot be reset one by one; a test that records a buffer again has to ask for that.
std::shared_ptr<lla::CommandPool> DrawingTest::make_command_pool(VkCommandPoolCreateFlags flags) {
    return kartovo::unwrap(lla::CommandPool::create(
        device(), lla::CommandPoolCreateInfo::builder().flags(flags).queue_family_index(gpu().queue_family_index()).build()));
}

std::shared_ptr<lla::CommandBuffer> DrawingTest::make_command_buffer(const std::shared_ptr<lla::CommandPool>& pool) {
    return kartovo::unwrap(lla::CommandBuffer::create(lla::CommandBufferAllocateInfo::builder().command_pool(pool).build()));
}

// The order matters: each object below is created from ones already stored in `scene`.
Scene DrawingTest::make_scene() {
    Scene scene;
    // Both uses must be declared up front: the pass draws into the image and `read_back` copies
    // from it.
    scene.image = kartovo::unwrap(lla::Image::create(
        device(), lla::ImageCreateInfo::builder()
                      .format(colour_format)
                      .extent({width, height})
                      .usage(VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT)
                      .build()));
    const VkMemoryRequirements requirements = scene.image->get_memory_requirements();
    // No properties are demanded, since the host never maps this memory; any type the image
    // accepts will do.
    auto memory = kartovo::unwrap(lla::DeviceMemory::create(
        device(), lla::MemoryAllocateInfo::builder()
                      .allocation_size(requirements.size)
                      .memory_type_index(gpu().find_memory_type(requirements.memoryTypeBits, 0).value_or(0))
                      .build()));
    // Must precede the view: Vulkan requires an image to have its memory before a view of it is
    // created.
    kartovo::unwrap(scene.image->bind_memory(std::move(memory), 0));
    scene.view = kartovo::unwrap(lla::ImageView::create(
        lla::ImageViewCreateInfo::builder().image(scene.image).subresource_range(colour_range).build()));
    scene.render_pass = make_render_pass();
    scene.framebuffer = make_framebuffer(scene.render_pass, scene.view);

    // Only the fragment stage reads the colour, so only it is given access to binding 0.
    scene.set_layout = kartovo::unwrap(lla::DescriptorSetLayout::create(
        device(), lla::DescriptorSetLayoutCreateInfo::builder()
                      .bindings({lla::DescriptorSetLayoutBinding::builder()
                                     .binding(0)
                                     .descriptor_type(VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER)
                                     .descriptor_count(1)
                                     .stage_flags(VK_SHADER_STAGE_FRAGMENT_BIT)
                                     .build()})
                      .build()));
    scene.pipeline_layout = kartovo::unwrap(
        lla::PipelineLayout::create(device(), lla::PipelineLayoutCreateInfo::builder().set_layouts({scene.set_layout}).build()));
    // Reads the layout and the render pass out of `scene`, so it cannot move above them.
    scene.pipeline = kartovo::unwrap(lla::Pipeline::new_graphics(device(), triangle_pipeline_info(scene)));

    // Four sets with one uniform buffer each, so that sets and descriptors run out together.
    scene.descriptor_pool = kartovo::unwrap(lla::DescriptorPool::create(
        device(),
        lla::DescriptorPoolCreateInfo::builder().max_sets(4).pool_sizes({{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 4}}).build()));
    // Four floats make 16 bytes. Copying them into a vector lets the template overload work out
    // the byte count.
    const std::vector<float> colour(std::begin(triangle_colour.float32), std::end(triangle_colour.float32));
    scene.colour = make_filled_buffer(colour, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
    scene.descriptor_set = allocate_set(scene);
    // Written before any recording binds the set, since changing a set that a recorded command
    // buffer uses can invalidate that buffer.
    scene.descriptor_set->write({lla::WriteDescriptorSet::builder()
                                     .dst_binding(0)
                                     .dst_array_element(0)
                                     .descriptors(lla::WriteDescriptors::UniformBuffer{
                                         {lla::DescriptorBufferInfo::builder()
                                              .buffer(scene.colour)
                                              .offset(0)
                                              .range(VK_WHOLE_SIZE)
                                              .build()}})
                                     .build()});

    // Clip space has y pointing down, so the corners land at (0, 0), (32, 0) and (0, 32) in
    // pixels. A point is covered when x + y is below 32: the centre of `inside` gives 9, that of
    // `outside` 57.
    scene.vertices = make_filled_buffer(triangle_positions, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
    // 32 × 32 pixels of 4 bytes make 4096 bytes. The host reads this buffer directly, hence the
    // same memory properties as for the filled ones.
    scene.pixels = make_buffer(width * height * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                               VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    scene.command_pool = make_command_pool();
    return scene;
}

// A failed assertion returns from this function only. The caller carries on unless it checks for a
// fatal failure itself.
void DrawingTest::submit_and_wait(const std::shared_ptr<lla::CommandBuffer>& command_buffer) {
    auto fence = kartovo::unwrap(lla::Fence::create(device(), lla::FenceCreateInfo::builder().build()));
    const auto submitted = queue().submit(
        {lla::SubmitInfo::builder().wait_semaphore_infos({}).signal_semaphores({}).command_buffers({command_buffer}).build()},
        fence);
    ASSERT_TRUE(submitted.has_value()) << debug_string(submitted.error());
    // Once this succeeds the device has finished with the command buffer and with what it uses, so
    // the host may read the results.
    const auto waited = fence->wait();
    ASSERT_TRUE(waited.has_value()) << debug_string(waited.error());
}

std::vector<Rgba> DrawingTest::pixels(const Scene& scene) {
    const std::vector<std::uint8_t> bytes = read_buffer(*scene.pixels);
    std::vector<Rgba> result(width * height);
    // Takes exactly 1024 pixels of 4 bytes and ignores any padding at the end of the allocation.
    // It relies on `Rgba` being four bytes without gaps.
    std::memcpy(result.data(), bytes.data(), result.size() * sizeof(Rgba));
    return result;
}

Rgba DrawingTest::pixel(const Scene& scene, Pixel at) {
    // Rows follow each other without gaps, so (4, 4) is element 132 and (28, 28) is element 924.
    // `at` must lie inside the image, as the index is not checked. Each call reads the whole
    // buffer again, so `pixels` is the better choice for many lookups.
    return pixels(scene)[at.y * width + at.x];
}

// Clear values are matched to attachments by index, and the pass has a single one. The recorder
// returned is inside the pass, which the caller has to end before `read_back` can take over.
lla::RenderPassRecorder begin_clear(lla::BaseRecorder&& recorder, const Scene& scene, const VkClearColorValue& clear) {
    VkClearValue value{};
    value.color = clear;
    return std::move(recorder).begin_render_pass(
        lla::RenderPassBeginInfo::builder().framebuffer(scene.framebuffer).clear_values({value}).build());
}

// Records no draw, so a test chooses its own. The set goes to index 0, the place of `set_layout`
// in the pipeline layout, and the vertices to binding 0, which the pipeline's vertex input names.
lla::RenderPassRecorder bind_triangle(lla::RenderPassRecorder&& recorder, const Scene& scene) {
    return std::move(recorder)
        .bind_pipeline(VK_PIPELINE_BIND_POINT_GRAPHICS, scene.pipeline)
        .bind_descriptor_sets(VK_PIPELINE_BIND_POINT_GRAPHICS, *scene.pipeline_layout, 0, {scene.descriptor_set})
        .bind_vertex_buffers(0, {scene.vertices}, {0});
}

lla::BaseRecorder read_back(lla::BaseRecorder&& recorder, const Scene& scene) {
    // The zeroed offset, row length and image height mean that the rows are tightly packed from
    // the start of the buffer, as `pixel` assumes.
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {width, height, 1};
    // A finished submission alone does not make device writes visible to the host.
    return std::move(recorder)
        .copy_image_to_buffer(scene.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, scene.pixels, {region})
        .pipeline_barrier(VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, {},
                          {lla::BufferMemoryBarrier::builder()
                               .src_access_mask(VK_ACCESS_TRANSFER_WRITE_BIT)
                               .dst_access_mask(VK_ACCESS_HOST_READ_BIT)
                               .src_queue_family_index(VK_QUEUE_FAMILY_IGNORED)
                               .dst_queue_family_index(VK_QUEUE_FAMILY_IGNORED)
                               .buffer(scene.pixels)
                               .offset(0)
                               .size(VK_WHOLE_SIZE)
                               .build()},
                          {});
}

// Takes over the caller's pointer for the time of recording. `end_or_fail` gives the command
// buffer back, and that result is the one to submit.
lla::BaseRecorder begin_or_fail(std::shared_ptr<lla::CommandBuffer>&& command_buffer) {
    return kartovo::unwrap(lla::begin(std::move(command_buffer), lla::CommandBufferBeginInfo::builder().build()));
}

std::shared_ptr<lla::CommandBuffer> end_or_fail(lla::BaseRecorder&& recorder) {
    return kartovo::unwrap(lla::end(std::move(recorder)));
}

}  // namespace lla_test
