/*
 * Gathers what a GPU must offer into one capability set and derives the extension lists from the
 * same objects. The support check goes through the whole set, while the extension names are read
 * from the graphics and presentation capabilities directly.
 */
#include "src/rendering/caps.hpp"

#include <algorithm>

namespace kartovo {

// The set shares the pointers kept in the members, so the support check and the extension lists
// describe the same capabilities.
TriangleCaps::TriangleCaps(std::shared_ptr<const hla::Graphics> graphics, std::shared_ptr<const hla::Present> present)
    : graphics_(graphics),
      present_(present),
      members_(hla::CapSet::create(
          {graphics, present, std::make_shared<const hla::DepthBuffer>()})) {}

TriangleCaps TriangleCaps::create(hla::Present present) {
    return TriangleCaps(std::make_shared<const hla::Graphics>(),
                        std::make_shared<const hla::Present>(std::move(present)));
}

hla::SupportCheck TriangleCaps::are_supported_by(const lla::PhysicalDevice& physical_device) const {
    return members_.are_supported_by(physical_device);
}

std::vector<std::string> TriangleCaps::all_instance_ext_names() const {
    return present_->instance_ext_names();
}

std::vector<hla::MaybeOptional> TriangleCaps::all_device_ext_names() const {
    std::vector<std::string> names = graphics_->device_ext_names();
    const std::vector<std::string> presenting = present_->device_ext_names();
    names.insert(names.end(), presenting.begin(), presenting.end());
    // `std::unique` removes only neighbouring repeats, so sorting must come first: {b, a} and {b,
    // c} become a, b, c.
    std::ranges::sort(names);
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::vector<hla::MaybeOptional> required;
    for (std::string& name : names) {
        required.push_back(hla::MaybeOptional::required(std::move(name)));
    }
    return required;
}

}  // namespace kartovo
