#pragma once

// Helpers of the wrappers' implementations; not part of the layer's interface.

#include "engine/lla/vulkan.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace lla {

// `text` as a NUL-terminated string for Vulkan. A NUL byte inside would cut the
// name short without anyone noticing, so it stops the program.
const char* checked_c_string(const std::string& text);

// The NUL-terminated forms of `texts`, checked like `checked_c_string`; valid while
// `texts` lives.
std::vector<const char*> c_strings(const std::vector<std::string>& texts);

// The whole list of a count-then-fill query. The list may grow between the two
// calls (VK_INCOMPLETE), so the query is repeated until it fits.
template <class T, class Query>
std::expected<std::vector<T>, VkResult> enumerate_list(Query query) {
    for (;;) {
        std::uint32_t count = 0;
        VkResult result = query(&count, nullptr);
        if (result != VK_SUCCESS) {
            return std::unexpected(result);
        }
        std::vector<T> items(count);
        result = query(&count, items.data());
        if (result == VK_INCOMPLETE) {
            continue;
        }
        if (result != VK_SUCCESS) {
            return std::unexpected(result);
        }
        items.resize(count);
        return items;
    }
}

// Success, or the operation's error for `result`: the one place a VkResult becomes
// an error value.
template <class Error>
std::expected<void, Error> check(VkResult result) {
    if (result != VK_SUCCESS) {
        return std::unexpected(Error::from_result(result));
    }
    return {};
}

// The handle a vkCreate*/vkAllocate* command wrote through its last argument, or
// the operation's error. `create` receives the address to write to.
template <class Error, class Handle, class Create>
std::expected<Handle, Error> create_handle(Create&& create) {
    Handle handle = VK_NULL_HANDLE;
    const VkResult result = create(&handle);
    if (result != VK_SUCCESS) {
        return std::unexpected(Error::from_result(result));
    }
    return handle;
}

}  // namespace lla
