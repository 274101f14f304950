#pragma once

// Marker types that fix an image's format, usage and kind in its type, so that an
// image, its views and its attachments carry their Vulkan format, usage flags,
// aspect and layer count without a value to get wrong. Each marker is an empty type
// with constant functions; a concept names each family.

#include "engine/lla/vulkan.hpp"

#include <concepts>
#include <cstdint>
#include <string_view>

namespace hla {

// ---------------------------------------------------------------------------
// Formats. Each gives the VkFormat of its name and the aspects a view of it shows.

template <class F>
concept ImageFormat = requires {
    { F::vulkan_format() } -> std::same_as<VkFormat>;
    { F::vulkan_aspect_flags() } -> std::same_as<VkImageAspectFlags>;
    { F::name } -> std::convertible_to<const char*>;
};

#define HLA_FORMAT_NORM_AND_INT(X, channels, vk)                                      \
    X(channels##Unorm, vk##_UNORM, VK_IMAGE_ASPECT_COLOR_BIT)                          \
    X(channels##Snorm, vk##_SNORM, VK_IMAGE_ASPECT_COLOR_BIT)                          \
    X(channels##Uscaled, vk##_USCALED, VK_IMAGE_ASPECT_COLOR_BIT)                      \
    X(channels##Sscaled, vk##_SSCALED, VK_IMAGE_ASPECT_COLOR_BIT)                      \
    X(channels##Uint, vk##_UINT, VK_IMAGE_ASPECT_COLOR_BIT)                            \
    X(channels##Sint, vk##_SINT, VK_IMAGE_ASPECT_COLOR_BIT)
#define HLA_FORMAT_8_BIT(X, channels, vk)                                             \
    HLA_FORMAT_NORM_AND_INT(X, channels, vk)                                          \
    X(channels##Srgb, vk##_SRGB, VK_IMAGE_ASPECT_COLOR_BIT)
#define HLA_FORMAT_WIDE(X, channels, vk)                                              \
    X(channels##Uint, vk##_UINT, VK_IMAGE_ASPECT_COLOR_BIT)                            \
    X(channels##Sint, vk##_SINT, VK_IMAGE_ASPECT_COLOR_BIT)                            \
    X(channels##Sfloat, vk##_SFLOAT, VK_IMAGE_ASPECT_COLOR_BIT)

// X(marker name, VkFormat, aspect flags) for each of the 88 formats.
#define HLA_IMAGE_FORMATS(X)                                                          \
    HLA_FORMAT_8_BIT(X, R8, VK_FORMAT_R8)                                             \
    HLA_FORMAT_8_BIT(X, RG8, VK_FORMAT_R8G8)                                          \
    HLA_FORMAT_8_BIT(X, RGB8, VK_FORMAT_R8G8B8)                                       \
    HLA_FORMAT_8_BIT(X, RGBA8, VK_FORMAT_R8G8B8A8)                                    \
    HLA_FORMAT_8_BIT(X, BGRA8, VK_FORMAT_B8G8R8A8)                                    \
    HLA_FORMAT_NORM_AND_INT(X, R16, VK_FORMAT_R16)                                    \
    HLA_FORMAT_NORM_AND_INT(X, RG16, VK_FORMAT_R16G16)                                \
    HLA_FORMAT_NORM_AND_INT(X, RGB16, VK_FORMAT_R16G16B16)                            \
    HLA_FORMAT_NORM_AND_INT(X, RGBA16, VK_FORMAT_R16G16B16A16)                        \
    HLA_FORMAT_WIDE(X, R32, VK_FORMAT_R32)                                            \
    HLA_FORMAT_WIDE(X, RG32, VK_FORMAT_R32G32)                                        \
    HLA_FORMAT_WIDE(X, RGB32, VK_FORMAT_R32G32B32)                                    \
    HLA_FORMAT_WIDE(X, RGBA32, VK_FORMAT_R32G32B32A32)                                \
    HLA_FORMAT_WIDE(X, R64, VK_FORMAT_R64)                                            \
    HLA_FORMAT_WIDE(X, RG64, VK_FORMAT_R64G64)                                        \
    HLA_FORMAT_WIDE(X, RGB64, VK_FORMAT_R64G64B64)                                    \
    HLA_FORMAT_WIDE(X, RGBA64, VK_FORMAT_R64G64B64A64)                                \
    X(D16Unorm, VK_FORMAT_D16_UNORM, VK_IMAGE_ASPECT_DEPTH_BIT)                       \
    X(D32Sfloat, VK_FORMAT_D32_SFLOAT, VK_IMAGE_ASPECT_DEPTH_BIT)                     \
    X(D16UnormS8Uint, VK_FORMAT_D16_UNORM_S8_UINT, VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT) \
    X(D24UnormS8Uint, VK_FORMAT_D24_UNORM_S8_UINT, VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT) \
    X(D32SfloatS8Uint, VK_FORMAT_D32_SFLOAT_S8_UINT, VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT)

#define HLA_DECLARE_IMAGE_FORMAT(Name, format, aspect)                                \
    struct Name {                                                                     \
        static constexpr const char* name = #Name;                                    \
        static constexpr VkFormat vulkan_format() { return format; }                  \
        static constexpr VkImageAspectFlags vulkan_aspect_flags() { return aspect; }  \
    };
HLA_IMAGE_FORMATS(HLA_DECLARE_IMAGE_FORMAT)
#undef HLA_DECLARE_IMAGE_FORMAT

// The depth format of the GPU the image is made on (its `depth_format`): the first
// of D32_SFLOAT, D32_SFLOAT_S8_UINT and D24_UNORM_S8_UINT that it makes depth
// attachments of. No device need have one given format, so the type cannot name
// it: the image's format, its views' aspects and its attachments' format are
// taken from the GPU when the image is made. Its format here is UNDEFINED, its
// aspect the depth aspect that every candidate has.
struct DeviceDepth {
    static constexpr const char* name = "DeviceDepth";
    static constexpr bool chosen_by_gpu = true;
    static constexpr VkFormat vulkan_format() { return VK_FORMAT_UNDEFINED; }
    static constexpr VkImageAspectFlags vulkan_aspect_flags() { return VK_IMAGE_ASPECT_DEPTH_BIT; }
};

// A format marker whose format the GPU chooses.
template <class F>
concept ChosenByGpu = ImageFormat<F> && requires { requires F::chosen_by_gpu; };

// The aspects of an image of `format`: depth, stencil or both for the depth and
// stencil formats, colour for every other. What a barrier or a view of an image
// whose format is known only as a value must name.
constexpr VkImageAspectFlags aspect_flags_of(VkFormat format) {
    switch (format) {
    case VK_FORMAT_D16_UNORM:
    case VK_FORMAT_X8_D24_UNORM_PACK32:
    case VK_FORMAT_D32_SFLOAT: return VK_IMAGE_ASPECT_DEPTH_BIT;
    case VK_FORMAT_S8_UINT: return VK_IMAGE_ASPECT_STENCIL_BIT;
    case VK_FORMAT_D16_UNORM_S8_UINT:
    case VK_FORMAT_D24_UNORM_S8_UINT:
    case VK_FORMAT_D32_SFLOAT_S8_UINT: return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    default: return VK_IMAGE_ASPECT_COLOR_BIT;
    }
}

// ---------------------------------------------------------------------------
// Channel counts.

template <class C>
concept NChannels = requires {
    { C::n_channels() } -> std::same_as<std::uint32_t>;
};

#define HLA_DECLARE_N_CHANNELS(Name, n)                                               \
    struct Name {                                                                     \
        static constexpr const char* name = #Name;                                    \
        static constexpr std::uint32_t n_channels() { return n; }                     \
    };
HLA_DECLARE_N_CHANNELS(OneChannel, 1)
HLA_DECLARE_N_CHANNELS(TwoChannels, 2)
HLA_DECLARE_N_CHANNELS(ThreeChannels, 3)
HLA_DECLARE_N_CHANNELS(FourChannels, 4)
#undef HLA_DECLARE_N_CHANNELS

// ---------------------------------------------------------------------------
// Usages. A marker's name is made of two-letter codes, each adding one flag:
// Ts transfer source, Td transfer destination, Sa sampled, St storage, Ca colour
// attachment, Da depth-stencil attachment. The flags are read from the name, so a
// name and its flags cannot disagree; a name with another code does not compile.

// The usage flags spelled by `letters`, at compile time only: a name that is not
// made of distinct codes stops the compilation.
consteval VkImageUsageFlags image_usage_flags_of(std::string_view letters) {
    struct Code {
        std::string_view letters;
        VkImageUsageFlags flag;
    };
    constexpr Code codes[] = {
        {"Ts", VK_IMAGE_USAGE_TRANSFER_SRC_BIT},  {"Td", VK_IMAGE_USAGE_TRANSFER_DST_BIT},
        {"Sa", VK_IMAGE_USAGE_SAMPLED_BIT},       {"St", VK_IMAGE_USAGE_STORAGE_BIT},
        {"Ca", VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT}, {"Da", VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT},
    };
    if (letters.empty() || letters.size() % 2 != 0) {
        throw "An image usage name is made of two-letter codes";
    }
    VkImageUsageFlags flags = 0;
    for (std::size_t i = 0; i < letters.size(); i += 2) {
        VkImageUsageFlags flag = 0;
        for (const Code& code : codes) {
            if (letters.substr(i, 2) == code.letters) {
                flag = code.flag;
            }
        }
        if (flag == 0 || (flags & flag) != 0) {
            throw "An image usage name repeats a code or has one that is not Ts, Td, Sa, St, Ca or Da";
        }
        flags |= flag;
    }
    return flags;
}

template <class U>
concept ImageUsage = requires {
    { U::usage_flags() } -> std::same_as<VkImageUsageFlags>;
    { U::name } -> std::convertible_to<const char*>;
};

// X(marker name) for each usage marker.
#define HLA_IMAGE_USAGES(X)                                                           \
    X(Ts) X(Td) X(Sa) X(St) X(Ca) X(Da)                                               \
    X(TsTd) X(TsSa) X(TsSt) X(TsCa) X(TsDa) X(TdSa) X(TdSt) X(TdCa) X(TdDa)           \
    X(SaSt) X(SaCa) X(SaDa) X(StCa) X(StDa) X(CaDa)                                   \
    X(TsTdSa) X(TsTdSt) X(TsTdCa) X(TsTdDa) X(TsSaSt) X(TsSaCa) X(TsSaDa) X(TsStCa)   \
    X(TsStDa) X(TsCaDa)                                                               \
    X(TsTdSaSt) X(TsTdSaCa) X(TsTdSaDa) X(TsTdStCa) X(TsTdStDa) X(TsTdCaDa)           \
    X(TsTdSaStCa) X(TsTdSaStDa) X(TsTdSaCaDa)                                         \
    X(TsTdSaStCaDa)

#define HLA_DECLARE_IMAGE_USAGE(Name)                                                 \
    struct Name {                                                                     \
        static constexpr const char* name = #Name;                                    \
        static constexpr VkImageUsageFlags usage_flags() {                            \
            constexpr VkImageUsageFlags flags = image_usage_flags_of(#Name);          \
            return flags;                                                             \
        }                                                                             \
    };
HLA_IMAGE_USAGES(HLA_DECLARE_IMAGE_USAGE)
#undef HLA_DECLARE_IMAGE_USAGE

// ---------------------------------------------------------------------------
// Layer counts, dimensions and view types.

template <class L>
concept ImageNLayers = requires {
    { L::n_layers() } -> std::same_as<std::uint32_t>;
};

#define HLA_DECLARE_N_LAYERS(n)                                                       \
    struct NLayers##n {                                                               \
        static constexpr const char* name = "NLayers" #n;                             \
        static constexpr std::uint32_t n_layers() { return n; }                       \
    };
HLA_DECLARE_N_LAYERS(1)
HLA_DECLARE_N_LAYERS(2)
HLA_DECLARE_N_LAYERS(3)
HLA_DECLARE_N_LAYERS(4)
HLA_DECLARE_N_LAYERS(5)
HLA_DECLARE_N_LAYERS(6)
HLA_DECLARE_N_LAYERS(7)
HLA_DECLARE_N_LAYERS(8)
HLA_DECLARE_N_LAYERS(9)
HLA_DECLARE_N_LAYERS(10)
HLA_DECLARE_N_LAYERS(11)
HLA_DECLARE_N_LAYERS(12)
#undef HLA_DECLARE_N_LAYERS

// Dimension markers carry nothing but their type.
struct Dim1 {};
struct Dim2 {};
struct Dim3 {};

template <class D>
concept ImageDim = std::same_as<D, Dim1> || std::same_as<D, Dim2> || std::same_as<D, Dim3>;

template <class V>
concept ImageViewType = requires {
    { V::vulkan_image_view_type() } -> std::same_as<VkImageViewType>;
};

#define HLA_DECLARE_VIEW_TYPE(Name, type)                                             \
    struct Name {                                                                     \
        static constexpr const char* name = #Name;                                    \
        static constexpr VkImageViewType vulkan_image_view_type() { return type; }    \
    };
HLA_DECLARE_VIEW_TYPE(Type1D, VK_IMAGE_VIEW_TYPE_1D)
HLA_DECLARE_VIEW_TYPE(Type2D, VK_IMAGE_VIEW_TYPE_2D)
HLA_DECLARE_VIEW_TYPE(Type3D, VK_IMAGE_VIEW_TYPE_3D)
HLA_DECLARE_VIEW_TYPE(Cube, VK_IMAGE_VIEW_TYPE_CUBE)
HLA_DECLARE_VIEW_TYPE(Type1DArray, VK_IMAGE_VIEW_TYPE_1D_ARRAY)
HLA_DECLARE_VIEW_TYPE(Type2DArray, VK_IMAGE_VIEW_TYPE_2D_ARRAY)
HLA_DECLARE_VIEW_TYPE(CubeArray, VK_IMAGE_VIEW_TYPE_CUBE_ARRAY)
#undef HLA_DECLARE_VIEW_TYPE

}  // namespace hla
