#pragma once

// Shader bindings: what kind of descriptor each binding of a shader set is, and
// the concrete resource one binding stands for on one swapchain image.

#include "artifact/cache.hpp"
#include "engine/hla/rw.hpp"
#include "engine/hla/shader/error.hpp"
#include "engine/lla/buffer.hpp"
#include "engine/lla/descriptor.hpp"
#include "engine/lla/image.hpp"
#include "engine/lla/vulkan.hpp"

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

namespace hla {

// The kinds of binding; the codes are fixed.
enum class BindingType : std::uint8_t {
    UniformBuffer = 0,
    StorageBuffer = 1,
    CombinedImageSampler = 2,
};

VkDescriptorType vulkan_descriptor_type(BindingType type);

// "UniformBuffer", ...
std::string debug_string(BindingType type);

// Binding i of `types` as binding number i, one descriptor, seen by every graphics
// stage: a set's layout follows from its bindings' kinds alone.
std::vector<lla::DescriptorSetLayoutBinding> descriptor_layout_bindings(std::span<const BindingType> types);

// One binding resolved for one swapchain image.
class ResolvedBindingDescriptor {
public:
    struct UniformBuffer {
        std::shared_ptr<lla::Buffer> buffer;
    };
    struct StorageBuffer {
        std::shared_ptr<lla::Buffer> buffer;
    };
    struct CombinedImageSampler {
        std::shared_ptr<lla::Sampler> sampler;
        std::shared_ptr<lla::ImageView> view;
    };
    using Variant = std::variant<UniformBuffer, StorageBuffer, CombinedImageSampler>;

    template <class Case>
        requires std::constructible_from<Variant, Case>
    ResolvedBindingDescriptor(Case resolved) : value_(std::move(resolved)) {}

    const Variant& value() const { return value_; }

    BindingType binding_type() const;

    // The write of this descriptor into binding `binding` of a set: a whole
    // buffer from offset 0, or the sampler with the view in the layout shaders
    // read images in.
    lla::WriteDescriptorSet vulkan_descriptor_write(std::uint32_t binding) const;

private:
    Variant value_;
};

// "UniformBuffer(Buffer(0x..))": the case and the handles of its resources.
std::string debug_string(const ResolvedBindingDescriptor& descriptor);

// ---------------------------------------------------------------------------
// Bindings of a shader set

// A binding: its kind, fixed by its type, and what it stands for on one swapchain
// image. Resolving happens inside the build of whoever records the draw, so that
// the resources behind the binding become dependencies of that build.
template <class Bd>
concept ShaderBinding = requires {
    { Bd::ty() } -> std::same_as<BindingType>;
};

// The lla buffer in one entry of a per-image buffer list. An entry type that holds
// its buffer some other way gets an overload of its own next to it.
inline const std::shared_ptr<lla::Buffer>& lla_buffer_of(const std::shared_ptr<lla::Buffer>& buffer) { return buffer; }

// A builder whose artifact is one buffer per swapchain image (n >= 1), or an
// error that a binding can pass on.
template <class RB>
concept PerImageBuffers = requires(const typename RB::Artifact& artifact) {
    { lla_buffer_of(artifact->front()) } -> std::convertible_to<std::shared_ptr<lla::Buffer>>;
    { artifact->size() } -> std::convertible_to<std::size_t>;
    requires std::constructible_from<ResolveBindingDescriptorError, decltype(artifact.error())>;
};

namespace bindings_detail {

// Image i reads the buffer written for the image before it (see rw.hpp).
template <class RB, class Requester>
std::expected<std::shared_ptr<lla::Buffer>, ResolveBindingDescriptorError> resolve_buffer(
    artifact::ArtifactResolver<Requester>& resolver, const artifact::ArtifactPromise<RB>& buffers,
    std::size_t image_index) {
    const auto& built = resolver.resolve_ref(buffers);
    if (!built) {
        return std::unexpected(ResolveBindingDescriptorError(built.error()));
    }
    return lla_buffer_of((*built)[read_slot(image_index, built->size())]);
}

}  // namespace bindings_detail

// A block backed by one buffer per swapchain image, bound as a descriptor of kind
// `Type`: the uniform and storage bindings below, which differ in nothing else.
template <PerImageBuffers RB, BindingType Type>
    requires(Type == BindingType::UniformBuffer || Type == BindingType::StorageBuffer)
struct BufferBinding {
    artifact::ArtifactPromise<RB> buffers;

    static BufferBinding create(artifact::ArtifactPromise<RB> buffers) { return BufferBinding{std::move(buffers)}; }
    static constexpr BindingType ty() { return Type; }

    template <class Requester>
    std::expected<ResolvedBindingDescriptor, ResolveBindingDescriptorError> resolve_descriptor(
        artifact::ArtifactResolver<Requester>& resolver, std::size_t image_index) const {
        auto buffer = bindings_detail::resolve_buffer(resolver, buffers, image_index);
        if (!buffer) {
            return std::unexpected(buffer.error());
        }
        if constexpr (Type == BindingType::UniformBuffer) {
            return ResolvedBindingDescriptor::UniformBuffer{std::move(*buffer)};
        } else {
            return ResolvedBindingDescriptor::StorageBuffer{std::move(*buffer)};
        }
    }
};

// A uniform block backed by one buffer per swapchain image.
template <PerImageBuffers RB>
using UniformBufferBinding = BufferBinding<RB, BindingType::UniformBuffer>;

// A storage block backed by one buffer per swapchain image.
template <PerImageBuffers RB>
using StorageBufferBinding = BufferBinding<RB, BindingType::StorageBuffer>;

// The bindings of a shader set: a tuple of bindings, binding i at number i.
template <class B>
struct BindingTuple : std::false_type {};
template <ShaderBinding... Bds>
struct BindingTuple<std::tuple<Bds...>> : std::true_type {
    static constexpr std::array<BindingType, sizeof...(Bds)> types = {Bds::ty()...};
};

template <class B>
concept BindingInterface = BindingTuple<B>::value;

// The kinds of `B`'s bindings in tuple order; empty for the empty tuple.
template <BindingInterface B>
constexpr std::span<const BindingType> binding_types() {
    return BindingTuple<B>::types;
}

// Every binding of `bindings` resolved for image `image_index`, in tuple order; the
// first failure gives the error.
template <BindingInterface B, class Requester>
std::expected<std::vector<ResolvedBindingDescriptor>, ResolveBindingDescriptorError> resolve_descriptors(
    const B& bindings, artifact::ArtifactResolver<Requester>& resolver, std::size_t image_index) {
    std::vector<ResolvedBindingDescriptor> resolved;
    resolved.reserve(std::tuple_size_v<B>);
    std::optional<ResolveBindingDescriptorError> failure;
    std::apply(
        [&](const auto&... binding) {
            // Unused for the empty tuple.
            [[maybe_unused]] const auto resolve_one = [&](const auto& one) {
                if (failure) {
                    return;
                }
                auto descriptor = one.resolve_descriptor(resolver, image_index);
                if (!descriptor) {
                    failure = descriptor.error();
                    return;
                }
                resolved.push_back(std::move(*descriptor));
            };
            (resolve_one(binding), ...);
        },
        bindings);
    if (failure) {
        return std::unexpected(*failure);
    }
    return resolved;
}

}  // namespace hla
