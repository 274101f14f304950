#pragma once

// The surface of the application's window. The window belongs to the window
// system above this layer: the engine knows it only as a `SurfaceWindow`, which
// makes the surface and reports its drawable size. The surface builder owns the
// window in its dynamic state, so the window lives as long as the cache.
//
//     auto surface = hla::Surface::create(cache, gpu, std::move(window));
//     const hla::PixelSize size = surface.size(cache);          // the window's drawable size
//     windowing::Window& window = hla::WindowHandle<windowing::Window>::get_mut(cache, surface);

#include "artifact/cache.hpp"
#include "engine/hla/error.hpp"
#include "engine/hla/gpu/error.hpp"
#include "engine/hla/gpu/gpu.hpp"
#include "engine/lla/instance.hpp"
#include "engine/lla/surface.hpp"

#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <type_traits>

namespace hla {

// Building the surface: building the GPU, or the window failing to make a display,
// a window or a surface.
LLA_OPERATION_ERROR(CreateSurfaceError, NoSuitablePhysicalDevice, NoTransferQueueFamily, CapSupportCheck,
                    EntryLoading, InstanceLoading, OutOfHostMemory, OutOfDeviceMemory, InitializationFailed,
                    LayerNotPresent, ExtensionNotPresent, FeatureNotPresent, IncompatibleDriver, TooManyObjects,
                    DeviceLost, DisplayCreation, WindowCreation, SurfaceCreation);

// A drawable size in pixels.
struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PixelSize&) const = default;

    // A minimised window has no pixels to draw into.
    bool is_empty() const { return width == 0 || height == 0; }
};

// "PixelSize { width: 800, height: 600 }".
std::string debug_string(const PixelSize& size);

// A window's own reason for not making a surface, and how the engine reads it.
template <class E>
concept SurfaceWindowError = requires(const E& error) {
    { error.as_create_surface_error() } -> std::same_as<CreateSurfaceError>;
};

// What the engine needs of a window. A window class `W` implements it by deriving
// from `SurfaceWindowOf<W>` and providing
//
//     std::expected<std::shared_ptr<lla::Surface>, E> create_surface(const std::shared_ptr<lla::Instance>&) const;
//     PixelSize window_size() const override;
//
// with an error type `E` of its own that is a `SurfaceWindowError`.
class SurfaceWindow {
public:
    virtual ~SurfaceWindow() = default;

    // A surface for this window on `instance`, the window's error converted. The
    // surface holds the instance, not the window: it must go before the window.
    virtual std::expected<std::shared_ptr<lla::Surface>, CreateSurfaceError> create_engine_surface(
        const std::shared_ptr<lla::Instance>& instance) const = 0;

    // The drawable size in pixels; 0 × 0 (or one zero side) while minimised.
    virtual PixelSize window_size() const = 0;

protected:
    SurfaceWindow() = default;
    SurfaceWindow(const SurfaceWindow&) = default;
    SurfaceWindow(SurfaceWindow&&) = default;
    SurfaceWindow& operator=(const SurfaceWindow&) = default;
    SurfaceWindow& operator=(SurfaceWindow&&) = default;
};

// Implements `create_engine_surface` with `W::create_surface`, whose error type is
// checked to be a `SurfaceWindowError` where `W` is used as a surface window.
template <class W>
class SurfaceWindowOf : public SurfaceWindow {
public:
    std::expected<std::shared_ptr<lla::Surface>, CreateSurfaceError> create_engine_surface(
        const std::shared_ptr<lla::Instance>& instance) const override {
        auto surface = static_cast<const W&>(*this).create_surface(instance);
        using Error = typename decltype(surface)::error_type;
        static_assert(SurfaceWindowError<Error>,
                      "A surface window's create_surface fails with an error that has "
                      "`CreateSurfaceError as_create_surface_error() const`");
        if (!surface) {
            return std::unexpected(surface.error().as_create_surface_error());
        }
        return std::move(*surface);
    }

protected:
    SurfaceWindowOf() = default;
};

// A built surface, with the GPU it was made on.
struct SurfaceArtifact {
    std::shared_ptr<const GpuArtifact> gpu;
    std::shared_ptr<lla::Surface> surface;
};

std::string debug_string(const SurfaceArtifact& surface);

struct Surface;

struct SurfaceActions : artifact::PromiseActions<Surface> {
    // The window's drawable size now. Every surface promise is made by
    // `Surface::create`, which sets the window: a missing one stops the program.
    PixelSize size(artifact::ArtifactCache& cache) const;
};

// The surface builder. Its dynamic state is the window, which it owns.
struct Surface {
    using Artifact = std::expected<std::shared_ptr<const SurfaceArtifact>, CreateSurfaceError>;
    using DynState = std::unique_ptr<SurfaceWindow>;
    using Actions = SurfaceActions;

    artifact::ArtifactPromise<Gpu> gpu;

    // Makes the surface builder and hands it `window`; `window` is not null.
    static artifact::ArtifactPromise<Surface> create(artifact::ArtifactCache& cache, artifact::ArtifactPromise<Gpu> gpu,
                                                     std::unique_ptr<SurfaceWindow> window);
    template <std::derived_from<SurfaceWindow> W>
        requires std::move_constructible<W>
    static artifact::ArtifactPromise<Surface> create(artifact::ArtifactCache& cache, artifact::ArtifactPromise<Gpu> gpu,
                                                     W window) {
        return create(cache, std::move(gpu), std::unique_ptr<SurfaceWindow>(std::make_unique<W>(std::move(window))));
    }

    // Nothing of a failed build survives.
    Artifact build(artifact::ArtifactResolver<Surface>& resolver) const;
};

// "Surface { gpu: <promise> }".
std::string debug_string(const Surface& surface);

namespace detail {
// The window of `surface`; the program stops when it has none.
SurfaceWindow& surface_window(artifact::ArtifactCache& cache, const artifact::ArtifactPromise<Surface>& surface);
[[noreturn]] void stop_window_of_another_type();
}  // namespace detail

// Typed access to the window a surface owns. A missing window, or one of another
// type than `W`, stops the program: the application knows what it handed over.
template <std::derived_from<SurfaceWindow> W>
class WindowHandle {
public:
    static const W& get(artifact::ArtifactCache& cache, const artifact::ArtifactPromise<Surface>& surface) {
        return get_mut(cache, surface);
    }

    // A change that the surface depends on (none of the window's own settings is
    // one) would be followed by invalidating the surface.
    static W& get_mut(artifact::ArtifactCache& cache, const artifact::ArtifactPromise<Surface>& surface) {
        if (auto* window = dynamic_cast<W*>(&detail::surface_window(cache, surface))) {
            return *window;
        }
        detail::stop_window_of_another_type();
    }
};

}  // namespace hla
