/*
 * Lists the Vulkan devices it is offered and picks one by round robin. `selector` makes a callback
 * that copies the properties out of the candidates and hands them to `select_gpu` with the
 * process-wide counter, so callbacks from separate calls still share one sequence of turns. Names
 * go through `device_name`, which repairs ill-formed UTF-8 before they are quoted into the list.
 * The index returned counts into the candidates of that same call.
 */
#include "src/main/selector.hpp"

#include "base/debug.hpp"

#include <cstring>
#include <ios>
#include <ostream>
#include <sstream>
#include <vector>

namespace kartovo {

namespace {

// The game's one atomic value: the turn of the next GPU build.
std::atomic<std::uint64_t> gpu_turn{0};

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

bool in(unsigned char byte, unsigned char low, unsigned char high) {
    return byte >= low && byte <= high;
}

// Every maximal prefix of a well-formed sequence that breaks off becomes one
// replacement character, as Unicode recommends: a decoder that skipped more
// would swallow the valid character after a truncated one.
std::string utf8_lossy(std::string_view bytes) {
    std::string text;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            text += bytes[i++];
            continue;
        }
        // A length that stays 0 marks a byte that cannot lead a sequence, such as a stray
        // continuation byte or 0xC0. It takes the replacement branch with `valid` at 1, so just
        // that byte is consumed.
        std::size_t length = 0;
        unsigned char second_low = 0x80;
        unsigned char second_high = 0xBF;
        if (in(lead, 0xC2, 0xDF)) {
            length = 2;
        } else if (in(lead, 0xE0, 0xEF)) {
            length = 3;
            second_low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
            second_high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
        } else if (in(lead, 0xF0, 0xF4)) {
            length = 4;
            second_low = lead == 0xF0 ? 0x90 : 0x80;
            second_high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
        }
        // Counts the bytes that fit so far. For E2 82 41 the length is 3, 82 fits and 41 does not,
        // so `valid` ends at 2: one replacement character is written and the loop goes on at 41,
        // which is kept as "A".
        std::size_t valid = 1;
        if (length != 0 && i + 1 < bytes.size() && in(static_cast<unsigned char>(bytes[i + 1]), second_low, second_high)) {
            valid = 2;
            while (valid < length && i + valid < bytes.size() &&
                   in(static_cast<unsigned char>(bytes[i + valid]), 0x80, 0xBF)) {
                ++valid;
            }
        }
        if (length != 0 && valid == length) {
            text.append(bytes.substr(i, length));
        } else {
            text += replacement_character;
        }
        i += valid;
    }
    return text;
}

}  // namespace

std::string device_type_name(VkPhysicalDeviceType type) {
    switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_OTHER: return "OTHER";
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return "INTEGRATED_GPU";
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return "DISCRETE_GPU";
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return "VIRTUAL_GPU";
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return "CPU";
    default: return std::to_string(static_cast<std::int32_t>(type));
    }
}

std::string device_name(const VkPhysicalDeviceProperties& properties) {
    const char* name = properties.deviceName;
    return utf8_lossy(std::string_view(name, strnlen(name, sizeof properties.deviceName)));
}

std::optional<std::size_t> select_gpu(std::span<const VkPhysicalDeviceProperties> candidates,
                                      std::atomic<std::uint64_t>& turn, std::ostream& out, std::ostream& err) {
    // Flushed before anything goes to `err`, so that the heading comes first where both streams
    // end on one terminal.
    out << "Available GPUs:\n" << std::flush;
    if (candidates.empty()) {
        err << "Error: No Vulkan capable device available!\n" << std::flush;
        return std::nullopt;
    }
    // A stream of its own keeps std::hex away from the format flags of `out`.
    std::ostringstream list;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const VkPhysicalDeviceProperties& device = candidates[i];
        list << "  #" << i << " [" << device_type_name(device.deviceType) << "] "
             << debug_quoted(device_name(device)) << ", API: " << device.apiVersion << ", ID: " << std::hex
             << device.vendorID << '/' << device.deviceID << std::dec << '\n';
    }
    // fetch_add returns the value before the increment. With 3 candidates, turns 0, 1, 2, 3 give
    // #0, #1, #2, #0. The empty case has returned above, which keeps the modulo from dividing by
    // zero.
    const std::size_t chosen = static_cast<std::size_t>(turn.fetch_add(1) % candidates.size());
    list << "Selecting: #" << chosen << ' ' << debug_quoted(device_name(candidates[chosen])) << '\n';
    out << list.str() << std::flush;
    return chosen;
}

hla::PhysicalDeviceSelector selector(std::ostream& out, std::ostream& err) {
    return [&out, &err](std::span<const lla::PhysicalDevice> candidates) {
        // Filled in the order of `candidates`, so an index into one is valid for the other.
        std::vector<VkPhysicalDeviceProperties> properties;
        properties.reserve(candidates.size());
        for (const lla::PhysicalDevice& candidate : candidates) {
            properties.push_back(candidate.get_properties());
        }
        return select_gpu(properties, gpu_turn, out, err);
    };
}

}  // namespace kartovo
