#include "engine/hla/scale/scale.hpp"

#include "engine/hla/draw/command.hpp"
#include "tests/hla/draw_scene.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace hla::test {
namespace {

// ---------------------------------------------------------------------------
// The scaled size

TEST(ScaledSize, RoundsEachSideToTheNearestPixelAndKeepsAtLeastOne) {
    struct Case {
        PixelSize full;
        float scale;
        PixelSize scaled;
    };
    const std::vector<Case> cases{
        {{1920, 1080}, 1.0f, {1920, 1080}},
        {{1920, 1080}, 0.5f, {960, 540}},
        {{1920, 1080}, 0.75f, {1440, 810}},
        // 0.7 × 1080 = 756, 0.7 × 1921 = 1344.7: nearest, not truncated.
        {{1921, 1080}, 0.7f, {1345, 756}},
        {{801, 601}, 0.5f, {401, 301}},
        // A thin window keeps a pixel on each side.
        {{1, 3}, 0.25f, {1, 1}},
        // A minimised window has nothing to scale.
        {{0, 0}, 0.5f, {0, 0}},
    };
    for (const Case& c : cases) {
        const PixelSize scaled = scaled_size(c.full, c.scale);
        EXPECT_EQ(scaled.width, c.scaled.width) << c.full.width << " × " << c.scale;
        EXPECT_EQ(scaled.height, c.scaled.height) << c.full.height << " × " << c.scale;
    }
}

TEST(UpscaleFilter, NearestOnlyWhereBothSidesGrowByTheSameWholeFactor) {
    struct Case {
        VkExtent2D picture;
        VkExtent2D target;
        VkFilter filter;
    };
    const std::vector<Case> cases{
        {{960, 540}, {1920, 1080}, VK_FILTER_NEAREST},
        {{640, 360}, {1280, 720}, VK_FILTER_NEAREST},
        {{100, 50}, {300, 150}, VK_FILTER_NEAREST},
        {{1152, 648}, {1920, 1080}, VK_FILTER_LINEAR},
        // An odd side rounded at half scale: not twice the picture.
        {{401, 301}, {801, 601}, VK_FILTER_LINEAR},
        // Whole factors, but not the same one: pixels would not stay square.
        {{960, 360}, {1920, 1080}, VK_FILTER_LINEAR},
        {{0, 0}, {1920, 1080}, VK_FILTER_LINEAR},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(upscale_filter(c.picture, c.target), c.filter)
            << c.picture.width << " × " << c.picture.height << " to " << c.target.width << " × " << c.target.height;
    }
}

// ---------------------------------------------------------------------------
// What the window shows. Alone: another test's window could cover this one.

using ScreenColor = ColorAttachment<BGRA8Srgb>;
using ScreenDepth = DepthAttachment<D32Sfloat>;
using ScreenTarget = ColorDepthTarget<ScreenColor, ScreenDepth>;
using AreaTarget = ColorDepthTarget<AreaAttachment<ScreenColor>, AreaAttachment<ScreenDepth>>;
using SceneTarget = ScalableTarget<ScreenTarget, AreaTarget>;
using OverTarget = ColorDepthTarget<KeptAttachment<ScreenColor>, ClearedWhereTested<ScreenDepth>>;
template <class Target>
using PlainSet = ShaderSet<FlatVertex, std::tuple<>, Target>;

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

constexpr std::array<float, 3> red{1.0f, 0.0f, 0.0f};
constexpr std::array<float, 3> green{0.0f, 1.0f, 0.0f};
constexpr std::array<float, 3> blue{0.0f, 0.0f, 1.0f};
constexpr std::array<float, 3> white{1.0f, 1.0f, 1.0f};
constexpr std::array<float, 3> yellow{1.0f, 1.0f, 0.0f};

// The scene's edges, as fractions of the window: chosen so that neither falls
// on a pixel boundary of the scaled image, at half scale (320 × 0.31 / 2 = 49.6,
// 200 × 0.627 / 2 = 62.7) or at 0.6 (59.5, 75.2), where a filter shows.
constexpr float edge_x = 0.31f;
constexpr float edge_y = 0.627f;
// The square drawn over at full size, in window pixels (320 × 200).
constexpr std::uint32_t over_left = 240, over_right = 280, over_top = 25, over_bottom = 50;

float clip(float fraction) { return 2.0f * fraction - 1.0f; }

void add_rect(std::vector<FlatVertex>& out, float left, float top, float right, float bottom,
              std::array<float, 3> colour) {
    for (const auto& [x, y] : std::vector<std::array<float, 2>>{
             {left, top}, {right, top}, {left, bottom}, {left, bottom}, {right, top}, {right, bottom}}) {
        out.push_back(FlatVertex{{x, y}, colour});
    }
}

// Four quadrants of plain colours that meet at (edge_x, edge_y).
std::vector<FlatVertex> quadrants() {
    std::vector<FlatVertex> vertices;
    const float x = clip(edge_x), y = clip(edge_y);
    add_rect(vertices, -1.0f, -1.0f, x, y, red);
    add_rect(vertices, x, -1.0f, 1.0f, y, green);
    add_rect(vertices, -1.0f, y, x, 1.0f, blue);
    add_rect(vertices, x, y, 1.0f, 1.0f, white);
    return vertices;
}

std::vector<FlatVertex> over_square(std::uint32_t width, std::uint32_t height) {
    std::vector<FlatVertex> vertices;
    const auto cx = [width](std::uint32_t px) { return clip(static_cast<float>(px) / static_cast<float>(width)); };
    const auto cy = [height](std::uint32_t px) { return clip(static_cast<float>(px) / static_cast<float>(height)); };
    add_rect(vertices, cx(over_left), cy(over_top), cx(over_right), cy(over_bottom), yellow);
    return vertices;
}

// The whole window as 8-bit RGBA (alpha 255), read with ImageMagick's `import`:
// what the X server shows, after the presentation's copy.
std::optional<Pixels> window_picture(unsigned long x11_window, std::uint32_t width, std::uint32_t height) {
    std::ostringstream command;
    // By full path: another `import` may come first on PATH.
    command << "/usr/bin/import -window 0x" << std::hex << x11_window << std::dec << " -depth 8 rgb:-";
    FILE* pipe = popen(command.str().c_str(), "r");
    if (pipe == nullptr) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> rgb(std::size_t{width} * height * 3);
    const std::size_t read = std::fread(rgb.data(), 1, rgb.size(), pipe);
    const int status = pclose(pipe);
    if (read != rgb.size() || status != 0) {
        return std::nullopt;
    }
    Pixels pixels{width, height, {}};
    pixels.bytes.reserve(std::size_t{width} * height * 4);
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        pixels.bytes.insert(pixels.bytes.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
    }
    return pixels;
}

Rgba shown(std::array<float, 3> colour) { return stored(colour); }

int distance(Rgba a, Rgba b) {
    return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

// The first x in row `y` whose pixel is nearer `right` than `left`; `width` when none.
std::uint32_t first_nearer(const Pixels& pixels, std::uint32_t y, Rgba left, Rgba right) {
    for (std::uint32_t x = 0; x < pixels.width; ++x) {
        if (distance(pixels.at(x, y), right) < distance(pixels.at(x, y), left)) {
            return x;
        }
    }
    return pixels.width;
}

// The same, down column `x`.
std::uint32_t first_nearer_down(const Pixels& pixels, std::uint32_t x, Rgba top, Rgba bottom) {
    for (std::uint32_t y = 0; y < pixels.height; ++y) {
        if (distance(pixels.at(x, y), bottom) < distance(pixels.at(x, y), top)) {
            return y;
        }
    }
    return pixels.height;
}

// The scene (four quadrants) and a square over it, presented in the test window:
// either straight into the swapchain images in one pass, or the scene through a
// scalable target, its up-scale, and the square drawn over at full size into a
// kept attachment, as the game draws its views and its mini-map.
class GpuDisplaySerialScale : public DrawTest {
protected:
    void SetUp() override {
        DrawTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        scene_mesh_ = FlatMesh::create(cache(), allocator(), quadrants());
        over_mesh_ = FlatMesh::create(cache(), allocator(), over_square(width, height));
        screen_.emplace(ScreenTarget::create(
            ScreenColor::create(Views::create(builders().images)),
            ScreenDepth::create(Views::create(DepthImages::create(allocator(), builders().extent)))));
        // Painted in order: what is drawn over is not hidden by what is under it.
        plain_config_ =
            RasterPipelineConfig::create(cache(), Configuration::builder().viewport(Viewport::whole()).depth_test(false).build());
    }

    void TearDown() override {
        direct_.reset();
        upscale_.reset();
        scaled_images_.reset();
        image_extent_.reset();
        extent_.reset();
        scene_.reset();
        over_.reset();
        plain_config_.reset();
        screen_.reset();
        over_mesh_.reset();
        scene_mesh_.reset();
        DrawTest::TearDown();
    }

    // Draws `meshes` into `target` with `config`, by default painted in order
    // over the whole target.
    template <class Target>
    void add_plain(const artifact::ArtifactPromise<DrawCommandBuffer>& draw, const Target& target,
                   const std::vector<artifact::ArtifactPromise<FlatMesh>>& meshes,
                   std::optional<artifact::ArtifactPromise<RasterPipelineConfig>> with = std::nullopt) {
        const std::uint64_t target_nr = draw.add_render_target(cache(), target);
        const auto set = draw.add_shader_set(
            cache(), target_nr,
            PlainSet<Target>::create(ShaderModule<VertexType>::create(gpu(), plain_colour_vert),
                                     ShaderModule<FragmentType>::create(gpu(), plain_colour_frag)));
        const auto config = draw.add_pipeline_config(cache(), set, with.value_or(*plain_config_));
        for (const auto& mesh : meshes) {
            draw.add_draw_command(cache(), config, DrawCommand::new_single(std::tuple<>{}, Vertices(mesh)));
        }
    }

    // Both in one pass into the swapchain images, as the game drew before it had
    // a render scale.
    std::vector<DrawSource> direct() {
        direct_ = DrawCommandBuffer::create(cache(), presenter());
        add_plain(*direct_, *screen_, {*scene_mesh_, *over_mesh_});
        return {DrawSource::of(*direct_)};
    }

    // The scene at `scale`, scaled up, the square over it. The scene's images
    // are made at `image_scale` (by default `scale`), and drawn in the scale's
    // share of them.
    std::vector<DrawSource> scaled(float scale, std::optional<float> image_scale = std::nullopt) {
        extent_ = create_scaled_extent(cache(), presenter(), scale);
        image_extent_ = create_scaled_extent(cache(), presenter(), image_scale.value_or(scale));
        scaled_images_ = ScaledImages::create(allocator(), *image_extent_);
        const SceneTarget scene_target{
            *screen_,
            AreaTarget::create(
                AreaAttachment<ScreenColor>{ScreenColor::create(Views::create(*scaled_images_)), *extent_},
                AreaAttachment<ScreenDepth>{
                    ScreenDepth::create(Views::create(DepthImages::create(allocator(), *image_extent_))), *extent_}),
            *extent_};
        scene_ = DrawCommandBuffer::create(cache(), presenter());
        add_plain(*scene_, scene_target, {*scene_mesh_});
        upscale_ = Upscale::create(presenter(), *extent_, *scaled_images_);
        over_ = DrawCommandBuffer::create(cache(), presenter());
        add_plain(*over_, over_target(), {*over_mesh_});
        return {DrawSource::of(*scene_), DrawSource::of(*upscale_), DrawSource::of(*over_)};
    }

    // The swapchain images as drawn before, with the depth buffer cleared where
    // tested: what the game draws its mini-map and display into.
    OverTarget over_target() const {
        return OverTarget::create(KeptAttachment<ScreenColor>{screen_->color},
                                  ClearedWhereTested<ScreenDepth>{*screen_->depth});
    }

    // Presents a few frames of `sources` (every swapchain image drawn at least
    // once), waits for them and reads the window.
    Pixels present_and_read(const std::vector<DrawSource>& sources) {
        for (std::size_t frame = 0; frame < built_presenter().n_images() + 1; ++frame) {
            const auto presented = presenter().present(cache(), sources);
            EXPECT_TRUE(presented.has_value()) << debug_string(presented.error());
        }
        EXPECT_TRUE(built_presenter().gpu->device->wait_idle().has_value());
        auto pixels = window_picture(window().x11_window(), width, height);
        EXPECT_TRUE(pixels.has_value()) << "import could not read the window";
        return pixels.value_or(Pixels{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)});
    }

    std::shared_ptr<const UpscaleArtifact> built_upscale() {
        const Upscale::Artifact& built = cache().get_ref(*upscale_);
        EXPECT_TRUE(built.has_value());
        return built.value_or(nullptr);
    }

    std::optional<artifact::ArtifactPromise<FlatMesh>> scene_mesh_;
    std::optional<artifact::ArtifactPromise<FlatMesh>> over_mesh_;
    std::optional<ScreenTarget> screen_;
    std::optional<artifact::ArtifactPromise<RasterPipelineConfig>> plain_config_;
    std::optional<artifact::ArtifactPromise<DrawCommandBuffer>> direct_;
    std::optional<artifact::ArtifactPromise<Extent>> extent_;
    std::optional<artifact::ArtifactPromise<Extent>> image_extent_;
    std::optional<artifact::ArtifactPromise<ScaledImages>> scaled_images_;
    std::optional<artifact::ArtifactPromise<DrawCommandBuffer>> scene_;
    std::optional<artifact::ArtifactPromise<Upscale>> upscale_;
    std::optional<artifact::ArtifactPromise<DrawCommandBuffer>> over_;
};

TEST_F(GpuDisplaySerialScale, AtHalfScaleTheSceneFillsTheWindowWithItsEdgesInPlaceAndTheSquareOverItSharp) {
    const Pixels pixels = present_and_read(scaled(0.5f));
    const auto upscale = built_upscale();
    ASSERT_NE(upscale, nullptr);
    EXPECT_TRUE(upscale->scales);
    const Extent::Artifact& extent = cache().get_ref(*extent_);
    ASSERT_TRUE(extent.has_value());
    EXPECT_EQ(extent->width, width / 2);
    EXPECT_EQ(extent->height, height / 2);

    // Each quadrant in its own colour all the way to the window's corners: a
    // picture copied without scaling would fill only the top left quarter.
    struct Spot {
        std::uint32_t x, y;
        std::array<float, 3> colour;
    };
    for (const Spot& s : std::vector<Spot>{{2, 2, red},
                                           {width / 6, height / 3, red},
                                           {width - 3, 2, green},
                                           {width * 2 / 3, height / 3, green},
                                           {2, height - 3, blue},
                                           {width / 6, height * 5 / 6, blue},
                                           {width - 3, height - 3, white},
                                           {width * 2 / 3, height * 5 / 6, white}}) {
        EXPECT_TRUE(near(pixels.at(s.x, s.y), shown(s.colour)))
            << "(" << s.x << ", " << s.y << "): " << debug_string(pixels.at(s.x, s.y)) << ", expected "
            << debug_string(shown(s.colour));
    }
    // The edges where the scene puts them, within a pixel, across the window.
    const float expected_x = edge_x * width, expected_y = edge_y * height;
    for (const std::uint32_t y : {height / 10, height / 2}) {
        EXPECT_NEAR(first_nearer(pixels, y, shown(red), shown(green)), expected_x, 1.0f) << "row " << y;
    }
    EXPECT_NEAR(first_nearer(pixels, height * 9 / 10, shown(blue), shown(white)), expected_x, 1.0f);
    for (const std::uint32_t x : {width / 10, width / 5}) {
        EXPECT_NEAR(first_nearer_down(pixels, x, shown(red), shown(blue)), expected_y, 1.0f) << "column " << x;
    }
    EXPECT_NEAR(first_nearer_down(pixels, width * 3 / 5, shown(green), shown(white)), expected_y, 1.0f);

    // The square drawn at full size: plain yellow up to its last pixel, the
    // scaled-up green right beside it.
    for (const auto& [x, y] : std::vector<std::array<std::uint32_t, 2>>{
             {over_left, over_top}, {over_right - 1, over_top}, {over_left, over_bottom - 1},
             {over_right - 1, over_bottom - 1}}) {
        EXPECT_EQ(pixels.at(x, y), shown(yellow)) << "(" << x << ", " << y << ")";
    }
    for (const auto& [x, y] : std::vector<std::array<std::uint32_t, 2>>{
             {over_left - 1, over_top}, {over_right, over_top}, {over_left, over_top - 1},
             {over_left, over_bottom}}) {
        EXPECT_EQ(pixels.at(x, y), shown(green)) << "(" << x << ", " << y << ")";
    }
}

// The scene tests depth and leaves it at 0 (its programs' depth) everywhere; a
// square drawn over it at the same depth, tested, in a viewport of its own,
// shows only where the depth buffer was cleared for it, and its viewport keeps
// it off the scene around it.
TEST_F(GpuDisplaySerialScale, ADepthBufferClearedWhereTestedIsClearedInTheTestedViewport) {
    const auto tested = [this](Viewport viewport) {
        return RasterPipelineConfig::create(cache(),
                                            Configuration::builder().viewport(viewport).depth_test(true).build());
    };
    const auto square = Viewport::rect(Rect<Unit>::builder()
                                           .x(Unit(over_left))
                                           .y(Unit(over_top))
                                           .width(Unit(over_right - over_left))
                                           .height(Unit(over_bottom - over_top))
                                           .build());
    std::vector<FlatVertex> filling;
    add_rect(filling, -1.0f, -1.0f, 1.0f, 1.0f, yellow);
    const auto filling_mesh = FlatMesh::create(cache(), allocator(), std::move(filling));
    scene_ = DrawCommandBuffer::create(cache(), presenter());
    add_plain(*scene_, *screen_, {*scene_mesh_}, tested(Viewport::whole()));
    over_ = DrawCommandBuffer::create(cache(), presenter());
    add_plain(*over_, over_target(), {filling_mesh}, tested(square));

    const Pixels pixels = present_and_read({DrawSource::of(*scene_), DrawSource::of(*over_)});
    for (const auto& [x, y] : std::vector<std::array<std::uint32_t, 2>>{
             {over_left, over_top}, {over_right - 1, over_top}, {over_left, over_bottom - 1},
             {over_right - 1, over_bottom - 1}, {(over_left + over_right) / 2, (over_top + over_bottom) / 2}}) {
        EXPECT_EQ(pixels.at(x, y), shown(yellow)) << "(" << x << ", " << y << ")";
    }
    for (const auto& [x, y] : std::vector<std::array<std::uint32_t, 2>>{
             {over_left - 1, over_top}, {over_right, over_top}, {over_left, over_top - 1},
             {over_left, over_bottom}, {2, 2}, {width - 3, height - 3}}) {
        EXPECT_NE(pixels.at(x, y), shown(yellow)) << "(" << x << ", " << y << ")";
    }
}

// Drawn in the top-left share of larger images, the scene is the one drawn
// into images of its own size: the same framebuffer, the same up-scale. At 0.6
// the linear filter reads past the picture's right and bottom edges.
TEST_F(GpuDisplaySerialScale, ImagesMadeForALargerScaleShowTheSamePicture) {
    for (const float scale : {0.5f, 0.6f}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        const Pixels own_size = present_and_read(scaled(scale));
        EXPECT_EQ(own_size.at(2, 2), shown(red));
        EXPECT_EQ(own_size.at(width - 3, height - 3), shown(white));
        for (const float image_scale : {0.75f, 1.0f}) {
            SCOPED_TRACE("images at " + std::to_string(image_scale));
            const Pixels larger = present_and_read(scaled(scale, image_scale));
            const auto upscale = built_upscale();
            ASSERT_NE(upscale, nullptr);
            ASSERT_TRUE(upscale->scales);
            ASSERT_EQ(larger.bytes.size(), own_size.bytes.size());
            std::size_t differing = 0;
            for (std::size_t i = 0; i < larger.bytes.size(); ++i) {
                differing += larger.bytes[i] != own_size.bytes[i] ? 1 : 0;
            }
            EXPECT_EQ(differing, 0u) << "bytes of the window that differ from images of the scale's own size";
        }
    }
}

// At half size each pixel of the scene shows as a 2 × 2 block in its colour as
// drawn; at an uneven ratio the filter blends the colours along the edges.
// At half and at a quarter size (by rows: the picture blitted across, its rows
// copied down) each pixel is a square block; at an uneven ratio (one blit,
// linear) the edges blend.
TEST_F(GpuDisplaySerialScale, AWholeFactorShowsEachPixelAsABlockAndAnUnevenRatioBlendsTheEdges) {
    struct Case {
        float scale;
        // The side of the blocks; 0 where the edges blend instead.
        std::uint32_t block;
    };
    for (const Case c : {Case{0.5f, 2}, Case{0.25f, 4}, Case{0.6f, 0}}) {
        SCOPED_TRACE("scale " + std::to_string(c.scale));
        const Pixels pixels = present_and_read(scaled(c.scale));
        const std::uint32_t side = std::max(c.block, 1u);
        std::size_t blended = 0;
        std::size_t off_block = 0;
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                // The square drawn over at full size, and the blocks it cuts.
                if (x + side > over_left && x < over_right + side && y + side > over_top && y < over_bottom + side) {
                    continue;
                }
                const Rgba p = pixels.at(x, y);
                blended += p != shown(red) && p != shown(green) && p != shown(blue) && p != shown(white) ? 1 : 0;
                off_block += p != pixels.at(x - x % side, y - y % side) ? 1 : 0;
            }
        }
        if (c.block != 0) {
            EXPECT_EQ(blended, 0u) << "pixels in none of the scene's colours";
            EXPECT_EQ(off_block, 0u) << "pixels unlike the top-left one of their block";
        } else {
            EXPECT_GT(blended, 0u) << "pixels in none of the scene's colours";
        }
    }
}

TEST_F(GpuDisplaySerialScale, AtFullScaleTheWindowShowsTheDirectPictureByteForByte) {
    const Pixels direct_picture = present_and_read(direct());
    // Not a picture that anything would match: the scene's colours and the square.
    EXPECT_EQ(direct_picture.at(2, 2), shown(red));
    EXPECT_EQ(direct_picture.at(over_left, over_top), shown(yellow));

    const std::vector<DrawSource> frame = scaled(0.5f);
    const Pixels half = present_and_read(frame);
    EXPECT_NE(half.bytes, direct_picture.bytes) << "half scale puts the edges on its own pixels";

    // The same sources from the next frame on, the scale changed: the scene now
    // draws straight into the swapchain images and the up-scale does nothing.
    set_extent_scale(cache(), *extent_, 1.0f);
    const Pixels full = present_and_read(frame);
    const auto upscale = built_upscale();
    ASSERT_NE(upscale, nullptr);
    EXPECT_FALSE(upscale->scales);
    for (const auto& command_buffer : upscale->command_buffers) {
        EXPECT_TRUE(command_buffer->record()->images.empty());
    }
    ASSERT_EQ(full.bytes.size(), direct_picture.bytes.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < full.bytes.size(); ++i) {
        differing += full.bytes[i] != direct_picture.bytes[i] ? 1 : 0;
    }
    EXPECT_EQ(differing, 0u) << "bytes of the window that differ from the direct path";
}

}  // namespace
}  // namespace hla::test
