#pragma once

// The presenter on the real device in a real GLFW window: a test window that the
// surface builder owns, a builder that clears every swapchain image to one colour,
// and a fixture that builds the GPU, surface, presenter and clear through one
// artifact cache. Suites that use it are named GpuDisplay*.
//
// Validation messages are read from standard output, where the instance's own
// debug callback writes them: a `ValidationRecorder` holds the instance it records,
// and the tests here check that every rebuilt instance goes.

#include "artifact/cache.hpp"
#include "engine/hla/gpu/gpu.hpp"
#include "engine/hla/image/rwimage.hpp"
#include "engine/hla/image/view.hpp"
#include "engine/hla/present.hpp"
#include "engine/hla/surface.hpp"
#include "engine/lla/recording.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct GLFWwindow;

namespace hla::test {

// A window's failure, as the window system would report it.
struct TestSurfaceError {
    VkResult result = VK_SUCCESS;
    CreateSurfaceError as_create_surface_error() const { return Other::from_result(result); }
};

// A visible GLFW window without a client API. It can pretend to be minimised (a
// drawable size of 0 × 0, as other platforms report) and to fail making surfaces.
class TestWindow : public SurfaceWindowOf<TestWindow> {
public:
    static TestWindow create(std::uint32_t width, std::uint32_t height);
    TestWindow(TestWindow&& other) noexcept;
    TestWindow& operator=(TestWindow&&) = delete;
    ~TestWindow() override;

    std::expected<std::shared_ptr<lla::Surface>, TestSurfaceError> create_surface(
        const std::shared_ptr<lla::Instance>& instance) const;
    PixelSize window_size() const override;

    // Resizes the window and waits until its drawable size follows (X applies the
    // request asynchronously).
    bool resize(std::uint32_t width, std::uint32_t height);
    // The X window, for tools that read its pixels or minimise it.
    unsigned long x11_window() const;
    // Whether the window manager has iconified the window, after handling events.
    bool iconified() const;

    bool report_empty_size = false;
    std::optional<VkResult> fail_surfaces_with;
    // Called at every size query.
    std::function<void()> on_size_asked;
    int surfaces_made = 0;

private:
    explicit TestWindow(GLFWwindow* window) : window_(window) {}
    GLFWwindow* window_ = nullptr;
};

// Records what goes before the clear in the command buffer of swapchain image
// `image`.
using RecordBeforeClear = std::function<lla::BaseRecorder(lla::BaseRecorder&& recorder, std::uint32_t image)>;

// One command buffer per swapchain image of `target`, each of which runs `before`
// (when given), then clears its image (seen through `views`) to `colour` and leaves
// it ready to present.
std::expected<PerImageCommandBuffers, CreateImageViewError> record_clears(
    const PresenterArtifact& target, const std::vector<ImageViewArtifact>& views, VkClearColorValue colour,
    const RecordBeforeClear& before = {});

// Records one command buffer per swapchain image that clears the image to
// `colour` and leaves it ready to present.
struct ClearArtifact {
    PerImageCommandBuffers command_buffers;
};

struct ClearFrames {
    using Artifact = std::expected<std::shared_ptr<const ClearArtifact>, CreateImageViewError>;
    using DynState = artifact::NoDynState;
    using Views = ImageView<NLayers1, Type2D>;

    artifact::ArtifactPromise<Presenter> presenter;
    artifact::ArtifactPromise<Views> views;
    VkClearColorValue colour{};
    std::shared_ptr<int> builds = std::make_shared<int>(0);

    Artifact build(artifact::ArtifactResolver<ClearFrames>& resolver) const;
};

// The window's pixel at (x, y) as 8-bit RGB, read with ImageMagick's `import`.
std::optional<std::array<std::uint8_t, 3>> window_pixel(unsigned long x11_window, std::uint32_t x, std::uint32_t y);

// GPU, surface, presenter, its images and views, and a clear of `colour`, all in
// one cache; the GPU chosen by a selector that counts its calls. Fails the test
// for every line the validation layer writes, up to the cache's destruction.
class PresenterTest : public ::testing::Test {
protected:
    static constexpr std::uint32_t width = 320;
    static constexpr std::uint32_t height = 200;

    void SetUp() override;
    void TearDown() override;

    // One frame of the clear; fails the test on an error.
    void present_frame();
    const PresenterArtifact& built_presenter();
    artifact::ArtifactCache& cache() { return *cache_; }
    const artifact::ArtifactPromise<Gpu>& gpu() const { return *gpu_; }
    const artifact::ArtifactPromise<Surface>& surface() const { return *surface_; }
    const artifact::ArtifactPromise<Presenter>& presenter() const { return builders_->presenter; }
    const PresenterBuilders& builders() const { return *builders_; }
    const artifact::ArtifactPromise<ClearFrames>& clear() const { return *clear_; }
    TestWindow& window() { return WindowHandle<TestWindow>::get_mut(*cache_, *surface_); }
    PresentState& state() { return *cache_->get_dyn_state_mut(presenter()); }
    std::vector<DrawSource> sources() const { return {DrawSource::of(*clear_)}; }
    int clear_builds() const { return *clear_->builder().builds; }
    // What the layer wrote so far, which then no longer fails the test.
    std::string take_validation_output();

    std::shared_ptr<int> selector_calls_ = std::make_shared<int>(0);
    VkClearColorValue colour_{{0.0f, 1.0f, 0.0f, 1.0f}};

private:
    std::optional<artifact::ArtifactCache> cache_;
    std::optional<artifact::ArtifactPromise<Gpu>> gpu_;
    std::optional<artifact::ArtifactPromise<Surface>> surface_;
    std::optional<PresenterBuilders> builders_;
    std::optional<artifact::ArtifactPromise<ClearFrames>> clear_;
    bool glfw_ = false;
};

}  // namespace hla::test
