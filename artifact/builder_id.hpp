#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace artifact {

// The identity of a builder: the address of the builder value inside its shared
// allocation. The cache keeps a weak handle to every builder it holds data for,
// which keeps that storage allocated, so no other builder can take the address
// (and with it the id) while the cache still files anything under it.
class BuilderId {
public:
    explicit constexpr BuilderId(const void* address) : address_(address) {}

    constexpr const void* address() const { return address_; }

    friend constexpr bool operator==(BuilderId, BuilderId) = default;

private:
    const void* address_;
};

// "BuilderId(0x...)".
std::string debug_string(BuilderId id);

// The address in lower-case hexadecimal with the "0x" prefix.
std::string pointer_string(BuilderId id);

}  // namespace artifact

// An id hashes as its one word.
template <>
struct std::hash<artifact::BuilderId> {
    std::size_t operator()(artifact::BuilderId id) const noexcept { return std::hash<const void*>{}(id.address()); }
};
