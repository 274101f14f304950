#pragma once

// Buffer usage markers: empty types that fix in a buffer's type what it may be
// bound as, so that a mesh cannot end up bound as a uniform block. The flags are
// read from the marker's name, so a name and its flags cannot disagree.

#include "engine/lla/vulkan.hpp"

#include <concepts>
#include <cstddef>
#include <iterator>
#include <string_view>

namespace hla {

// The usage flags spelled by `letters`, at compile time only: V vertex, I index,
// U uniform, S storage, each once and in that order. Every such buffer is filled
// by the host or by a copy, so each also gets TRANSFER_DST. A name that is not of
// this form stops the compilation.
consteval VkBufferUsageFlags buffer_usage_flags_of(std::string_view letters) {
    struct Code {
        char letter;
        VkBufferUsageFlags flag;
    };
    constexpr Code codes[] = {
        {'V', VK_BUFFER_USAGE_VERTEX_BUFFER_BIT},
        {'I', VK_BUFFER_USAGE_INDEX_BUFFER_BIT},
        {'U', VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT},
        {'S', VK_BUFFER_USAGE_STORAGE_BUFFER_BIT},
    };
    if (letters.empty()) {
        throw "A buffer usage name has at least one of V, I, U and S";
    }
    VkBufferUsageFlags flags = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    std::size_t next_code = 0;
    for (char letter : letters) {
        while (next_code < std::size(codes) && codes[next_code].letter != letter) {
            ++next_code;
        }
        if (next_code == std::size(codes)) {
            throw "A buffer usage name is made of V, I, U and S, each at most once and in that order";
        }
        flags |= codes[next_code].flag;
        ++next_code;
    }
    return flags;
}

template <class U>
concept BufferUsage = requires {
    { U::usage_flags() } -> std::same_as<VkBufferUsageFlags>;
    { U::name } -> std::convertible_to<const char*>;
};

// X(marker name) for each marker a buffer of data can have.
#define HLA_BUFFER_USAGES(X)                                                          \
    X(V) X(I) X(U) X(S) X(VI) X(VU) X(VS) X(VIU) X(VIS) X(VIUS) X(IU) X(IS) X(IUS) X(US)

#define HLA_DECLARE_BUFFER_USAGE(Name)                                                \
    struct Name {                                                                     \
        static constexpr const char* name = #Name;                                    \
        static constexpr VkBufferUsageFlags usage_flags() {                           \
            constexpr VkBufferUsageFlags flags = buffer_usage_flags_of(#Name);        \
            return flags;                                                             \
        }                                                                             \
    };
HLA_BUFFER_USAGES(HLA_DECLARE_BUFFER_USAGE)
#undef HLA_DECLARE_BUFFER_USAGE

// Staging buffers: only ever the source of a copy, never bound.
struct T {
    static constexpr const char* name = "T";
    static constexpr VkBufferUsageFlags usage_flags() { return VK_BUFFER_USAGE_TRANSFER_SRC_BIT; }
};

}  // namespace hla
