#pragma once

// A built image of the engine: the lla image with what the engine knows about it
// beyond Vulkan (who made it, whether it is a swapchain's, its sample count), and
// the plain creation of an image with memory of its own.

#include "artifact/builder_id.hpp"
#include "engine/hla/image/error.hpp"
#include "engine/hla/image/markers.hpp"
#include "engine/hla/image/samples.hpp"
#include "engine/hla/memory.hpp"
#include "engine/lla/device.hpp"
#include "engine/lla/image.hpp"
#include "engine/lla/memory.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace hla {

// One built image. Copies share the image.
struct ImageArtifact {
    std::shared_ptr<lla::Image> image;
    // The memory the allocator bound to it (the image holds it too); none for a
    // swapchain image, whose memory is the swapchain's.
    std::shared_ptr<lla::DeviceMemory> allocation;
    // The builder that made it.
    artifact::BuilderId builder_id{nullptr};
    std::uint32_t n_mip_levels = 1;
    Samples samples = Samples1;
    // True for a swapchain image, false for one with memory of its own.
    bool presentable = false;

    // A 2D image of `width` x `height` with the format, usage and layer count of
    // the markers, `n_mip_levels` levels and `samples` samples, optimal tiling, in
    // the UNDEFINED layout, used by one queue family at a time, bound to
    // device-local memory from `allocator`. On failure nothing is left.
    template <ImageFormat Format, ImageUsage Usage, ImageNLayers Kind>
    static std::expected<ImageArtifact, CreateImageError> new_plain(const std::shared_ptr<lla::Device>& device,
                                                                    artifact::BuilderId builder_id, std::uint32_t width,
                                                                    std::uint32_t height, std::uint32_t n_mip_levels,
                                                                    Samples samples, AllocatorState& allocator) {
        return create_plain(device, builder_id, Format::vulkan_format(), Usage::usage_flags(), Kind::n_layers(), width,
                            height, n_mip_levels, samples, allocator);
    }

    // `new_plain` with the format as a value, for a format the GPU chose.
    template <ImageUsage Usage, ImageNLayers Kind>
    static std::expected<ImageArtifact, CreateImageError> new_plain_of_format(
        const std::shared_ptr<lla::Device>& device, artifact::BuilderId builder_id, VkFormat format,
        std::uint32_t width, std::uint32_t height, std::uint32_t n_mip_levels, Samples samples,
        AllocatorState& allocator) {
        return create_plain(device, builder_id, format, Usage::usage_flags(), Kind::n_layers(), width, height,
                            n_mip_levels, samples, allocator);
    }

private:
    // `new_plain` with the markers' values.
    static std::expected<ImageArtifact, CreateImageError> create_plain(
        const std::shared_ptr<lla::Device>& device, artifact::BuilderId builder_id, VkFormat format,
        VkImageUsageFlags usage, std::uint32_t n_layers, std::uint32_t width, std::uint32_t height,
        std::uint32_t n_mip_levels, Samples samples, AllocatorState& allocator);
};

// "ImageArtifact { image: 0x.., allocation: Some(0x..), builder_id: BuilderId(0x..),
// n_mip_levels: 1, samples: Samples1, presentable: false }".
std::string debug_string(const ImageArtifact& image);

}  // namespace hla
