#pragma once

#include "artifact/cache.hpp"
#include "engine/hla/gpu/gpu.hpp"
#include "engine/hla/image/markers.hpp"
#include "engine/hla/image/rwimage.hpp"
#include "engine/hla/image/view.hpp"
#include "engine/hla/memory.hpp"
#include "engine/hla/present.hpp"
#include "engine/hla/shader/rt.hpp"
#include "engine/hla/surface.hpp"
#include "src/logic/world.hpp"
#include "src/rendering/caps.hpp"
#include "src/rendering/renderer.hpp"
#include "src/rendering/targets.hpp"
#include "src/scaling/scale_controller.hpp"
#include "window/system.hpp"
#include "window/window.hpp"

#include <iostream>
#include <chrono>
#include <cstdint>
#include <optional>

namespace kartovo {

// The engine side of the game: the artifact cache, the GPU, the surface that
// owns the window, the allocator, the presenter, the attachments and the
// renderer.
//
// This is where the main loop hands over to the engine. Setting up only makes
// builders: the GPU and everything built from it are made by the first frame
// that needs them, and rebuilt by the frame after an invalidation. Main thread
// only.
class GameContext {
public:
    // Views of the images a frame draws into, one per swapchain image.
    using Views = hla::ImageView<hla::NLayers1, hla::Type2D>;
    // The depth buffer, one per swapchain image, at the swapchain's extent.
    using DepthImage = hla::ReadWriteImage<ScreenDepthFormat, hla::Da, hla::NLayers1>;

    // The first set-up step, before the window system: the artifact cache. The
    // messages of the engine commands and of the GPU choice go to `out`, the
    // GPU choice's error line to `err`; both must outlive the context.
    static GameContext create(std::ostream& out = std::cout, std::ostream& err = std::cerr);

    GameContext(GameContext&&) = default;
    GameContext& operator=(GameContext&&) = delete;
    GameContext(const GameContext&) = delete;
    GameContext& operator=(const GameContext&) = delete;
    // The renderer, then the builders, then the cache: its artifacts (the
    // swapchain, the surface) before its states (the window last).
    ~GameContext();

    // Once the window system is up: the GPU description from its required
    // Vulkan extensions. Stops the program when GLFW finds no Vulkan.
    void set_up_gpu(const windowing::WindowSystem& system);
    // Once the window is open, after `set_up_gpu`: the surface takes over the
    // window; the allocator, the presenter and the attachments.
    void take_window(windowing::Window window);
    // Once the world exists, and after every restart: the renderer for `world`
    // with `shown_players` views, and the cars of `others` players without a
    // view of their own (computer drivers).
    void build_renderer(const World& world, std::size_t shown_players, std::size_t others);

    // The first step of the end of the run: the renderer goes before the world
    // it was built for, the controls and the rest of the context.
    void drop_renderer();

    // Draws one frame of `view`, first replacing the renderer when the number of
    // shown players changed. A minimised (0 × 0) window draws nothing. The time
    // the frame took (its drawing, and the wait for it inside the present) goes to
    // the render scale's controller; a new scale is drawn from the next frame on.
    void draw_frame(const PlayerSetView& view);

    // How the render scale is chosen; by default automatically, for 60 frames a
    // second. Before or after `take_window`; ends a warm-up.
    void set_render_scale(ScaleController controller);
    // The share of the window's size the views are drawn at now: the
    // controller's scale, or during a warm-up the warm-up's.
    float render_scale() const;
    // With an automatic scale on a software rasteriser (a CPU device), from the
    // next frame drawn on: there the driver's first up-scale of each filter
    // (compiled on first use) and the first drawing into the scaled images
    // (fresh memory) cost over 100 ms at 1920 x 1080, which would fall on the
    // frame of the race's first step down. Paid here instead, beside the
    // start-up's or the new device's own: the frames after that one are drawn
    // at the first step below full scale (one for each swapchain image, so that
    // every scaled image is drawn into), then one at the floor, then at the
    // controller's scale again. Their times go to no controller. The scaled
    // images are then kept from the start. Nothing with a fixed scale or on a
    // GPU, which the next frame's device tells.
    void warm_up_scaled_drawing() { warm_up_due_ = true; }

    // The engine commands of the general keys. Changing the GPU and recreating
    // the swapchain only discard what is built; the next frame rebuilds it. The
    // new device is warmed up for scaled drawing after it.
    void change_gpu();
    void recreate_swapchain();
    // F9: switches the current renderer between filled and wire-frame drawing.
    // The mode outlives the renderer: one made for a join or a restart draws in
    // it, silently.
    void toggle_wire_frame();
    // Makes one of the pipelines the renderers wanted ahead (those of the
    // other polygon mode), if any is left: a few milliseconds of the driver's.
    // Whether one was left.
    bool make_pipeline_ahead();

    // The window given to `take_window`, which the surface now owns; asking
    // before that stops the program.
    windowing::Window& window();

    // What the renderer draws through. Asking before the set-up step that makes
    // it stops the program.
    artifact::ArtifactCache& cache() { return cache_; }
    const artifact::ArtifactPromise<hla::Gpu>& gpu() const;
    const artifact::ArtifactPromise<hla::Surface>& surface() const;
    const artifact::ArtifactPromise<hla::Allocator>& allocator() const;
    const artifact::ArtifactPromise<hla::Presenter>& presenter() const;
    // The swapchain's images and their extent, as the presenter made them.
    const hla::PresenterBuilders& presenter_builders() const;
    const artifact::ArtifactPromise<DepthImage>& depth_image() const;
    // The swapchain images as the frame's colour attachment.
    hla::ColorAttachment<hla::BGRA8Srgb> color_attachment() const;
    // The depth images as the frame's depth attachment.
    hla::DepthAttachment<ScreenDepthFormat> depth_attachment() const;
    // Everything above that a renderer draws through.
    DrawTargets draw_targets() const;
    // The current renderer, if any.
    const Renderer* renderer() const { return renderer_ ? &*renderer_ : nullptr; }

private:
    void replace_renderer(const World& world, std::uint16_t n_views, std::uint16_t n_others);
    // Draws the views at `render_scale()` from the next frame on, where it
    // changed from `before`.
    void follow_render_scale(float before);
    // The due warm-up, on the device the last frame was drawn on.
    void start_warm_up();

    GameContext(std::ostream& out, std::ostream& err) : out_(&out), err_(&err) {}

    std::ostream* out_;
    std::ostream* err_;
    artifact::ArtifactCache cache_;
    std::optional<artifact::ArtifactPromise<hla::Gpu>> gpu_;
    std::optional<artifact::ArtifactPromise<hla::Surface>> surface_;
    std::optional<artifact::ArtifactPromise<hla::Allocator>> allocator_;
    std::optional<hla::PresenterBuilders> presenter_;
    std::optional<artifact::ArtifactPromise<Views>> color_views_;
    std::optional<artifact::ArtifactPromise<DepthImage>> depth_image_;
    std::optional<artifact::ArtifactPromise<Views>> depth_views_;
    std::optional<artifact::ArtifactPromise<hla::PipelineLibrary>> library_;
    std::optional<ScaledDrawing> scaled_;
    ScaleController scale_ = ScaleController::automatic(std::chrono::nanoseconds(16'666'667));
    // A warm-up starts after the next frame drawn.
    bool warm_up_due_ = false;
    // The warm-up's frames left: the last at the floor, those before it at the
    // first step below full scale.
    std::size_t warm_up_frames_ = 0;
    std::optional<Renderer> renderer_;
    hla::PolygonMode polygon_mode_ = hla::PolygonMode::Fill;
};

}  // namespace kartovo
