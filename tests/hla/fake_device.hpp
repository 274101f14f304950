#pragma once

// Stand-ins for the pure tests of the GPU choice: physical devices that are only
// numbers, and capabilities that answer from a table instead of asking Vulkan.

#include "engine/hla/gpu/caps.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace hla::test {

// A physical device that is never asked anything: its handle is the number `n`,
// and it has no instance.
inline lla::PhysicalDevice fake_device(std::uintptr_t n) {
    return lla::PhysicalDevice::from_raw_parts(reinterpret_cast<VkPhysicalDevice>(n), nullptr);
}

inline std::uintptr_t number_of(const lla::PhysicalDevice& device) {
    return reinterpret_cast<std::uintptr_t>(device.vulkan_physical_device());
}

// A capability that answers from `answers` by device number (supported when the
// number is missing), and records the devices it was asked about.
class TableCap final : public Cap {
public:
    explicit TableCap(std::map<std::uintptr_t, SupportCheck> answers, std::vector<std::uintptr_t>* asked = nullptr)
        : answers_(std::move(answers)), asked_(asked) {}

    SupportCheck is_supported_by(const lla::PhysicalDevice& device) const override {
        if (asked_ != nullptr) {
            asked_->push_back(number_of(device));
        }
        const auto found = answers_.find(number_of(device));
        return found == answers_.end() ? SupportCheck(true) : found->second;
    }
    std::vector<std::string> device_ext_names() const override { return {}; }

private:
    std::map<std::uintptr_t, SupportCheck> answers_;
    std::vector<std::uintptr_t>* asked_;
};

inline SupportCheck cannot_tell(const std::string& name) {
    return std::unexpected(CapSupportCheck::create(name));
}

}  // namespace hla::test
