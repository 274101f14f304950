/*
 * Supplies the drawing tests with geometry, colours, viewports and a fixture that renders
 * offscreen and reads the pixels back. The fixture first sets up an allocator, then the colour and
 * depth images, the target made of their views, and a draw command buffer. A test fills that
 * command buffer with sets, configs and draws, and draw_and_read then builds it, submits the
 * commands for one image and returns its bytes. The comparison helpers turn expected float colours
 * into stored bytes and allow for rounding.
 */
#include "tests/hla/draw_scene.hpp"

#include "assets/shaders.hpp"
#include "engine/hla/buffer/buffer.hpp"
#include "engine/lla/device.hpp"
#include "engine/lla/memory.hpp"
#include "tests/hla/engine_gpu.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <span>

namespace hla::test {

std::vector<SolidVertex> vehicle_vertices() {
    return {{{0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}},
            {{-1.0f, -1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}},
            {{0.0f, -0.4f, 0.333f}, {0.0f, 0.0f, 1.0f}},
            {{1.0f, -1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}},
            {{0.0f, -0.6f, 0.0f}, {0.0f, 1.0f, 0.0f}}};
}

// Four triangles, (0,1,2), (0,2,3), (2,1,4) and (2,4,3). All of them share vertex 2, the only one
// raised off the plane.
std::vector<std::uint32_t> vehicle_indices() { return {0, 1, 2, 0, 2, 3, 2, 1, 4, 2, 4, 3}; }

std::vector<FlatVertex> square_vertices(std::array<float, 3> color) {
    return {{{-1.0f, -1.0f}, color}, {{1.0f, -1.0f}, color}, {{1.0f, 1.0f}, color}, {{-1.0f, 1.0f}, color}};
}

// Two triangles that share the diagonal from corner 0 to corner 2.
std::vector<std::uint32_t> square_indices() { return {0, 1, 2, 2, 3, 0}; }

assets::InstanceData instance(float x, float y, float scale, std::array<float, 3> tint) {
    // Stored column by column, so the translation is in elements 12 and 13. With scale 0.5 and x
    // 0.25, a point at x = 1 lands at 0.75.
    const std::array<float, 16> transform{scale, 0, 0, 0, 0, scale, 0, 0, 0, 0, scale, 0, x, y, 0, 1};
    return assets::InstanceData{transform, tint};
}

std::string debug_string(const Rgba& pixel) {
    return "Rgba(" + std::to_string(pixel.r) + ", " + std::to_string(pixel.g) + ", " + std::to_string(pixel.b) +
           ", " + std::to_string(pixel.a) + ")";
}

Rgba stored(std::array<float, 3> rgb, float alpha) {
    const auto byte = [](float value) {
        // The clamp has to come before the cast: 1.2 would give 306, which wraps to 50 in a byte.
        // Halves round up, so 0.5 becomes 128.
        return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
    };
    return Rgba{byte(rgb[0]), byte(rgb[1]), byte(rgb[2]), byte(alpha)};
}

bool near(Rgba actual, Rgba expected) {
    // Allows each channel to be off by two steps, so 127 and 129 match while 127 and 130 do not.
    const auto close = [](std::uint8_t a, std::uint8_t b) { return std::abs(int(a) - int(b)) <= 2; };
    return close(actual.r, expected.r) && close(actual.g, expected.g) && close(actual.b, expected.b) &&
           close(actual.a, expected.a);
}

Rgba Pixels::at(std::uint32_t x, std::uint32_t y) const {
    // Rows follow each other without padding, four bytes to a pixel. At width 64, pixel (3, 2)
    // starts at (2 * 64 + 3) * 4 = 524. x must stay below width, or the pixel comes from a later
    // row.
    const std::size_t offset = (std::size_t{y} * width + x) * 4;
    return Rgba{bytes[offset], bytes[offset + 1], bytes[offset + 2], bytes[offset + 3]};
}

Viewport relative_viewport(float x, float y, float width, float height) {
    return Viewport::rect(Rect<Unit>::builder().x(x).y(y).width(width).height(height).build());
}

Viewport hidden_viewport() {
    return Viewport::rect(
        Rect<Unit>::builder().x(Unit(0u)).y(Unit(0u)).width(Unit(0.0f)).height(Unit(0.0f)).build());
}

void DrawTest::SetUp() {
    PresenterTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be checked
    // here before anything is made from the cache and the GPU.
    if (HasFatalFailure()) {
        return;
    }
    allocator_ = Allocator::create(cache(), gpu(), DefaultAllocatorState::create());
    color_images_ = ColorImages::create(*allocator_, builders().extent);
    // Needs no member, unlike the colour images, which draw_and_read looks up again.
    const auto depth_images = DepthImages::create(*allocator_, builders().extent);
    target_ = OffscreenTarget::create(ColorAttachment<RGBA8Unorm>::create(Views::create(*color_images_)),
                                      DepthAttachment<D32Sfloat>::create(Views::create(depth_images)));
    draw_ = DrawCommandBuffer::create(cache(), presenter());
}

void DrawTest::TearDown() {
    // Released in reverse order of creation, and before the base class takes down what they were
    // made from.
    draw_.reset();
    target_.reset();
    color_images_.reset();
    allocator_.reset();
    PresenterTest::TearDown();
}

std::shared_ptr<const DrawCommandBufferArtifact> DrawTest::built_draw() {
    const DrawCommandBuffer::Artifact& built = cache().get_ref(draw());
    if (!built) {
        ADD_FAILURE() << debug_string(built.error());
        // The function must return a built artifact and has none to give, so it stops after
        // reporting the error.
        std::abort();
    }
    return *built;
}

artifact::ArtifactPromise<CameraBuffer> DrawTest::identity_camera() {
    auto camera = CameraBuffer::new_uninit(cache(), allocator(), presenter(), 1);
    // Used for both matrices, so the camera moves nothing.
    const std::array<float, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    write_all(camera, std::vector<assets::UniformBufferObject>{{identity, identity, 0.0f, 1.0f}});
    return camera;
}

artifact::ArtifactPromise<InstanceBuffer> DrawTest::instance_list(const std::vector<assets::InstanceData>& instances) {
    auto list = InstanceBuffer::new_uninit(cache(), allocator(), presenter(), instances.size());
    write_all(list, instances);
    return list;
}

void DrawTest::write_bytes(const BufferList& buffers, const void* bytes, std::size_t size) {
    for (const auto& buffer : buffers) {
        auto written = detail::map_and_write_bytes(
            buffer->memory, std::span<const std::byte>(static_cast<const std::byte*>(bytes), size));
        // Each buffer in the list gets the same bytes. The first failure returns from the function
        // and leaves the later buffers unwritten.
        ASSERT_TRUE(written.has_value()) << debug_string(written.error());
    }
}

VehicleSet DrawTest::vehicle_set() {
    return VehicleSet::create(ShaderModule<VertexType>::create(gpu(), assets::shaders::vehicle_vert),
                              ShaderModule<FragmentType>::create(gpu(), assets::shaders::vehicle_frag));
}

TrackSet DrawTest::track_set() {
    return TrackSet::create(ShaderModule<VertexType>::create(gpu(), assets::shaders::track_vert),
                            ShaderModule<FragmentType>::create(gpu(), assets::shaders::track_frag));
}

artifact::ArtifactPromise<RasterPipelineConfig> DrawTest::config(Viewport viewport) {
    return RasterPipelineConfig::create(cache(), Configuration::builder().viewport(viewport).build());
}

Pixels DrawTest::draw_and_read(std::size_t image) {
    const auto drawn = built_draw();
    const PresenterArtifact& target = built_presenter();
    const lla::Queue& queue = target.graphics_queue;
    // Waits on no semaphore and signals none, since no swapchain image is acquired or presented.
    // Command buffers and colour images share the same index.
    EXPECT_TRUE(queue
                    .submit({lla::SubmitInfo::builder()
                                 .wait_semaphore_infos({})
                                 .signal_semaphores({})
                                 .command_buffers({drawn->command_buffers.at(image)})
                                 .build()})
                    .has_value());
    // The pixels are complete only once the queue is idle, so this must come before the read-back.
    EXPECT_TRUE(queue.wait_idle().has_value());

    const ImagesArtifact& images = cache().get_ref(*color_images_);
    EXPECT_TRUE(images.has_value());
    const std::shared_ptr<lla::Image>& color = images->at(image).image;
    auto* state = cache().get_dyn_state_mut(allocator());
    Pixels pixels;
    pixels.width = target.extent.width;
    pixels.height = target.extent.height;
    // The layout must be the one the render pass leaves an offscreen colour image in.
    pixels.bytes = read_back_image(target.gpu->device, queue, **state, color, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    return pixels;
}

}  // namespace hla::test
