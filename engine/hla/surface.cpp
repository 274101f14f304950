/*
 * Ties a window to a surface promise and builds the Vulkan surface from it. Creation stores the
 * window as the dynamic state of the new promise; the build step later resolves the GPU, asks that
 * window for a surface on the GPU's instance and bundles both. Size queries go straight to the
 * stored window and build nothing.
 */
#include "engine/hla/surface.hpp"

#include "base/stop.hpp"
#include "engine/hla/dyn_state.hpp"
#include "engine/lla/types.hpp"

namespace hla {

std::string debug_string(const PixelSize& size) {
    return "PixelSize { width: " + std::to_string(size.width) + ", height: " + std::to_string(size.height) + " }";
}

std::string debug_string(const SurfaceArtifact& surface) {
    return "SurfaceArtifact { gpu: " + lla::debug_handle(surface.gpu->device->vulkan_device()) +
           ", surface: " + lla::debug_handle(surface.surface->vulkan_surface()) + " }";
}

namespace detail {

SurfaceWindow& surface_window(artifact::ArtifactCache& cache, const artifact::ArtifactPromise<Surface>& surface) {
    auto& window = dyn_state_or_stop(cache, surface, "No window set for surface");
    // State can be present and still hold a null pointer, so this case is checked apart from
    // missing state.
    if (window == nullptr) {
        kartovo::stop("No window set for surface");
    }
    return *window;
}

void stop_window_of_another_type() { kartovo::stop("The surface's window is of another type"); }

}  // namespace detail

PixelSize SurfaceActions::size(artifact::ArtifactCache& cache) const {
    return detail::surface_window(cache, promise()).window_size();
}

artifact::ArtifactPromise<Surface> Surface::create(artifact::ArtifactCache& cache, artifact::ArtifactPromise<Gpu> gpu,
                                                   std::unique_ptr<SurfaceWindow> window) {
    if (window == nullptr) {
        kartovo::stop("A surface needs a window");
    }
    auto surface = artifact::ArtifactPromise<Surface>::create(Surface{std::move(gpu)});
    // The state is keyed by the promise, so the promise has to be made first.
    cache.set_dyn_state(surface, std::move(window));
    return surface;
}

Surface::Artifact Surface::build(artifact::ArtifactResolver<Surface>& resolver) const {
    const Gpu::Artifact& built_gpu = resolver.resolve_ref(gpu);
    // A GPU failure is converted to the surface's own error type and returned before the window is
    // asked for anything.
    if (!built_gpu) {
        return std::unexpected(CreateSurfaceError(built_gpu.error()));
    }
    const std::shared_ptr<const GpuArtifact>& gpu_artifact = *built_gpu;
    // Dereferences the window without a check, relying on creation having refused a null one.
    auto surface = resolver.my_state()->create_engine_surface(gpu_artifact->instance);
    if (!surface) {
        return std::unexpected(surface.error());
    }
    // Sharing the GPU keeps it alive as long as the artifact. Members are destroyed in reverse
    // order, so the artifact lets go of the surface before the GPU.
    return std::make_shared<const SurfaceArtifact>(SurfaceArtifact{gpu_artifact, std::move(*surface)});
}

std::string debug_string(const Surface& surface) {
    return "Surface { gpu: " + pointer_string(surface.gpu.id()) + " }";
}

}  // namespace hla
