#pragma once

// A scene for the tests of the draw command buffer on the real device: the
// presenter of a test window (whose swapchain sets the image count and extent),
// an allocator, and an offscreen render target of one colour image (readable)
// and one depth image per swapchain image. The game's vehicle and track programs
// draw into it from meshes, camera uniforms and instance lists that the tests
// write; the colour images are read back to check pixels. Suites that use it are
// named GpuDisplay*.

#include "assets/gpu_types.hpp"
#include "engine/hla/buffer/robuffer.hpp"
#include "engine/hla/buffer/rwbuffer.hpp"
#include "engine/hla/buffer/usage.hpp"
#include "engine/hla/draw/command.hpp"
#include "engine/hla/graphics/pipeline.hpp"
#include "engine/hla/image/markers.hpp"
#include "engine/hla/image/rwimage.hpp"
#include "engine/hla/image/view.hpp"
#include "engine/hla/memory.hpp"
#include "engine/hla/shader/bindings.hpp"
#include "engine/hla/shader/module.hpp"
#include "engine/hla/shader/rt.hpp"
#include "engine/hla/shader/vertex.hpp"
#include "tests/hla/display_presenter.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace hla::test {

// The vertex the vehicle programs read: position and colour, 24 bytes.
struct SolidVertex {
    std::array<float, 3> pos;
    std::array<float, 3> color;
    static constexpr std::array<VertexAttributeAt, 2> vertex_attributes() {
        return {attribute_at<std::array<float, 3>>(0), attribute_at<std::array<float, 3>>(12)};
    }
};

// The vertex the track programs read: position in the plane and colour, 20 bytes.
struct FlatVertex {
    std::array<float, 2> pos;
    std::array<float, 3> color;
    static constexpr std::array<VertexAttributeAt, 2> vertex_attributes() {
        return {attribute_at<std::array<float, 2>>(0), attribute_at<std::array<float, 3>>(8)};
    }
};

using CameraBuffer = ReadWriteBuffer<assets::UniformBufferObject, U, HvHc>;
using InstanceBuffer = ReadWriteBuffer<assets::InstanceData, S, HvHc>;
using SolidMesh = ReadOnlyBuffer<SolidVertex, V, HvHc>;
using FlatMesh = ReadOnlyBuffer<FlatVertex, V, HvHc>;
using Indices32 = ReadOnlyBuffer<std::uint32_t, I, HvHc>;
using Indices16 = ReadOnlyBuffer<std::uint16_t, I, HvHc>;

using VehicleBindings = std::tuple<UniformBufferBinding<CameraBuffer>, StorageBufferBinding<InstanceBuffer>>;
using TrackBindings = std::tuple<UniformBufferBinding<CameraBuffer>>;

using ColorImages = ReadWriteImage<RGBA8Unorm, TsCa, NLayers1>;
using DepthImages = ReadWriteImage<D32Sfloat, Da, NLayers1>;
using Views = ImageView<NLayers1, Type2D>;
using OffscreenTarget = ColorDepthTarget<ColorAttachment<RGBA8Unorm>, DepthAttachment<D32Sfloat>>;

using VehicleSet = ShaderSet<SolidVertex, VehicleBindings, OffscreenTarget>;
using TrackSet = ShaderSet<FlatVertex, TrackBindings, OffscreenTarget>;

// The game's vehicle: an arrow along +y with a ridge, five vertices, twelve indices.
std::vector<SolidVertex> vehicle_vertices();
std::vector<std::uint32_t> vehicle_indices();
// A square over the whole of clip space in one colour, as two triangles.
std::vector<FlatVertex> square_vertices(std::array<float, 3> color);
std::vector<std::uint32_t> square_indices();

// An instance of the vehicle scaled by `scale` and moved by (x, y), tinted.
assets::InstanceData instance(float x, float y, float scale, std::array<float, 3> tint);

struct Rgba {
    std::uint8_t r, g, b, a;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};
std::string debug_string(const Rgba& pixel);
// A colour of the programs' float output as the 8-bit image stores it.
Rgba stored(std::array<float, 3> rgb, float alpha = 1.0f);
// Whether each channel is within 2 steps of `expected`: the device rounds as it
// likes.
bool near(Rgba actual, Rgba expected);

struct Pixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> bytes;
    Rgba at(std::uint32_t x, std::uint32_t y) const;
};

// A viewport rectangle in fractions of the target.
Viewport relative_viewport(float x, float y, float width, float height);
// The hidden viewport of the game: no pixels.
Viewport hidden_viewport();

class DrawTest : public PresenterTest {
protected:
    void SetUp() override;
    void TearDown() override;

    const artifact::ArtifactPromise<Allocator>& allocator() const { return *allocator_; }
    const artifact::ArtifactPromise<DrawCommandBuffer>& draw() const { return *draw_; }
    const OffscreenTarget& target() const { return *target_; }
    DrawCommandBufferState& draw_state() { return *cache().get_dyn_state_mut(draw()); }

    // The draw command buffer's artifact, built first if needed; fails the test
    // (and stops it) on an error.
    std::shared_ptr<const DrawCommandBufferArtifact> built_draw();

    // A camera whose view and projection are the identity: world x and y are clip
    // space.
    artifact::ArtifactPromise<CameraBuffer> identity_camera();
    artifact::ArtifactPromise<InstanceBuffer> instance_list(const std::vector<assets::InstanceData>& instances);
    // Writes `items` into every per-image buffer of `buffer` (built first).
    template <class Item, BufferUsage Us>
    void write_all(const artifact::ArtifactPromise<ReadWriteBuffer<Item, Us, HvHc>>& buffer,
                   const std::vector<Item>& items);

    VehicleSet vehicle_set();
    TrackSet track_set();
    artifact::ArtifactPromise<RasterPipelineConfig> config(Viewport viewport);

    // Submits image `image`'s command buffer alone, waits for it, and reads that
    // image's colour attachment back.
    Pixels draw_and_read(std::size_t image);

private:
    void write_bytes(const BufferList& buffers, const void* bytes, std::size_t size);

    std::optional<artifact::ArtifactPromise<Allocator>> allocator_;
    std::optional<artifact::ArtifactPromise<ColorImages>> color_images_;
    std::optional<OffscreenTarget> target_;
    std::optional<artifact::ArtifactPromise<DrawCommandBuffer>> draw_;
};

template <class Item, BufferUsage Us>
void DrawTest::write_all(const artifact::ArtifactPromise<ReadWriteBuffer<Item, Us, HvHc>>& buffer,
                         const std::vector<Item>& items) {
    const auto& built = cache().get_ref(buffer);
    ASSERT_TRUE(built.has_value()) << debug_string(built.error());
    write_bytes(*built, items.data(), items.size() * sizeof(Item));
}

}  // namespace hla::test
