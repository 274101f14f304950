/*
 * Turns std::string names into the const char pointers Vulkan takes, without copying: the pointers
 * lead into the strings themselves, so changing or destroying a string leaves its pointer
 * dangling.
 */
#include "engine/lla/detail.hpp"

#include "base/stop.hpp"
#include "engine/lla/types.hpp"

namespace lla {

const char* checked_c_string(const std::string& text) {
    if (text.find('\0') != std::string::npos) {
        kartovo::stop("A name passed to Vulkan contains a NUL byte: " + debug_quoted(text));
    }
    return text.c_str();
}

std::vector<const char*> c_strings(const std::vector<std::string>& texts) {
    std::vector<const char*> pointers;
    pointers.reserve(texts.size());
    for (const auto& text : texts) {
        pointers.push_back(checked_c_string(text));
    }
    return pointers;
}

}  // namespace lla
