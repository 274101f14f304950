/*
 * Sets up the engine side of a game in steps and draws its frames through a renderer that can be
 * replaced between frames. The set-up steps leave builders in optionals, each made from earlier
 * ones, so the GPU must come before the window and both before a renderer. Drawing and the
 * invalidating commands share one artifact cache. Each frame also feeds the choice of render
 * scale: its time goes to the controller unless the frame is a special case, and a changed scale
 * is passed on to the scaled drawing.
 */
#include "src/main/game_context.hpp"

#include "base/stop.hpp"
#include "src/main/selector.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace kartovo {

namespace {

// Turns a set-up step taken out of order into a stop that names the absent item, instead of a read
// of an empty optional. The reference points into the optional, so it holds only until that member
// is reset or emplaced again.
template <class T>
const T& set_up(const std::optional<T>& item, const char* what) {
    if (!item) {
        stop(std::string("The game context has no ") + what + " yet");
    }
    return *item;
}

}  // namespace

GameContext GameContext::create(std::ostream& out, std::ostream& err) {
    return GameContext(out, err);
}

GameContext::~GameContext() {
    // Users go before what they were built from: the renderer first, then the scaled drawing and
    // the views, the depth image before the allocator, and the GPU last.
    drop_renderer();
    library_.reset();
    scaled_.reset();
    depth_views_.reset();
    depth_image_.reset();
    color_views_.reset();
    presenter_.reset();
    allocator_.reset();
    surface_.reset();
    gpu_.reset();
    // `cache_` goes last, as the last member declared first: it releases its
    // artifacts before its states, and the states in reverse order of setting,
    // so the presenter's old swapchain goes before the surface's window.
}

void GameContext::set_up_gpu(const windowing::WindowSystem& system) {
    std::vector<std::string> surface_extensions = unwrap(system.required_vulkan_extensions());
    auto caps = std::make_shared<const TriangleCaps>(
        TriangleCaps::create(hla::Present::create(std::move(surface_extensions), windowing::presentation_support())));
    gpu_.emplace(hla::Gpu::create(std::move(caps), selector(*out_, *err_)));
}

void GameContext::take_window(windowing::Window window) {
    surface_.emplace(hla::Surface::create(cache_, gpu(), std::move(window)));
    allocator_.emplace(hla::Allocator::create(cache_, gpu(), hla::DefaultAllocatorState::create()));
    presenter_.emplace(hla::Presenter::create(cache_, *surface_));
    color_views_.emplace(Views::create(presenter_->images));
    depth_image_.emplace(DepthImage::create(*allocator_, presenter_->extent));
    depth_views_.emplace(Views::create(*depth_image_));
    library_.emplace(hla::PipelineLibrary::create(cache_, gpu()));
    // Takes the scale in force now, so a controller set before the window was taken counts from
    // the first frame.
    scaled_.emplace(ScaledDrawing::create(cache_, *allocator_, presenter_->presenter, render_scale()));
}

void GameContext::set_render_scale(ScaleController controller) {
    // Read before the controller and the warm-up count change, as both decide the scale that
    // `follow_render_scale` compares with.
    const float before = render_scale();
    scale_ = std::move(controller);
    warm_up_frames_ = 0;
    follow_render_scale(before);
}

float GameContext::render_scale() const {
    if (warm_up_frames_ == 0) {
        return scale_.scale();
    }
    return warm_up_frames_ == 1 ? auto_render_scale_floor : first_render_scale_below_full;
}

void GameContext::follow_render_scale(float before) {
    // Before `take_window` there is nothing to tell, and an unchanged scale leaves the scaled
    // drawing untouched.
    if (scaled_ && render_scale() != before) {
        scaled_->set_scale(cache_, render_scale());
    }
}

void GameContext::start_warm_up() {
    // Cleared before the early returns, so a request that turns out not to apply is used up and
    // not tried again on each frame.
    warm_up_due_ = false;
    if (scale_.is_fixed() || !scaled_) {
        return;
    }
    // A GPU pays neither cost; it would only hold the scaled images for nothing.
    const hla::Gpu::Artifact& device = cache_.get_ref(gpu());
    if (!device || (*device)->device->physical_device().get_properties().deviceType != VK_PHYSICAL_DEVICE_TYPE_CPU) {
        return;
    }
    const hla::Presenter::Artifact& built = cache_.get_ref(presenter());
    const float before = render_scale();
    // With 3 swapchain images the count starts at 4: the frames drawn at 4, 3 and 2 use the first
    // step below full scale, the one at 1 uses the floor, and 0 hands back to the controller.
    warm_up_frames_ = (built ? (*built)->n_images() : 1) + 1;
    follow_render_scale(before);
}

void GameContext::build_renderer(const World& world, std::size_t shown_players, std::size_t others) {
    replace_renderer(world, static_cast<std::uint16_t>(shown_players), static_cast<std::uint16_t>(others));
}

void GameContext::replace_renderer(const World& world, std::uint16_t n_views, std::uint16_t n_others) {
    // The old renderer goes first: its command buffers wait for the device and
    // its builders leave the cache before the new ones are made.
    drop_renderer();
    // With no shown players one view is still made; `draw_frame` applies the same minimum, so 0
    // players do not cause a replacement on every frame.
    renderer_.emplace(Renderer::create(cache_, draw_targets(), world, std::max<std::uint16_t>(n_views, 1), n_others,
                                       polygon_mode_));
    scale_.load_changed();
}

void GameContext::drop_renderer() {
    if (renderer_) {
        renderer_.reset();
        // A dropped renderer's builders have no promise left; without this their
        // buffers, pipelines and pools would stay in the cache until the end.
        cache_.release_dropped_builders();
    }
}

void GameContext::draw_frame(const PlayerSetView& view) {
    if (!renderer_) {
        stop("The game context has no renderer yet");
    }
    // Only the counts are compared. A new world with the same counts passes unnoticed here, which
    // is why a restart has to call `build_renderer`.
    if (std::max<std::uint16_t>(view.player_num, 1) != renderer_->get_player_num() ||
        view.others.size() != renderer_->others_num()) {
        replace_renderer(*view.world, view.player_num, static_cast<std::uint16_t>(view.others.size()));
    }
    // Started after a possible replacement, so the making of a renderer is not counted as drawing
    // time.
    const auto start = std::chrono::steady_clock::now();
    renderer_->render(cache_, view);
    // Waits for a frame that really drew, because `start_warm_up` looks up the built device and
    // presenter in the cache.
    if (warm_up_due_ && renderer_->drew()) {
        start_warm_up();
        scale_.restart();
        return;
    }
    if (warm_up_frames_ > 0) {
        // A frame that drew nothing leaves the count alone, so the warm-up does not run out while
        // the window is minimised.
        if (renderer_->drew()) {
            const float before = render_scale();
            --warm_up_frames_;
            follow_render_scale(before);
        }
        scale_.restart();
        return;
    }
    // A frame that made a new recording is kept from the controller, which starts over instead of
    // judging the scale by that frame's time.
    if (renderer_->drew_new_recording()) {
        scale_.restart();
        return;
    }
    const float before = render_scale();
    scale_.observe(std::chrono::steady_clock::now() - start);
    follow_render_scale(before);
}

// False before `take_window`, when there is no library to ask.
bool GameContext::make_pipeline_ahead() { return library_ && library_->make_one_ahead(cache_); }

void GameContext::change_gpu() {
    *out_ << "Invalidating GPU!\n" << std::flush;
    // Only the GPU is named here; the promise stays valid, so the builders made from it need not
    // be set up again.
    cache_.invalidate(gpu());
    // Its driver compiles the up-scales again and its scaled images are fresh
    // memory: paid beside the rebuild the key already costs, not in the race.
    warm_up_scaled_drawing();
}

void GameContext::recreate_swapchain() {
    *out_ << "Invalidating Swapchain!\n" << std::flush;
    cache_.invalidate(presenter());
}

void GameContext::toggle_wire_frame() {
    if (renderer_) {
        renderer_->toggle_polygon_mode(cache_, *out_);
        // Read back from the renderer so that `replace_renderer` can hand the same mode to the
        // next one. Without a renderer the key changes nothing.
        polygon_mode_ = renderer_->polygon_mode(cache_);
        *out_ << std::flush;
    }
}

// Each part goes through a checked accessor, so making a renderer before `take_window` stops with
// the name of the first item found absent.
DrawTargets GameContext::draw_targets() const {
    return DrawTargets{gpu(), surface(), allocator(), presenter(),
                       ScreenRenderTarget{color_attachment(), depth_attachment()}, set_up(library_, "pipeline library"),
                       set_up(scaled_, "scaled drawing")};
}

windowing::Window& GameContext::window() {
    if (!surface_) {
        stop("The game context holds no window");
    }
    // The window was moved into the surface's builder, so it is reached through the cache and not
    // through a member of this class.
    return hla::WindowHandle<windowing::Window>::get_mut(cache_, *surface_);
}

const artifact::ArtifactPromise<hla::Gpu>& GameContext::gpu() const {
    return set_up(gpu_, "GPU");
}

const artifact::ArtifactPromise<hla::Surface>& GameContext::surface() const {
    return set_up(surface_, "surface");
}

const artifact::ArtifactPromise<hla::Allocator>& GameContext::allocator() const {
    return set_up(allocator_, "allocator");
}

const hla::PresenterBuilders& GameContext::presenter_builders() const {
    return set_up(presenter_, "presenter");
}

const artifact::ArtifactPromise<hla::Presenter>& GameContext::presenter() const {
    return presenter_builders().presenter;
}

const artifact::ArtifactPromise<GameContext::DepthImage>& GameContext::depth_image() const {
    return set_up(depth_image_, "depth image");
}

hla::ColorAttachment<hla::BGRA8Srgb> GameContext::color_attachment() const {
    return hla::ColorAttachment<hla::BGRA8Srgb>::create(set_up(color_views_, "colour attachment"));
}

hla::DepthAttachment<ScreenDepthFormat> GameContext::depth_attachment() const {
    return hla::DepthAttachment<ScreenDepthFormat>::create(set_up(depth_views_, "depth attachment"));
}

}  // namespace kartovo
