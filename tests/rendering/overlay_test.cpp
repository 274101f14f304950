// The heads-up display's quads on their way to the GPU, and drawn there: the
// conversion to device coordinates as plain data, and the overlay programs
// with the overlay's settings drawing laid-out text over a scene into an
// offscreen target on the real device, with the validation layer.
#include "src/rendering/overlay.hpp"

#include "assets/shaders.hpp"
#include "src/hud/hud.hpp"
#include "tests/hla/draw_scene.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace kartovo {
namespace {

TEST(OverlayQuadTest, PixelsOfTheViewBecomeItsDeviceCoordinates) {
    const glm::vec2 view{200.0f, 100.0f};
    const hud::Quad quad{.top_left = {50.0f, 25.0f}, .size = {20.0f, 10.0f}, .shear = 10.0f, .color = {1, 0.5f, 0, 1}};
    const assets::OverlayQuad device = to_device(quad, view);
    const std::array<float, 4> rect{-0.5f, -0.5f, 0.2f, 0.2f};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(device.rect.components[i], rect[i]) << i;
    }
    EXPECT_EQ(device.color, assets::base_aligned::Vec4(std::array<float, 4>{1.0f, 0.5f, 0.0f, 1.0f}));
    EXPECT_FLOAT_EQ(device.shape.components[0], 0.1f);
    // An unused quad has no area and no colour.
    const assets::OverlayQuad empty = to_device(hud::Quad{}, view);
    EXPECT_EQ(empty.rect.components[2], 0.0f);
    EXPECT_EQ(empty.rect.components[3], 0.0f);
    EXPECT_EQ(empty.color.components[3], 0.0f);
}

TEST(OverlayQuadTest, AViewportCoversItsShareOfTheWindowOrNothing) {
    const hla::PixelSize window{800, 600};
    const auto rect = [](hla::Unit x, hla::Unit w) {
        return hla::Viewport::rect(
            hla::Rect<hla::Unit>::builder().x(x).y(hla::Unit(0u)).width(w).height(hla::Unit(1.0f)).build());
    };
    EXPECT_EQ(viewport_pixels(hla::Viewport::whole(), window), glm::vec2(800.0f, 600.0f));
    EXPECT_EQ(viewport_pixels(rect(hla::Unit(0.25f), hla::Unit(0.25f)), window), glm::vec2(200.0f, 600.0f));
    EXPECT_EQ(viewport_pixels(rect(hla::Unit(0u), hla::Unit(300u)), window), glm::vec2(300.0f, 600.0f));
    EXPECT_EQ(viewport_pixels(rect(hla::Unit(0u), hla::Unit(0.0f)), window).x, 0.0f);
}

TEST(OverlayQuadTest, TheOverlaysSettingsSkipTheDepthTestAndBlend) {
    const hla::Configuration config = overlay_configuration(hla::Viewport::whole());
    EXPECT_FALSE(config.depth_test);
    EXPECT_TRUE(config.enable_alpha_blending);
    EXPECT_EQ(config.polygon_mode, hla::PolygonMode::Fill);
}

using namespace hla;
using namespace hla::test;

using QuadBuffer = ReadWriteBuffer<assets::OverlayQuad, S, HvHc>;
using CornerMesh = ReadOnlyBuffer<OverlayCorner, V, HvHc>;
using QuadBindings = std::tuple<StorageBufferBinding<QuadBuffer>>;
using OverlaySet = ShaderSet<OverlayCorner, QuadBindings, OffscreenTarget>;

// A white scene at depth 0 (the mini-map's track program over the whole
// target), and over it an overlay draw of laid-out quads. With a depth test
// the overlay, also at depth 0, would lose to the scene everywhere.
class GpuDisplayOverlay : public DrawTest {
protected:
    static constexpr float unit = 4.0f;
    static constexpr glm::vec2 text_at{20.0f, 20.0f};
    const glm::vec4 red{1.0f, 0.0f, 0.0f, 1.0f};

    Pixels draw_text(std::string_view text) {
        const glm::vec2 extent{static_cast<float>(width), static_cast<float>(height)};
        std::vector<hud::Quad> laid_out(64);
        hud::QuadWriter out(laid_out);
        out.add(hud::Quad{.top_left = text_at - unit, .size = glm::vec2(40.0f, 9.0f) * unit, .color = hud::backing_color});
        out.add_text(text, text_at, unit, red);
        out.clear_rest();
        std::vector<assets::OverlayQuad> quads;
        for (const hud::Quad& q : laid_out) {
            quads.push_back(to_device(q, extent));
        }

        auto camera = identity_camera();
        auto square = FlatMesh::create(cache(), allocator(), square_vertices({1.0f, 1.0f, 1.0f}));
        auto indices = Indices32::create(cache(), allocator(), square_indices());
        auto corners = CornerMesh::create(cache(), allocator(),
                                          std::vector<OverlayCorner>(overlay_corners.begin(), overlay_corners.end()));
        auto quad_buffer = QuadBuffer::new_uninit(cache(), allocator(), presenter(), quads.size());
        write_all(quad_buffer, quads);

        const std::uint64_t target_nr = draw().add_render_target(cache(), target());
        const auto scene = draw().add_shader_set(
            cache(), target_nr,
            TrackSet::create(ShaderModule<VertexType>::create(gpu(), assets::shaders::minimap_track_vert),
                             ShaderModule<FragmentType>::create(gpu(), assets::shaders::minimap_track_frag)));
        draw().add_draw_command(cache(), draw().add_pipeline_config(cache(), scene, config(Viewport::whole())),
                                DrawCommand::new_single(TrackBindings{UniformBufferBinding<CameraBuffer>::create(camera)},
                                                        Vertices(square).with_index_buffer(indices)));
        const auto overlay = draw().add_shader_set(
            cache(), target_nr,
            OverlaySet::create(ShaderModule<VertexType>::create(gpu(), assets::shaders::overlay_vert),
                               ShaderModule<FragmentType>::create(gpu(), assets::shaders::overlay_frag)));
        const auto overlay_config = RasterPipelineConfig::create(cache(), overlay_configuration(Viewport::whole()));
        draw().add_draw_command(
            cache(), draw().add_pipeline_config(cache(), overlay, overlay_config),
            DrawCommand::new_instanced(QuadBindings{StorageBufferBinding<QuadBuffer>::create(quad_buffer)},
                                       Vertices(corners),
                                       [](const QuadBindings& b) { return std::get<0>(b).buffers; }));
        return draw_and_read(0);
    }

    // The pixel at (x, y) glyph units from the text's top-left corner, at the
    // middle of that unit square.
    static Rgba at(const Pixels& pixels, float x, float y) {
        return pixels.at(static_cast<std::uint32_t>(text_at.x + (x + 0.5f) * unit),
                         static_cast<std::uint32_t>(text_at.y + (y + 0.5f) * unit));
    }
};

TEST_F(GpuDisplayOverlay, LitSegmentsShowOverTheSceneAndUnlitOnesShowTheBacking) {
    const Pixels pixels = draw_text("1/");
    const Rgba lit = stored({1.0f, 0.0f, 0.0f});
    // The scene through the backing: white × (1 − its opacity).
    const float through = 1.0f - hud::backing_color.a;
    const Rgba backing = stored({through, through, through}, hud::backing_color.a);
    const Rgba scene = stored({1.0f, 1.0f, 1.0f});
    // '1': segments b and c lit, a, d, e, f and g not.
    EXPECT_TRUE(near(at(pixels, 3, 2), lit)) << debug_string(at(pixels, 3, 2));
    EXPECT_TRUE(near(at(pixels, 3, 5), lit)) << debug_string(at(pixels, 3, 5));
    EXPECT_TRUE(near(at(pixels, 1, 0), backing)) << "segment a: " << debug_string(at(pixels, 1, 0));
    EXPECT_TRUE(near(at(pixels, 1, 3), backing)) << "segment g: " << debug_string(at(pixels, 1, 3));
    EXPECT_TRUE(near(at(pixels, 0, 5), backing)) << "segment e: " << debug_string(at(pixels, 0, 5));
    // '/' one advance on: slanted, lit at its top right and bottom left only.
    EXPECT_TRUE(near(at(pixels, 5 + 3, 0), lit)) << debug_string(at(pixels, 8, 0));
    EXPECT_TRUE(near(at(pixels, 5 + 0, 6), lit)) << debug_string(at(pixels, 5, 6));
    EXPECT_TRUE(near(at(pixels, 5 + 0, 0), backing)) << debug_string(at(pixels, 5, 0));
    EXPECT_TRUE(near(at(pixels, 5 + 3, 6), backing)) << debug_string(at(pixels, 8, 6));
    // Outside the backing the scene is untouched, also where the empty quads lie
    // (all of them at the top-left corner).
    EXPECT_TRUE(near(pixels.at(0, 0), scene)) << debug_string(pixels.at(0, 0));
    EXPECT_TRUE(near(pixels.at(width - 2, height - 2), scene)) << debug_string(pixels.at(width - 2, height - 2));
}

}  // namespace
}  // namespace kartovo
