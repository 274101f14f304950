#pragma once

// Images, image views and samplers.

#include "engine/lla/builder.hpp"
#include "engine/lla/error.hpp"
#include "engine/lla/types.hpp"
#include "engine/lla/vulkan.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace lla {

// ---------------------------------------------------------------------------
// Create infos

LLA_BUILDER_DECLARE(ImageCreateInfoBuilder);
struct ImageCreateInfo {
    VkImageCreateFlags flags = 0;  // Defaults to no flags.
    VkFormat format = VK_FORMAT_UNDEFINED;
    Extent extent = Extent::Type2D{0, 0};
    std::uint32_t mip_levels = 1;                              // Defaults to 1.
    std::uint32_t array_layers = 1;                            // Defaults to 1.
    VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT;     // Defaults to one sample.
    VkImageTiling tiling = VK_IMAGE_TILING_OPTIMAL;            // Defaults to optimal tiling.
    VkImageUsageFlags usage = 0;
    SharingMode sharing_mode;                                  // Defaults to SharingMode::Exclusive.
    VkImageLayout initial_layout = VK_IMAGE_LAYOUT_UNDEFINED;  // Defaults to undefined.
    static ImageCreateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(ImageCreateInfoBuilder, ImageCreateInfo)
LLA_BUILDER_FIELD(flags, 0, optional)
LLA_BUILDER_FIELD(format, 1, required)
LLA_BUILDER_FIELD(extent, 2, required)
LLA_BUILDER_FIELD(mip_levels, 3, optional)
LLA_BUILDER_FIELD(array_layers, 4, optional)
LLA_BUILDER_FIELD(samples, 5, optional)
LLA_BUILDER_FIELD(tiling, 6, optional)
LLA_BUILDER_FIELD(usage, 7, required)
LLA_BUILDER_FIELD(sharing_mode, 8, optional)
LLA_BUILDER_FIELD(initial_layout, 9, optional)
LLA_BUILDER_END(ImageCreateInfoBuilder, ImageCreateInfo)

// The identity mapping of every component.
inline constexpr VkComponentMapping identity_components = {
    VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
    VK_COMPONENT_SWIZZLE_IDENTITY};

LLA_BUILDER_DECLARE(ImageViewCreateInfoBuilder);
struct ImageViewCreateInfo {
    VkImageViewCreateFlags flags = 0;  // Defaults to no flags.
    std::shared_ptr<Image> image;
    std::optional<VkImageViewType> view_type;  // Defaults to the image's dimensionality.
    std::optional<VkFormat> format;            // Defaults to the image's format.
    VkComponentMapping components = identity_components;  // Defaults to identity.
    VkImageSubresourceRange subresource_range{};
    static ImageViewCreateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(ImageViewCreateInfoBuilder, ImageViewCreateInfo)
LLA_BUILDER_FIELD(flags, 0, optional)
LLA_BUILDER_FIELD(image, 1, required)
LLA_BUILDER_FIELD(view_type, 2, optional)
LLA_BUILDER_FIELD(format, 3, optional)
LLA_BUILDER_FIELD(components, 4, optional)
LLA_BUILDER_FIELD(subresource_range, 5, required)
LLA_BUILDER_END(ImageViewCreateInfoBuilder, ImageViewCreateInfo)

LLA_BUILDER_DECLARE(SamplerCreateInfoBuilder);
struct SamplerCreateInfo {
    VkSamplerCreateFlags flags = 0;
    VkFilter mag_filter = VK_FILTER_NEAREST;
    VkFilter min_filter = VK_FILTER_NEAREST;
    VkSamplerMipmapMode mipmap_mode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    VkSamplerAddressMode address_mode_u = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    VkSamplerAddressMode address_mode_v = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    VkSamplerAddressMode address_mode_w = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    float mip_lod_bias = 0.0f;
    // A value enables anisotropic filtering up to it; none disables it.
    std::optional<float> max_anisotropy;
    // A value enables depth comparison with it; none disables it.
    std::optional<VkCompareOp> compare_op;
    float min_lod = 0.0f;
    float max_lod = 0.0f;
    VkBorderColor border_color = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    bool unnormalized_coordinates = false;
    static SamplerCreateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(SamplerCreateInfoBuilder, SamplerCreateInfo)
LLA_BUILDER_FIELD(flags, 0, required)
LLA_BUILDER_FIELD(mag_filter, 1, required)
LLA_BUILDER_FIELD(min_filter, 2, required)
LLA_BUILDER_FIELD(mipmap_mode, 3, required)
LLA_BUILDER_FIELD(address_mode_u, 4, required)
LLA_BUILDER_FIELD(address_mode_v, 5, required)
LLA_BUILDER_FIELD(address_mode_w, 6, required)
LLA_BUILDER_FIELD(mip_lod_bias, 7, required)
LLA_BUILDER_FIELD(max_anisotropy, 8, required)
LLA_BUILDER_FIELD(compare_op, 9, required)
LLA_BUILDER_FIELD(min_lod, 10, required)
LLA_BUILDER_FIELD(max_lod, 11, required)
LLA_BUILDER_FIELD(border_color, 12, required)
LLA_BUILDER_FIELD(unnormalized_coordinates, 13, required)
LLA_BUILDER_END(SamplerCreateInfoBuilder, SamplerCreateInfo)

// An image with its format and extent and, once bound, the memory behind it.
class Image {
public:
    // Creates the image without memory; its type and 3D extent follow `info.extent`.
    // On failure nothing is created.
    static std::expected<std::shared_ptr<Image>, CreateImageError> create(std::shared_ptr<Device> device,
                                                                         const ImageCreateInfo& info);
    // Adopts `raw`, which is destroyed with the wrapper.
    static std::shared_ptr<Image> from_raw_parts(VkImage raw, std::shared_ptr<Device> device, Extent extent,
                                                 VkFormat format);
    // An image of `swapchain`, with the swapchain's device, image format and 2D
    // extent. The swapchain owns the image, so it is never destroyed here, and has no
    // memory to bind; the image holds the swapchain until it goes.
    static std::shared_ptr<Image> from_raw_parts_with_swapchain(VkImage raw, std::shared_ptr<Swapchain> swapchain);

    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    // Destroys the image unless it belongs to a swapchain, then releases its memory.
    ~Image();

    VkImage vulkan_image() const { return handle_; }
    const std::shared_ptr<Device>& device() const { return device_; }
    // The owning swapchain of a swapchain image, else none.
    const std::shared_ptr<Swapchain>& swapchain() const { return swapchain_; }
    const std::shared_ptr<DeviceMemory>& bound_memory() const { return bound_memory_; }
    VkFormat format() const { return format_; }
    const Extent& extent() const { return extent_; }

    VkMemoryRequirements get_memory_requirements() const;

    // Binds `memory` at byte `offset` and keeps it. On failure `memory` is released
    // and the image stays without memory. Vulkan binds an image's memory once, so
    // binding an image that already has memory, or a swapchain image, stops the
    // program.
    std::expected<void, BindImageMemoryError> bind_memory(std::shared_ptr<DeviceMemory> memory, VkDeviceSize offset);

private:
    Image(VkImage handle, std::shared_ptr<Device> device, std::shared_ptr<Swapchain> swapchain, VkFormat format,
          Extent extent)
        : handle_(handle), device_(std::move(device)), swapchain_(std::move(swapchain)), format_(format),
          extent_(extent) {}

    VkImage handle_;
    std::shared_ptr<Device> device_;
    std::shared_ptr<Swapchain> swapchain_;
    std::shared_ptr<DeviceMemory> bound_memory_;
    VkFormat format_;
    Extent extent_;
};

std::string debug_string(const Image& image);

// The view type that matches an image's dimensionality.
VkImageViewType default_view_type(const Extent& extent);

// A view of an image; keeps the image alive.
class ImageView {
public:
    // Without a view type or format, the view takes the image's dimensionality and
    // format.
    static std::expected<std::shared_ptr<ImageView>, CreateImageViewError> create(const ImageViewCreateInfo& info);
    static std::shared_ptr<ImageView> from_raw_parts(VkImageView raw, std::shared_ptr<Image> image,
                                                     VkImageViewType view_type, VkFormat format);

    ImageView(const ImageView&) = delete;
    ImageView& operator=(const ImageView&) = delete;
    ~ImageView();

    VkImageView vulkan_image_view() const { return handle_; }
    const std::shared_ptr<Image>& image() const { return image_; }
    // What the view was created with, defaults resolved.
    VkImageViewType view_type() const { return view_type_; }
    VkFormat format() const { return format_; }

private:
    ImageView(VkImageView handle, std::shared_ptr<Image> image, VkImageViewType view_type, VkFormat format)
        : handle_(handle), image_(std::move(image)), view_type_(view_type), format_(format) {}

    VkImageView handle_;
    std::shared_ptr<Image> image_;
    VkImageViewType view_type_;
    VkFormat format_;
};

std::string debug_string(const ImageView& view);

class Sampler {
public:
    static std::expected<std::shared_ptr<Sampler>, CreateSamplerError> create(std::shared_ptr<Device> device,
                                                                             const SamplerCreateInfo& info);
    static std::shared_ptr<Sampler> from_raw_parts(VkSampler raw, std::shared_ptr<Device> device);

    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;
    ~Sampler();

    VkSampler vulkan_sampler() const { return handle_; }
    const std::shared_ptr<Device>& device() const { return device_; }

private:
    Sampler(VkSampler handle, std::shared_ptr<Device> device) : handle_(handle), device_(std::move(device)) {}

    VkSampler handle_;
    std::shared_ptr<Device> device_;
};

std::string debug_string(const Sampler& sampler);

// The Vulkan create info of `info`, anisotropy and comparison enabled only when
// they hold a value.
VkSamplerCreateInfo vulkan_sampler_create_info(const SamplerCreateInfo& info);

}  // namespace lla
