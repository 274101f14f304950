#pragma once

// Raster pipelines: the settings an application owns and may change while the
// program runs (viewport, blending, culling, polygon mode, line width, depth
// bias, topology), kept as the dynamic state of a `RasterPipelineConfig`
// builder, and the creation of the Vulkan pipeline from those settings and
// from what the place it is drawn in fixes (render pass, extent, samples,
// stages, vertex layout, descriptor set layout).
//
//     auto config = hla::RasterPipelineConfig::create(
//         cache, hla::Configuration::builder().viewport(hla::Viewport::whole()).build());
//     config.access_config(cache, [](hla::Configuration& c) { c.polygon_mode = hla::PolygonMode::Line; });
//
// A change of the settings discards every artifact built from the builder (the
// draw command buffers that recorded its pipelines), which are then rebuilt
// with pipelines made from the new settings.

#include "artifact/cache.hpp"
#include "engine/hla/error.hpp"
#include "engine/hla/image/samples.hpp"
#include "engine/hla/shader/module.hpp"
#include "engine/hla/shader/vertex.hpp"
#include "engine/lla/builder.hpp"
#include "engine/lla/pipeline.hpp"
#include "engine/lla/vulkan.hpp"

#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace hla {

// ---------------------------------------------------------------------------
// Lengths and rectangles

// A length along one axis: a pixel count (`Absolute`, code 0) or a fraction of
// the whole length (`Relative`, code 1). The default is `Absolute` 0.
class Unit {
public:
    enum class Kind : std::uint32_t { Absolute = 0, Relative = 1 };

    constexpr Unit() = default;
    // From a pixel count.
    constexpr Unit(std::uint32_t pixels) : kind_(Kind::Absolute), pixels_(pixels) {}
    // From a fraction of the whole length.
    constexpr Unit(float fraction) : kind_(Kind::Relative), fraction_(fraction) {}
    // A signed count might be negative, and a double would silently lose its
    // precision: say which is meant.
    template <class T>
        requires(std::is_arithmetic_v<T> && !std::same_as<T, std::uint32_t> && !std::same_as<T, float>)
    Unit(T) = delete;

    static constexpr Unit absolute(std::uint32_t pixels) { return Unit(pixels); }
    static constexpr Unit relative(float fraction) { return Unit(fraction); }

    constexpr Kind kind() const { return kind_; }
    // The pixel count of an `Absolute` length, else none.
    constexpr std::optional<std::uint32_t> pixels() const {
        return kind_ == Kind::Absolute ? std::optional(pixels_) : std::nullopt;
    }
    // The fraction of a `Relative` length, else none.
    constexpr std::optional<float> fraction() const {
        return kind_ == Kind::Relative ? std::optional(fraction_) : std::nullopt;
    }

    // The length in pixels along an axis `total` pixels long: `total` × the
    // fraction, or the pixel count.
    constexpr float absolute_f32(float total) const {
        return kind_ == Kind::Relative ? total * fraction_ : static_cast<float>(pixels_);
    }

    friend constexpr bool operator==(const Unit& a, const Unit& b) {
        if (a.kind_ != b.kind_) {
            return false;
        }
        return a.kind_ == Kind::Absolute ? a.pixels_ == b.pixels_ : a.fraction_ == b.fraction_;
    }

private:
    Kind kind_ = Kind::Absolute;
    union {
        std::uint32_t pixels_ = 0;
        float fraction_;
    };
};

// "Absolute(400)" or "Relative(0.4)".
std::string debug_string(const Unit& unit);

template <class U, lla::BuilderFields Set>
class RectBuilder;

// A rectangle: its corner nearest the origin, then its size.
template <class U>
struct Rect {
    U x{};
    U y{};
    U width{};
    U height{};

    // Every field is required.
    static RectBuilder<U, 0> builder();

    friend bool operator==(const Rect&, const Rect&) = default;
};

// The typed builder of `Rect` (the object layer's builders, for a template).
template <class U, lla::BuilderFields Set>
class RectBuilder {
    using value_type = Rect<U>;
    template <class, lla::BuilderFields>
    friend class RectBuilder;
    friend struct Rect<U>;
    explicit RectBuilder(Rect<U> value) : value_(std::move(value)) {}
    template <lla::BuilderFields Next>
    static RectBuilder<U, Next> with(Rect<U> value) {
        return RectBuilder<U, Next>(std::move(value));
    }
    Rect<U> value_;

public:
    Rect<U> build() const
        requires((Set & lla::required_fields<RectBuilder>) == lla::required_fields<RectBuilder>)
    {
        return value_;
    }

    LLA_BUILDER_FIELD(x, 0, required)
    LLA_BUILDER_FIELD(y, 1, required)
    LLA_BUILDER_FIELD(width, 2, required)
    LLA_BUILDER_FIELD(height, 3, required)
};

template <class U>
RectBuilder<U, 0> Rect<U>::builder() {
    return RectBuilder<U, 0>(Rect<U>{});
}

// "Rect { x: Relative(0.4), y: Relative(0.1), width: Relative(0.2), height: Relative(0.2) }".
std::string debug_string(const Rect<Unit>& rect);

// Where a pipeline draws within its target: a rectangle of it, or all of it (the
// default).
class Viewport {
public:
    struct Whole {
        friend bool operator==(Whole, Whole) = default;
    };

    constexpr Viewport() = default;
    constexpr Viewport(Whole whole) : value_(whole) {}
    constexpr Viewport(Rect<Unit> rect) : value_(rect) {}

    static constexpr Viewport whole() { return Viewport(Whole{}); }
    static constexpr Viewport rect(Rect<Unit> rect) { return Viewport(rect); }

    constexpr bool is_whole() const { return std::holds_alternative<Whole>(value_); }
    // The rectangle, or null for `Whole`.
    constexpr const Rect<Unit>* as_rect() const { return std::get_if<Rect<Unit>>(&value_); }

    friend bool operator==(const Viewport&, const Viewport&) = default;

private:
    std::variant<Rect<Unit>, Whole> value_ = Whole{};
};

// "Whole" or "Rect(Rect { x: .., y: .., width: .., height: .. })".
std::string debug_string(const Viewport& viewport);

// A scissor rectangle, if any. Carried with the settings; pipelines always
// scissor to their whole extent (see `vulkan_scissor`).
struct Scissor {
    std::optional<Rect<Unit>> rect;

    constexpr Scissor() = default;
    constexpr Scissor(std::optional<Rect<Unit>> rect) : rect(std::move(rect)) {}

    friend bool operator==(const Scissor&, const Scissor&) = default;
};

// "Scissor(None)" or "Scissor(Some(Rect { .. }))".
std::string debug_string(const Scissor& scissor);

// ---------------------------------------------------------------------------
// Fixed-function settings, one byte each

enum class CullMode : std::uint8_t { Front = 0, Back = 1, FrontAndBack = 2, None = 3 };
enum class PolygonMode : std::uint8_t { Fill = 0, Line = 1, Point = 2 };
enum class PrimitiveTopology : std::uint8_t { Triangles = 0, TriangleStrip = 1, Lines = 2, LineStrip = 3 };

// "Front", "Back", "FrontAndBack", "None".
std::string debug_string(CullMode mode);
// "Fill", "Line", "Point".
std::string debug_string(PolygonMode mode);
// "Triangles", "TriangleStrip", "Lines", "LineStrip".
std::string debug_string(PrimitiveTopology topology);

// Front 1, Back 2, FrontAndBack 3, None 0.
VkCullModeFlags vulkan_cull_mode_flags(CullMode mode);
// The code itself: Fill 0, Line 1, Point 2.
VkPolygonMode vulkan_polygon_mode(PolygonMode mode);
// Triangle list 3, triangle strip 4, line list 1, line strip 2.
VkPrimitiveTopology vulkan_primitive_topology(PrimitiveTopology topology);

LLA_BUILDER_DECLARE(DepthBiasBuilder);
// The depth bias of a pipeline that has one.
struct DepthBias {
    float constant_factor = 0.0f;
    float clamp = 0.0f;
    float slope_factor = 0.0f;

    // Every field is required.
    static DepthBiasBuilder<0> builder();
    friend bool operator==(const DepthBias&, const DepthBias&) = default;
};
LLA_BUILDER_BEGIN(DepthBiasBuilder, DepthBias)
LLA_BUILDER_FIELD(constant_factor, 0, required)
LLA_BUILDER_FIELD(clamp, 1, required)
LLA_BUILDER_FIELD(slope_factor, 2, required)
LLA_BUILDER_END(DepthBiasBuilder, DepthBias)

// "DepthBias { constant_factor: 1.0, clamp: 0.0, slope_factor: 2.5 }".
std::string debug_string(const DepthBias& bias);

LLA_BUILDER_DECLARE(ConfigurationBuilder);
// The settings of a raster pipeline that the application chooses.
struct Configuration {
    Viewport viewport;
    Scissor scissor;
    bool enable_alpha_blending = true;
    CullMode cull_mode = CullMode::None;
    PolygonMode polygon_mode = PolygonMode::Fill;
    float line_width = 1.0f;
    std::optional<DepthBias> depth_bias;
    PrimitiveTopology primitive_topology = PrimitiveTopology::Triangles;
    bool depth_test = true;

    // Only the viewport is required.
    static ConfigurationBuilder<0> builder();
    friend bool operator==(const Configuration&, const Configuration&) = default;
};
LLA_BUILDER_BEGIN(ConfigurationBuilder, Configuration)
LLA_BUILDER_FIELD(viewport, 0, required)
// Defaults to no scissor rectangle.
LLA_BUILDER_FIELD(scissor, 1, optional)
// Defaults to true: source-over blending of colour.
LLA_BUILDER_FIELD(enable_alpha_blending, 2, optional)
// Defaults to CullMode::None.
LLA_BUILDER_FIELD(cull_mode, 3, optional)
// Defaults to PolygonMode::Fill.
LLA_BUILDER_FIELD(polygon_mode, 4, optional)
// Defaults to 1.0.
LLA_BUILDER_FIELD(line_width, 5, optional)
// Defaults to no depth bias.
LLA_BUILDER_FIELD(depth_bias, 6, optional)
// Defaults to PrimitiveTopology::Triangles.
LLA_BUILDER_FIELD(primitive_topology, 7, optional)
// Defaults to true: on a target with a depth attachment, fragments are tested
// and written with LESS. False draws over whatever was drawn before, in the
// order of the draws, and leaves the depth attachment as it was (overlays).
LLA_BUILDER_FIELD(depth_test, 8, optional)
LLA_BUILDER_END(ConfigurationBuilder, Configuration)

// "Configuration { viewport: Whole, scissor: Scissor(None), enable_alpha_blending:
// true, cull_mode: None, polygon_mode: Fill, line_width: 1.0, depth_bias: None,
// primitive_topology: Triangles, depth_test: true }".
std::string debug_string(const Configuration& config);

// ---------------------------------------------------------------------------
// Conversions against a target's extent

// The viewport in pixels of a target `extent` large, depth 0 to 1: `Whole` is
// the whole extent; each side of a rectangle is taken against the width (x,
// width) or the height (y, height).
VkViewport vulkan_viewport(const Viewport& viewport, VkExtent2D extent);

// The whole extent, whatever `scissor` holds.
VkRect2D vulkan_scissor(const Scissor& scissor, VkExtent2D extent);

// Whether `viewport` covers no area: a width or a height that is not positive
// (zero, negative, or not a number). Vulkan rejects such a viewport (a zero
// width always, a zero height in Vulkan 1.0), so nothing may be drawn with it. A
// side in (0, 1) pixel is not empty: Vulkan accepts it, and it still covers the
// pixel centres that fall inside it.
bool is_empty(const VkViewport& viewport);

// Whether a pipeline made with `config` for a target `extent` large would draw
// nothing: its viewport is empty (the way the application hides a view, with a
// 0 × 0 rectangle, or a target without pixels). Such a configuration gets no
// draw: recording its viewport would be invalid.
bool draws_nothing(const Configuration& config, VkExtent2D extent);

// Whether pipelines made with `a` and with `b` for one target and one program
// are alike: every setting but the viewport, which is set at draw time, and the
// scissor, which is always the whole extent. Line widths compare as floats (a
// width that is not a number matches nothing, not even itself).
bool shares_pipeline(const Configuration& a, const Configuration& b);

// ---------------------------------------------------------------------------
// The configuration builder

struct RasterPipelineConfigState {
    Configuration config;
};

struct RasterPipelineConfigArtifact {
    Configuration config;
};

struct RasterPipelineConfig;

// The operations on a configuration builder's promise. Each change discards the
// builder's artifact and every artifact built from it, so they are rebuilt with
// the new settings when next asked for.
struct RasterPipelineConfigActions : artifact::PromiseActions<RasterPipelineConfig> {
    // The current settings. The program stops when none are set (every promise
    // is made by `RasterPipelineConfig::create`, which sets them).
    const Configuration& get_config(artifact::ArtifactCache& cache) const;

    // Replaces the settings.
    void set_config(artifact::ArtifactCache& cache, Configuration config) const;

    // Changes the settings in place with `change(Configuration&)`.
    template <std::invocable<Configuration&> F>
    void access_config(artifact::ArtifactCache& cache, F&& change) const;

private:
    Configuration& config_mut(artifact::ArtifactCache& cache) const;
    void invalidate(artifact::ArtifactCache& cache) const;
};

// A builder without fields: the settings are its dynamic state, and its artifact
// is a copy of them as they were when it was built. Its build cannot fail.
struct RasterPipelineConfig {
    // Shared and read-only: resolving it copies one handle, not the settings.
    using Artifact = std::shared_ptr<const RasterPipelineConfigArtifact>;
    using DynState = RasterPipelineConfigState;
    using Actions = RasterPipelineConfigActions;

    // A new builder with `config` as its settings.
    static artifact::ArtifactPromise<RasterPipelineConfig> create(artifact::ArtifactCache& cache, Configuration config);

    Artifact build(artifact::ArtifactResolver<RasterPipelineConfig>& resolver) const;
};

// "RasterPipelineConfig".
std::string debug_string(const RasterPipelineConfig& builder);
// "RasterPipelineConfigState { config: Configuration { .. } }".
std::string debug_string(const RasterPipelineConfigState& state);
// "RasterPipelineConfigArtifact { config: Configuration { .. } }".
std::string debug_string(const RasterPipelineConfigArtifact& artifact);

template <std::invocable<Configuration&> F>
void RasterPipelineConfigActions::access_config(artifact::ArtifactCache& cache, F&& change) const {
    std::forward<F>(change)(config_mut(cache));
    invalidate(cache);
}

// ---------------------------------------------------------------------------
// Pipeline creation

// Creating the pipeline layout or the pipeline.
LLA_OPERATION_ERROR(CreateRasterPipelineError, OutOfHostMemory, OutOfDeviceMemory, InvalidShaderNv);

// What the place a pipeline is drawn in fixes about it.
struct RasterPipelineTarget {
    std::uint32_t n_color_attachments = 1;
    Samples samples = Samples1;
    bool has_depth_attachment = false;

    friend bool operator==(const RasterPipelineTarget&, const RasterPipelineTarget&) = default;
};

// The device features a raster pipeline's settings depend on. The capability
// `Graphics` admits only devices with depth clamp and non-solid fill modes, and
// the device enables every feature it supports; the others are optional.
struct RasterPipelineFeatures {
    bool depth_clamp = true;
    bool fill_mode_non_solid = true;
    bool sample_rate_shading = true;
    bool wide_lines = true;
    bool depth_bias_clamp = true;

    // From the features a device was created with.
    static RasterPipelineFeatures of(const VkPhysicalDeviceFeatures& enabled);
};

// The create info of a raster pipeline, without a device: the vertex input and
// topology; one dynamic viewport and one dynamic scissor (recorded with the
// draws: the create info depends neither on `config.viewport` nor on the size of
// the target, so a pipeline serves every view and survives a resize); depth
// clamp, clockwise front faces, the polygon mode, cull mode, line width and
// depth bias of `config`; the target's sample count, shading every sample when
// it is not 1; one blend state per colour attachment (source-over colour, alpha
// from the source, when blending is on; all four channels written); depth test
// and write with LESS only for a target with a depth attachment and a
// configuration with `depth_test` (else both off); entry point
// "main" for every stage; no tessellation, subpass 0.
//
// Settings a device does not support are left off where Vulkan would reject
// them: no depth clamp or sample shading without the feature, line width 1
// without wide lines, no depth bias clamp without its feature, and filled
// polygons without non-solid fill modes. The capability `Graphics` keeps the
// first and the last from happening.
//
// `layout` and `render_pass` are only stored.
lla::GraphicsPipelineCreateInfo raster_pipeline_create_info(const RasterPipelineTarget& target,
                                                            const RasterPipelineFeatures& features,
                                                            const VertexInputDescription& vertex_input,
                                                            const Configuration& config,
                                                            std::span<const ResolvedShaderStage> stages,
                                                            std::shared_ptr<lla::PipelineLayout> layout,
                                                            std::shared_ptr<lla::RenderPass> render_pass);

// The pipeline layout of every raster pipeline drawn with descriptor sets of
// `set_layout`: that set alone, no push constants.
std::expected<std::shared_ptr<lla::PipelineLayout>, CreateRasterPipelineError> create_pipeline_layout(
    const std::shared_ptr<lla::Device>& device, const std::shared_ptr<lla::DescriptorSetLayout>& set_layout);

// Creates the pipeline of `raster_pipeline_create_info` with `layout`, on the
// device of `render_pass`, with that device's features. Everything but the
// vertex input and the configuration comes from where the pipeline is drawn.
// The pipeline keeps its layout and render pass. On failure nothing is left.
//
// The pipeline draws nowhere until a viewport and a scissor are recorded with
// it; a configuration for which `draws_nothing` holds has no valid viewport to
// record.
std::expected<std::shared_ptr<lla::Pipeline>, CreateRasterPipelineError> create_raster_pipeline(
    const std::shared_ptr<lla::RenderPass>& render_pass, const RasterPipelineTarget& target,
    const VertexInputDescription& vertex_input, const Configuration& config,
    std::span<const ResolvedShaderStage> stages, std::shared_ptr<lla::PipelineLayout> layout);

// The same with a pipeline layout of its own, made for `set_layout`.
std::expected<std::shared_ptr<lla::Pipeline>, CreateRasterPipelineError> create_raster_pipeline(
    const std::shared_ptr<lla::RenderPass>& render_pass, const RasterPipelineTarget& target,
    const VertexInputDescription& vertex_input, const Configuration& config,
    std::span<const ResolvedShaderStage> stages, const std::shared_ptr<lla::DescriptorSetLayout>& set_layout);

}  // namespace hla
