/*
 * Builds draws on a real device and checks them from both ends: by the records the built command
 * buffers keep, and by pixels read back from the target. A test registers a render target, then a
 * shader set, a pipeline config and a draw command, since each step needs the number or id the
 * step before returned. Nothing is recorded until the draw is built through the cache; changing a
 * config or invalidating a dependency makes the next build record again. Expected colours are
 * worked out on the CPU by small copies of the interpolation and the track pattern, taken at the
 * centre of the pixel that is read. The last test draws into the swapchain instead and reads the
 * window.
 */
#include "engine/hla/draw/command.hpp"

#include "assets/shaders.hpp"
#include "engine/lla/graphics.hpp"
#include "tests/hla/draw_scene.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace hla::test {
namespace {

// The vehicle mesh's colour at mesh point (x, y), interpolated over the triangle
// that holds it, or none outside the mesh. The cameras are the identity, so
// interpolation is linear in the image.
std::optional<std::array<float, 3>> vehicle_colour_at(float x, float y) {
    // Vertices and indices come from the same functions that fill the GPU buffers, so the
    // expectation follows any change to the mesh.
    const std::vector<SolidVertex> vertices = vehicle_vertices();
    const std::vector<std::uint32_t> indices = vehicle_indices();
    for (std::size_t t = 0; t < indices.size(); t += 3) {
        const auto& a = vertices[indices[t]];
        const auto& b = vertices[indices[t + 1]];
        const auto& c = vertices[indices[t + 2]];
        // Twice the signed area of the triangle. Dividing by it cancels the sign of the winding,
        // so both orders of corners give positive weights inside. It must not be 0, which a
        // triangle with its corners on one line would make it.
        const float det = (b.pos[1] - c.pos[1]) * (a.pos[0] - c.pos[0]) + (c.pos[0] - b.pos[0]) * (a.pos[1] - c.pos[1]);
        // Barycentric weights: wa is 1 at corner a and 0 along the edge from b to c. At c both
        // numerators are 0, so wc below comes out as 1.
        const float wa = ((b.pos[1] - c.pos[1]) * (x - c.pos[0]) + (c.pos[0] - b.pos[0]) * (y - c.pos[1])) / det;
        const float wb = ((c.pos[1] - a.pos[1]) * (x - c.pos[0]) + (a.pos[0] - c.pos[0]) * (y - c.pos[1])) / det;
        const float wc = 1.0f - wa - wb;
        // Well inside only: a pixel on an edge may go to either triangle.
        if (wa > 0.05f && wb > 0.05f && wc > 0.05f) {
            std::array<float, 3> colour{};
            for (std::size_t k = 0; k < 3; ++k) {
                // The weights sum to 1, so a triangle whose corners share one colour gives back
                // that colour.
                colour[k] = wa * a.color[k] + wb * b.color[k] + wc * c.color[k];
            }
            return colour;
        }
    }
    // Points inside the mesh end up here too when they lie within the margin of an edge, so a
    // caller has to check for a value before using it.
    return std::nullopt;
}

// What the track's fragment program makes of a white track at world point (x, y):
// stripes from the fractional position in red and blue, a glow in green.
std::array<float, 3> track_colour_at(float x, float y) {
    // Rounding down keeps the result in 0 to 1 for negative input as well: -0.25 gives 0.75, where
    // std::fmod would give -0.25. Half of the view has negative coordinates, so this matters.
    const auto fract = [](float v) { return v - std::floor(v); };
    // Stays between 0.3 and 0.7, because the sine is scaled by 0.2 around 0.5.
    const float glow = 0.5f + 0.2f * std::sin(std::sqrt(x * x + y * y));
    // With 3.14, just below pi, the argument stays under pi and neither sine turns negative. At
    // (0.6, 0.3) this gives about (0.95, 0.62, 0.81).
    return {std::sin(fract(x) * 3.14f), glow, std::sin(fract(y) * 3.14f)};
}

// A pixel of a viewport and the clip-space point at its centre.
struct ViewPixel {
    // Counted from the corner of the whole target, ready for a pixel read.
    std::uint32_t x, y;
    // Relative to the viewport, from -1 to 1 across it, so the same values mean the same scene
    // point in either half of the target.
    float clip_x, clip_y;
};

// The pixel of the viewport (x0, y0, width, height) that holds clip point (cx, cy).
ViewPixel pixel_at(float x0, float y0, float width, float height, float cx, float cy) {
    // Clip -1 to 1 is mapped onto the viewport and cut down to a whole pixel. In a 320 × 200
    // viewport at the origin, (0, -0.5) gives pixel (160, 50). A clip coordinate of exactly 1
    // would land one pixel past the far edge, so points must stay inside.
    const auto px = static_cast<std::uint32_t>(x0 + (cx + 1.0f) / 2.0f * width);
    const auto py = static_cast<std::uint32_t>(y0 + (cy + 1.0f) / 2.0f * height);
    // The way back, from the pixel's centre: (160, 50) gives clip (0.003125, -0.495), not the (0,
    // -0.5) asked for. Shading is evaluated at pixel centres, so expectations have to use this
    // point or they drift by up to half a pixel.
    return {px, py, (static_cast<float>(px) + 0.5f - x0) / width * 2.0f - 1.0f,
            (static_cast<float>(py) + 0.5f - y0) / height * 2.0f - 1.0f};
}

// Holds the promises and view numbers of the shared scene. A test either calls add_game_like_views
// before using them or fills just the members it needs and builds its own scene.
class GpuDisplayDrawCommandBuffer : public DrawTest {
protected:
    // Two tinted vehicles in the left half of the target, a white track square in
    // the right half, and a view hidden behind an empty viewport that would draw
    // the square over everything.
    void add_game_like_views() {
        // The camera is the identity, so positions in the scene are clip positions and the
        // expectations need no matrix.
        camera_ = identity_camera();
        // Offset, scale and tint of the two vehicles. expect_vehicle undoes this same offset and
        // scale, so the numbers must change together.
        instances_ = instance_list({instance(-0.5f, 0.0f, 0.5f, red), instance(0.5f, 0.0f, 0.5f, blue)});
        auto mesh = SolidMesh::create(cache(), allocator(), vehicle_vertices());
        auto mesh_indices = Indices32::create(cache(), allocator(), vehicle_indices());
        auto square = FlatMesh::create(cache(), allocator(), square_vertices(white));
        auto square_indices_32 = Indices32::create(cache(), allocator(), square_indices());

        // The order is forced: the target's number goes into the shader sets, and a shader set's
        // id goes into its pipeline configs.
        const std::uint64_t target_nr = draw().add_render_target(cache(), target());
        const auto vehicles = draw().add_shader_set(cache(), target_nr, vehicle_set());
        const auto tracks = draw().add_shader_set(cache(), target_nr, track_set());
        left_ = config(relative_viewport(0.0f, 0.0f, 0.5f, 1.0f));
        right_ = config(relative_viewport(0.5f, 0.0f, 0.5f, 1.0f));
        hidden_ = config(hidden_viewport());
        // The bare number is kept, without the vertex and binding types, so it fits a plain
        // member. Whoever adds a draw to the view has to name the matching types again, as below.
        vehicle_view_ = draw().add_pipeline_config(cache(), vehicles, *left_).nr;
        track_view_ = draw().add_pipeline_config(cache(), tracks, *right_).nr;
        // Uses the same shader set as the visible track view, so the viewport is what sets the two
        // apart.
        hidden_view_ = draw().add_pipeline_config(cache(), tracks, *hidden_).nr;

        const VehicleBindings vehicle_bindings{UniformBufferBinding<CameraBuffer>::create(*camera_),
                                               StorageBufferBinding<InstanceBuffer>::create(*instances_)};
        const TrackBindings track_bindings{UniformBufferBinding<CameraBuffer>::create(*camera_)};
        // The instance count is a function of the bindings: it hands over the buffers behind the
        // second binding, the instance list, and the count is taken from them when the draw is
        // built. Here that makes 2.
        draw().add_draw_command(
            cache(), PipelineConfigId<SolidVertex, VehicleBindings>(vehicle_view_),
            DrawCommand::new_instanced(vehicle_bindings, Vertices(mesh).with_index_buffer(mesh_indices),
                                       [](const VehicleBindings& bindings) { return std::get<1>(bindings).buffers; }));
        // The hidden view gets a real draw of the same square. If its empty viewport were not
        // honoured, the checks for untouched pixels would have something to catch.
        for (const std::uint64_t view : {track_view_, hidden_view_}) {
            draw().add_draw_command(cache(), PipelineConfigId<FlatVertex, TrackBindings>(view),
                                    DrawCommand::new_single(track_bindings,
                                                            Vertices(square).with_index_buffer(square_indices_32)));
        }
    }

    void TearDown() override {
        // The promises go first, while the base class still has its cache and device. Resetting an
        // empty optional does nothing, so tests that filled just some of the members end here as
        // well.
        camera_.reset();
        instances_.reset();
        left_.reset();
        right_.reset();
        hidden_.reset();
        DrawTest::TearDown();
    }

    // Checks one vehicle of the left view: its mesh colour averaged with its tint.
    void expect_vehicle(const Pixels& pixels, float offset_x, std::array<float, 3> tint) {
        // The vehicles' viewport covers the left half of the target, so clip positions are scaled
        // by half the width.
        const float view_width = static_cast<float>(pixels.width) / 2.0f;
        const auto height = static_cast<float>(pixels.height);
        // A point of the mesh's left wing, scaled by half and moved to the vehicle.
        const ViewPixel pixel = pixel_at(0.0f, 0.0f, view_width, height, offset_x - 0.125f, 0.0f);
        // Undoes the instance's offset and scale to get from the pixel's centre back to mesh
        // coordinates, where the corner colours are defined.
        const auto mesh = vehicle_colour_at((pixel.clip_x - offset_x) / 0.5f, pixel.clip_y / 0.5f);
        // A failed assertion leaves just this helper, not the test that called it, so later checks
        // of the same image still run.
        ASSERT_TRUE(mesh.has_value());
        const Rgba expected = stored({(tint[0] + (*mesh)[0]) / 2, (tint[1] + (*mesh)[1]) / 2,
                                      (tint[2] + (*mesh)[2]) / 2});
        const Rgba actual = pixels.at(pixel.x, pixel.y);
        EXPECT_TRUE(near(actual, expected)) << debug_string(actual) << " at " << pixel.x << ", " << pixel.y
                                            << ", expected " << debug_string(expected);
    }

    // Checks the track's pattern at clip point (cx, cy) of the right view, or of
    // the left one.
    void expect_track(const Pixels& pixels, float cx, float cy, bool right = true) {
        const float view_width = static_cast<float>(pixels.width) / 2.0f;
        // The right view starts at half the width, and the pattern starts afresh in each view
        // because the clip point is relative to its own viewport.
        const ViewPixel pixel = pixel_at(right ? view_width : 0.0f, 0.0f, view_width,
                                         static_cast<float>(pixels.height), cx, cy);
        // The clip point is passed on as a world point, which holds because the camera is the
        // identity and the square is not moved.
        const Rgba expected = stored(track_colour_at(pixel.clip_x, pixel.clip_y));
        const Rgba actual = pixels.at(pixel.x, pixel.y);
        EXPECT_TRUE(near(actual, expected)) << debug_string(actual) << " at " << pixel.x << ", " << pixel.y
                                            << ", expected " << debug_string(expected);
    }

    static constexpr std::array<float, 3> red{1.0f, 0.0f, 0.0f};
    static constexpr std::array<float, 3> blue{0.0f, 0.0f, 1.0f};
    static constexpr std::array<float, 3> white{1.0f, 1.0f, 1.0f};
    // What a pixel holds where no draw reached it. It is compared exactly, without the tolerance
    // used for shaded colours.
    static constexpr Rgba clear{0, 0, 0, 0};

    // Empty until a test fills them, because a promise needs the cache, which does not exist yet
    // when the fixture is constructed.
    std::optional<artifact::ArtifactPromise<CameraBuffer>> camera_;
    std::optional<artifact::ArtifactPromise<InstanceBuffer>> instances_;
    std::optional<artifact::ArtifactPromise<RasterPipelineConfig>> left_;
    std::optional<artifact::ArtifactPromise<RasterPipelineConfig>> right_;
    std::optional<artifact::ArtifactPromise<RasterPipelineConfig>> hidden_;
    // These stay 0 until add_game_like_views runs and name no view before that.
    std::uint64_t vehicle_view_ = 0;
    std::uint64_t track_view_ = 0;
    std::uint64_t hidden_view_ = 0;
};

TEST_F(GpuDisplayDrawCommandBuffer, DrawsTheVehicleAndTrackProgramsIntoTheirViewsOnEveryImage) {
    add_game_like_views();
    const std::size_t n_images = built_presenter().n_images();
    // Asserted, not just expected, because the loop below draws by image index.
    ASSERT_EQ(built_draw()->command_buffers.size(), n_images);
    for (std::size_t image = 0; image < n_images; ++image) {
        // The helpers report from their own lines, so the trace is what tells which image failed.
        SCOPED_TRACE("image " + std::to_string(image));
        const Pixels pixels = draw_and_read(image);
        expect_vehicle(pixels, -0.5f, red);
        expect_vehicle(pixels, 0.5f, blue);
        // Two points that differ in all three channels: (0, -0.5) gives red near 0, green near 0.6
        // and blue near 1, while (0.6, 0.3) has strong red. Swapped axes or a shifted viewport
        // would show in at least one of them.
        expect_track(pixels, 0.0f, -0.5f);
        expect_track(pixels, 0.6f, 0.3f);
        // Beside the vehicles nothing is drawn: not the hidden view's square either.
        EXPECT_EQ(pixels.at(2, 2), clear);
        // The middle of the left view, three rows from its bottom edge, between the two vehicles.
        EXPECT_EQ(pixels.at(pixels.width / 4, pixels.height - 3), clear);
    }
}

TEST_F(GpuDisplayDrawCommandBuffer, RecordsEachPipelineOnceAndSharesItWithEveryImage) {
    add_game_like_views();
    const auto drawn = built_draw();
    // The first image's record is the reference that the other images are compared with.
    const auto& first = *drawn->command_buffers.front()->record();
    // Two shown views; the hidden one gets no pipeline.
    ASSERT_EQ(first.pipelines.size(), 2u);
    ASSERT_EQ(first.render_pass_records.size(), 1u);
    // Sets of addresses count distinct objects: an object shared by two images would be entered
    // once and make the totals below too small.
    std::set<const lla::Framebuffer*> framebuffers;
    std::set<const lla::DescriptorSet*> sets;
    for (const auto& command_buffer : drawn->command_buffers) {
        const auto& record = *command_buffer->record();
        // The very same pipelines in the same order, not equal copies made for each image.
        EXPECT_EQ(record.pipelines, first.pipelines);
        ASSERT_EQ(record.render_pass_records.size(), 1u);
        const auto& framebuffer = record.render_pass_records.front().framebuffer;
        // The framebuffers differ from image to image, but they have to come from one render pass
        // object.
        EXPECT_EQ(framebuffer->render_pass(), first.render_pass_records.front().framebuffer->render_pass());
        framebuffers.insert(framebuffer.get());
        // Vehicles and track: one set each, pointing at this image's buffers.
        EXPECT_EQ(record.descriptor_sets.size(), 2u);
        for (const auto& set : record.descriptor_sets) {
            sets.insert(set.get());
        }
    }
    // One framebuffer for each image, none used twice.
    EXPECT_EQ(framebuffers.size(), drawn->command_buffers.size());
    // With three images this asks for six different sets. A set shared between images would point
    // one of them at another image's buffers.
    EXPECT_EQ(sets.size(), 2 * drawn->command_buffers.size());
    // The list of recorded draws is checked as well, since a skipped pipeline alone would not
    // prove that the hidden draw was left out.
    for (const auto& draws : drawn->draws) {
        for (const RecordedDraw& recorded : draws) {
            EXPECT_NE(recorded.pipeline_config_nr, hidden_view_) << debug_string(recorded);
        }
    }
}

TEST_F(GpuDisplayDrawCommandBuffer, ViewsOfOneProgramShareOnePipelineAndEachDrawsInItsOwnViewport) {
    camera_ = identity_camera();
    auto square = FlatMesh::create(cache(), allocator(), square_vertices(white));
    auto square_indices_32 = Indices32::create(cache(), allocator(), square_indices());
    const std::uint64_t target_nr = draw().add_render_target(cache(), target());
    const auto tracks = draw().add_shader_set(cache(), target_nr, track_set());
    left_ = config(relative_viewport(0.0f, 0.0f, 0.5f, 1.0f));
    right_ = config(relative_viewport(0.5f, 0.0f, 0.5f, 1.0f));
    // The loop runs over pointers to the optionals, so the config promise takes two dereferences:
    // the pointer, then the optional.
    for (const auto* view : {&left_, &right_}) {
        draw().add_draw_command(cache(), draw().add_pipeline_config(cache(), tracks, **view),
                                DrawCommand::new_single(TrackBindings{UniformBufferBinding<CameraBuffer>::create(*camera_)},
                                                        Vertices(square).with_index_buffer(square_indices_32)));
    }
    const auto filled = built_draw();
    for (const auto& command_buffer : filled->command_buffers) {
        const auto& record = *command_buffer->record();
        // The two configs differ in their viewport alone, and that must not split the pipeline.
        EXPECT_EQ(record.pipelines.size(), 1u);
        // One set for each draw, although both bindings name the same camera.
        EXPECT_EQ(record.descriptor_sets.size(), 2u);
    }
    Pixels pixels = draw_and_read(0);
    for (const bool right : {false, true}) {
        SCOPED_TRACE(right ? "right view" : "left view");
        // The same two clip points serve both views. A viewport left over from the other draw
        // would leave one half empty.
        expect_track(pixels, 0.0f, -0.5f, right);
        expect_track(pixels, 0.6f, 0.3f, right);
    }

    // Wire frame in one view only: a pipeline of its own, and the other view
    // stays filled.
    right_->access_config(cache(), [](Configuration& config) { config.polygon_mode = PolygonMode::Line; });
    const auto wire = built_draw();
    // The polygon mode, unlike the viewport, is part of the pipeline, so the views can no longer
    // share one.
    EXPECT_EQ(wire->command_buffers.front()->record()->pipelines.size(), 2u);
    pixels = draw_and_read(0);
    expect_track(pixels, 0.0f, -0.5f, false);
    // This is clip point (0, -0.5) of the right view, which lies on neither the outline nor a
    // diagonal of the square. Filled it would show the pattern; as lines it stays untouched.
    EXPECT_EQ(pixels.at(pixels.width * 3 / 4, pixels.height / 4), clear);
}

TEST_F(GpuDisplayDrawCommandBuffer, HidingAndShowingAViewRebuildsOnlyTheCommandBuffersThatDrawIt) {
    add_game_like_views();
    // A second draw command buffer that does not use the right view.
    auto other = DrawCommandBuffer::create(cache(), presenter());
    // This one has a registry of its own, so its numbers start independently and must not be mixed
    // with those of the fixture's draw.
    const std::uint64_t other_target = other.add_render_target(cache(), target());
    const auto other_set = other.add_shader_set(cache(), other_target, track_set());
    auto square = FlatMesh::create(cache(), allocator(), square_vertices(white));
    // Uses the left config, which the first draw also uses; the right config, changed below, is
    // not among its dependencies.
    other.add_draw_command(cache(), other.add_pipeline_config(cache(), other_set, *left_),
                           DrawCommand::new_single(TrackBindings{UniformBufferBinding<CameraBuffer>::create(*camera_)},
                                                   Vertices(square)));
    const DrawCommandBuffer::Artifact& other_built = cache().get_ref(other);
    ASSERT_TRUE(other_built.has_value());
    // A copy of the shared pointer, because the reference above follows whatever the cache holds.
    // Keeping the old artifact alive also means a rebuilt one cannot appear at the same address.
    const auto other_before = *other_built;

    const auto shown = built_draw();
    right_->access_config(cache(), [](Configuration& config) { config.viewport = hidden_viewport(); });
    const auto hidden = built_draw();
    // Still holding the old artifact makes a different address proof of a rebuild.
    EXPECT_NE(hidden, shown);
    EXPECT_EQ(*cache().get_ref(other), other_before);
    // The vehicles' pipeline is left; the track's goes with its last visible view.
    EXPECT_EQ(hidden->command_buffers.front()->record()->pipelines.size(), 1u);
    for (const RecordedDraw& recorded : hidden->draws.front()) {
        EXPECT_NE(recorded.pipeline_config_nr, track_view_);
    }
    Pixels pixels = draw_and_read(0);
    const std::uint32_t right_x = pixels.width * 3 / 4;
    EXPECT_EQ(pixels.at(right_x, pixels.height / 4), clear);
    expect_vehicle(pixels, -0.5f, red);

    // The viewport from add_game_like_views again, so the usual track expectation applies.
    right_->access_config(cache(), [](Configuration& config) { config.viewport = relative_viewport(0.5f, 0.0f, 0.5f, 1.0f); });
    pixels = draw_and_read(0);
    expect_track(pixels, 0.0f, -0.5f);

    // The next build draws in the new polygon mode: the square's outline only.
    right_->access_config(cache(), [](Configuration& config) { config.polygon_mode = PolygonMode::Line; });
    pixels = draw_and_read(0);
    EXPECT_EQ(pixels.at(right_x, pixels.height / 4), clear);
    // Checked again at the end, after three changes to the right config and as many rebuilds of
    // the first draw.
    EXPECT_EQ(*cache().get_ref(other), other_before);
}

TEST_F(GpuDisplayDrawCommandBuffer, SizesOneDescriptorPoolForEveryImageAndResetsThePoolsOnARebuild) {
    add_game_like_views();
    const auto first = built_draw();
    const std::size_t n_images = built_presenter().n_images();
    ASSERT_TRUE(draw_state().descriptor_pool.has_value());
    ASSERT_TRUE(draw_state().command_pool.has_value());
    // A copy taken before the rebuild, to compare with the state afterwards.
    const DescriptorPoolState sets = *draw_state().descriptor_pool;
    // Three draws with bindings, the hidden one's included: (uniform, storage), uniform, uniform.
    EXPECT_EQ(sets.last_max_n_sets, 3u);
    // The vehicles' draw adds one uniform and one storage buffer, the two track draws one uniform
    // each: 3 and 1.
    EXPECT_EQ(sets.last_n_descriptors,
              (std::map<VkDescriptorType, std::uint32_t>{{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 3},
                                                         {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1}}));
    // The counts above are those of one image; the number of images is kept beside them, not
    // multiplied in.
    EXPECT_EQ(sets.n_images, n_images);
    const CommandPoolState commands = *draw_state().command_pool;
    EXPECT_EQ(commands.last_queue_family_index, built_presenter().graphics_queue.family_index());
    // Read before the rebuild. The copied state shares the pool itself, so asking it again later
    // gives the current count.
    const std::uint64_t resets = commands.command_pool->reset_count();

    // The same registry again: both pools are reset, not made anew.
    right_->set_config(cache(), right_->get_config(cache()));
    const auto second = built_draw();
    EXPECT_NE(second, first);
    EXPECT_EQ(draw_state().descriptor_pool->descriptor_pool, sets.descriptor_pool);
    EXPECT_EQ(draw_state().command_pool->command_pool, commands.command_pool);
    // Exactly one more: one reset covers the command buffers of all images.
    EXPECT_EQ(commands.command_pool->reset_count(), resets + 1);
    // The sets of the reset pool are drawn with, without a validation message.
    (void)draw_and_read(1);
}

TEST_F(GpuDisplayDrawCommandBuffer, ANewSwapchainDropsAndRecreatesBothPools) {
    add_game_like_views();
    (void)built_draw();
    // Holding the old pools keeps their addresses taken, so a new pool cannot be mistaken for an
    // old one.
    const auto descriptor_pool = draw_state().descriptor_pool->descriptor_pool;
    const auto command_pool = draw_state().command_pool->command_pool;
    // Weak on purpose: a shared pointer here would itself keep the old presenter alive and the
    // check for its end would fail.
    const std::weak_ptr<const PresenterArtifact> old_presenter = *cache().get_ref(presenter());

    cache().invalidate(presenter());
    (void)built_draw();
    // Neither the rebuilt draw nor its state may hold on to the old presenter after the build.
    EXPECT_TRUE(old_presenter.expired());
    EXPECT_NE(draw_state().descriptor_pool->descriptor_pool, descriptor_pool);
    EXPECT_NE(draw_state().command_pool->command_pool, command_pool);
    const Pixels pixels = draw_and_read(0);
    expect_vehicle(pixels, 0.5f, blue);
}

TEST_F(GpuDisplayDrawCommandBuffer, CountsComeFromTheBuffersAsTheyAreAtEachBuild) {
    auto camera = identity_camera();
    // The three instances sit on top of each other, which does no harm because this test compares
    // counts, not colours.
    auto instances = instance_list(std::vector<assets::InstanceData>(3, instance(0.0f, 0.0f, 0.1f, red)));
    auto mesh = SolidMesh::create(cache(), allocator(), vehicle_vertices());
    auto square = FlatMesh::create(cache(), allocator(), square_vertices(white));
    std::vector<std::uint32_t> thirty_six;
    // Six copies of the same six indices give 36 over four vertices, so an index count cannot be
    // confused with a vertex count.
    for (int k = 0; k < 6; ++k) {
        const auto quad = square_indices();
        thirty_six.insert(thirty_six.end(), quad.begin(), quad.end());
    }
    auto indices_36 = Indices32::create(cache(), allocator(), thirty_six);
    auto indices_16 = Indices16::create(cache(), allocator(), std::vector<std::uint16_t>{0, 1, 2, 2, 3, 0});

    const std::uint64_t target_nr = draw().add_render_target(cache(), target());
    const auto vehicles = draw().add_shader_set(cache(), target_nr, vehicle_set());
    const auto tracks = draw().add_shader_set(cache(), target_nr, track_set());
    auto whole = config(Viewport::whole());
    const auto vehicle_view = draw().add_pipeline_config(cache(), vehicles, whole);
    const auto track_view = draw().add_pipeline_config(cache(), tracks, whole);
    const VehicleBindings vehicle_bindings{UniformBufferBinding<CameraBuffer>::create(camera),
                                           StorageBufferBinding<InstanceBuffer>::create(instances)};
    const TrackBindings track_bindings{UniformBufferBinding<CameraBuffer>::create(camera)};
    // Takes its instance count from the buffer, so it is the one draw whose count changes later in
    // the test.
    const auto instanced = draw().add_draw_command(
        cache(), vehicle_view,
        DrawCommand::new_instanced(vehicle_bindings, Vertices(mesh),
                                   [](const VehicleBindings& bindings) { return std::get<1>(bindings).buffers; }));
    const auto constant = draw().add_draw_command(
        cache(), vehicle_view,
        DrawCommand::new_instanced(vehicle_bindings, Vertices(mesh), [](const VehicleBindings&) { return 2u; }));
    const auto indexed_32 = draw().add_draw_command(
        cache(), track_view, DrawCommand::new_single(track_bindings, Vertices(square).with_index_buffer(indices_36)));
    const auto indexed_16 = draw().add_draw_command(
        cache(), track_view, DrawCommand::new_single(track_bindings, Vertices(square).with_index_buffer(indices_16)));

    // Builds afresh and compares the full list of draws, in the order they were added, for the
    // images one by one.
    const auto expect_draws = [&](std::uint32_t n_instances) {
        const auto drawn = built_draw();
        // The rows read view, draw, indexed or not, index type, index count, vertex count,
        // instance count and whether there are bindings. The constant draw stays at 2 whatever
        // n_instances is.
        const std::vector<RecordedDraw> expected{
            {vehicle_view.nr, instanced.nr, false, VK_INDEX_TYPE_NONE_KHR, 0, 5, n_instances, true},
            {vehicle_view.nr, constant.nr, false, VK_INDEX_TYPE_NONE_KHR, 0, 5, 2, true},
            {track_view.nr, indexed_32.nr, true, VK_INDEX_TYPE_UINT32, 36, 4, 1, true},
            {track_view.nr, indexed_16.nr, true, VK_INDEX_TYPE_UINT16, 6, 4, 1, true},
        };
        for (const auto& draws : drawn->draws) {
            EXPECT_EQ(draws, expected);
        }
    };
    expect_draws(3);

    // The instance list holds one more: the buffer's builder is invalidated, and
    // with it the draw command buffer.
    write_all(instances, std::vector<assets::InstanceData>(4, instance(0.0f, 0.0f, 0.1f, red)));
    // The new length has to be in place before the next build, which reads it: 4 instead of 3.
    cache().get_dyn_state_mut(instances)->len = 4;
    cache().invalidate(instances);
    expect_draws(4);
    (void)draw_and_read(0);
}

TEST_F(GpuDisplayDrawCommandBuffer, AFailedBuildIsAnErrorValueThatKeepsTheRegistryAndThePools) {
    add_game_like_views();
    (void)built_draw();
    // Kept so that the failed build can be shown to leave these same pools in place.
    const auto descriptor_pool = draw_state().descriptor_pool->descriptor_pool;
    const auto command_pool = draw_state().command_pool->command_pool;

    // A mesh that never had content cannot be built.
    auto empty = FlatMesh::create(cache(), allocator(), FlatMesh::ContentFn([] {
                                      return std::optional<std::vector<FlatVertex>>();
                                  }));
    draw().add_draw_command(cache(), PipelineConfigId<FlatVertex, TrackBindings>(track_view_),
                            DrawCommand::new_single(TrackBindings{UniformBufferBinding<CameraBuffer>::create(*camera_)},
                                                    Vertices(empty)));
    right_->set_config(cache(), right_->get_config(cache()));
    // The failure is a value in the cache, not an exception, so it can be looked at like any other
    // result.
    const DrawCommandBuffer::Artifact& failed = cache().get_ref(draw());
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().holds<NoInitialBufferContent>()) << debug_string(failed.error());

    const DrawCommandRegistry& registry = draw_state().registry;
    EXPECT_EQ(registry.render_targets.map().size(), 1u);
    EXPECT_EQ(registry.shader_sets.map().size(), 2u);
    EXPECT_EQ(registry.pipeline_configs.map().size(), 3u);
    // The vehicles, the two squares and the draw whose mesh has no content: the failed build does
    // not take the last one out again.
    EXPECT_EQ(registry.draw_commands.map().size(), 4u);
    // The visible track view holds its square and the failing mesh.
    EXPECT_EQ(registry.pipeline_configs.map().at(track_view_)->draw_command_nrs().size(), 2u);
    EXPECT_EQ(draw_state().descriptor_pool->descriptor_pool, descriptor_pool);
    EXPECT_EQ(draw_state().command_pool->command_pool, command_pool);
}

// The included text supplies the words of the shader as the elements of the returned vector. Being
// a plain function, it can be handed to the shader module as its source.
std::vector<std::uint32_t> plain_colour_vert() {
    return {
#include "shaders/plain_colour.vert.inc"
    };
}

std::vector<std::uint32_t> plain_colour_frag() {
    return {
#include "shaders/plain_colour.frag.inc"
    };
}

TEST_F(GpuDisplayDrawCommandBuffer, ADrawWithoutBindingsBindsNoSetAndMakesNoDescriptorPool) {
    using Plain = ShaderSet<FlatVertex, std::tuple<>, OffscreenTarget>;
    // Channels of 0 and 1 are exact when stored, so the pixel below can be compared without a
    // tolerance.
    constexpr std::array<float, 3> green{0.0f, 1.0f, 0.0f};
    // The top left half of the target.
    auto triangle = FlatMesh::create(cache(), allocator(),
                                     std::vector<FlatVertex>{{{-1.0f, -1.0f}, green}, {{1.0f, -1.0f}, green},
                                                             {{-1.0f, 1.0f}, green}});
    const std::uint64_t target_nr = draw().add_render_target(cache(), target());
    // The bindings type is an empty tuple, and the draw below has to be given the same empty
    // tuple.
    const auto plain = draw().add_shader_set(
        cache(), target_nr,
        Plain::create(ShaderModule<VertexType>::create(gpu(), plain_colour_vert),
                      ShaderModule<FragmentType>::create(gpu(), plain_colour_frag)));
    auto whole = config(Viewport::whole());
    const auto view = draw().add_pipeline_config(cache(), plain, whole);
    const auto single = draw().add_draw_command(cache(), view, DrawCommand::new_single(std::tuple<>{}, Vertices(triangle)));

    const auto drawn = built_draw();
    // With no descriptor to allocate the pool stays absent, so code that reads this state has to
    // allow for an empty optional.
    EXPECT_FALSE(draw_state().descriptor_pool.has_value());
    const auto& triangle_buffer = **cache().get_ref(triangle);
    for (std::size_t image = 0; image < drawn->command_buffers.size(); ++image) {
        const auto& record = *drawn->command_buffers[image]->record();
        EXPECT_EQ(record.pipelines.size(), 1u);
        EXPECT_TRUE(record.descriptor_sets.empty());
        ASSERT_EQ(record.render_pass_records.size(), 1u);
        // The render pass lists the buffers it draws from, here the triangle's vertex buffer
        // alone: there is no index buffer and no bound one.
        EXPECT_EQ(record.render_pass_records.front().buffers,
                  std::vector<std::shared_ptr<lla::Buffer>>{triangle_buffer.buffer});
        // Three vertices, no indices, one instance, and false at the end for the missing bindings.
        EXPECT_EQ(drawn->draws[image],
                  (std::vector<RecordedDraw>{{view.nr, single.nr, false, VK_INDEX_TYPE_NONE_KHR, 0, 3, 1, false}}));
    }
    const Pixels pixels = draw_and_read(0);
    // The slanted edge runs from the top right to the bottom left corner: (10, 10) lies well
    // inside the triangle and the bottom right corner well outside.
    EXPECT_EQ(pixels.at(10, 10), stored(green));
    EXPECT_EQ(pixels.at(pixels.width - 5, pixels.height - 5), clear);
}

// The swapchain as the render target, drawn and presented through the presenter.
using ScreenTarget = ColorDepthTarget<ColorAttachment<BGRA8Srgb>, DepthAttachment<D32Sfloat>>;

// Adds nothing to its base; it gives the swapchain test a suite name of its own.
class GpuDisplaySerialDrawCommandBuffer : public DrawTest {};

// sRGB encoding of a linear channel, as the swapchain's format stores it.
float srgb(float linear) {
    // Linear close to black and a power curve above it. A linear 0.5 becomes about 0.735, so
    // leaving the encoding out would miss by far more than rounding.
    return linear <= 0.0031308f ? 12.92f * linear : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
}

TEST_F(GpuDisplaySerialDrawCommandBuffer, PresentsWhatItDrawsIntoTheSwapchain) {
    auto camera = identity_camera();
    auto square = FlatMesh::create(cache(), allocator(), square_vertices({1.0f, 1.0f, 1.0f}));
    // The colour attachment is the presenter's own images, and the depth images take their size
    // from the presenter's extent, so the two attachments agree.
    const ScreenTarget screen = ScreenTarget::create(
        ColorAttachment<BGRA8Srgb>::create(Views::create(builders().images)),
        DepthAttachment<D32Sfloat>::create(Views::create(DepthImages::create(allocator(), builders().extent))));
    const std::uint64_t target_nr = draw().add_render_target(cache(), screen);
    const auto tracks = draw().add_shader_set(
        cache(), target_nr,
        ShaderSet<FlatVertex, TrackBindings, ScreenTarget>::create(
            ShaderModule<VertexType>::create(gpu(), assets::shaders::track_vert),
            ShaderModule<FragmentType>::create(gpu(), assets::shaders::track_frag)));
    auto whole = config(Viewport::whole());
    draw().add_draw_command(
        cache(), draw().add_pipeline_config(cache(), tracks, whole),
        DrawCommand::new_single(TrackBindings{UniformBufferBinding<CameraBuffer>::create(camera)},
                                Vertices(square).with_index_buffer(Indices32::create(cache(), allocator(),
                                                                                     square_indices()))));

    // The draw command buffer is the single source of the frame, so what the window shows comes
    // from it alone.
    const std::vector<DrawSource> frame{DrawSource::of(draw())};
    for (int i = 0; i < 3; ++i) {
        auto presented = presenter().present(cache(), frame);
        ASSERT_TRUE(presented.has_value()) << debug_string(presented.error());
    }
    // Wait for the last frame before reading the window.
    ASSERT_TRUE(built_presenter().gpu->device->wait_idle().has_value());
    // Takes the window to have the fixture's size of 320 × 200, which makes this pixel (160, 50).
    const ViewPixel pixel = pixel_at(0.0f, 0.0f, width, height, 0.0f, -0.5f);
    const auto linear = track_colour_at(pixel.clip_x, pixel.clip_y);
    // The track colour is linear but the window shows encoded values, which the offscreen tests do
    // not have to allow for. Red near 0.01 here is shown as about 0.1.
    const Rgba expected = stored({srgb(linear[0]), srgb(linear[1]), srgb(linear[2])});
    const auto shown = window_pixel(window().x11_window(), pixel.x, pixel.y);
    ASSERT_TRUE(shown.has_value());
    // The window is read as three channels, so alpha is filled in as opaque for the comparison.
    const Rgba actual{(*shown)[0], (*shown)[1], (*shown)[2], 255};
    EXPECT_TRUE(near(actual, expected)) << debug_string(actual) << ", expected " << debug_string(expected);
}

}  // namespace
}  // namespace hla::test
