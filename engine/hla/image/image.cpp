/*
 * Creates a 2D image, has the allocator give it memory, and packs both into one record that can
 * also be printed for debugging. The public templates of ImageArtifact turn their markers into
 * values and end up in create_plain. The image has to come first, since the allocator works from
 * it. A failure at either step returns at once, converted to CreateImageError.
 */
#include "engine/hla/image/image.hpp"

#include "engine/lla/types.hpp"

namespace hla {

std::expected<ImageArtifact, CreateImageError> ImageArtifact::create_plain(
    const std::shared_ptr<lla::Device>& device, artifact::BuilderId builder_id, VkFormat format,
    VkImageUsageFlags usage, std::uint32_t n_layers, std::uint32_t width, std::uint32_t height,
    std::uint32_t n_mip_levels, Samples samples, AllocatorState& allocator) {
    // The image starts without defined contents, so a first layout transition from UNDEFINED loses
    // nothing.
    auto image = lla::Image::create(device, lla::ImageCreateInfo::builder()
                                                .format(format)
                                                .extent(lla::Extent(width, height))
                                                .mip_levels(n_mip_levels)
                                                .array_layers(n_layers)
                                                .samples(samples.vulkan_sample_count_flags())
                                                .tiling(VK_IMAGE_TILING_OPTIMAL)
                                                .usage(usage)
                                                .sharing_mode(lla::SharingMode::Exclusive{})
                                                .initial_layout(VK_IMAGE_LAYOUT_UNDEFINED)
                                                .build());
    if (!image) {
        return std::unexpected(CreateImageError(image.error()));
    }
    // The first star opens the expected, the second the shared pointer. If this fails, the early
    // return drops the local reference to the new image.
    auto memory = allocator.allocate_memory_for_image(**image, Dl::flags());
    if (!memory) {
        return std::unexpected(CreateImageError(memory.error()));
    }
    ImageArtifact artifact;
    artifact.image = std::move(*image);
    artifact.allocation = std::move(*memory);
    artifact.builder_id = builder_id;
    artifact.n_mip_levels = n_mip_levels;
    artifact.samples = samples;
    artifact.presentable = false;
    return artifact;
}

// `image.image` must be set, as it is read without a check; a default-constructed artifact does
// not qualify. A missing allocation is fine and prints as None.
std::string debug_string(const ImageArtifact& image) {
    return "ImageArtifact { image: " + lla::debug_handle(image.image->vulkan_image()) + ", allocation: " +
           (image.allocation ? "Some(" + lla::debug_handle(image.allocation->vulkan_device_memory()) + ")"
                             : std::string("None")) +
           ", builder_id: " + artifact::debug_string(image.builder_id) +
           ", n_mip_levels: " + std::to_string(image.n_mip_levels) + ", samples: " + debug_string(image.samples) +
           ", presentable: " + (image.presentable ? "true" : "false") + " }";
}

}  // namespace hla
