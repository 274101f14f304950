#include "engine/hla/rw.hpp"

#include "base/stop.hpp"

namespace hla {

namespace {

void stop_if_no_slots(std::size_t n_slots) {
    if (n_slots == 0) {
        kartovo::stop("No per-image slots to choose from");
    }
}

}  // namespace

std::size_t write_slot(std::size_t image_index, std::size_t n_slots) {
    stop_if_no_slots(n_slots);
    return image_index % n_slots;
}

std::size_t read_slot(std::size_t image_index, std::size_t n_slots) {
    stop_if_no_slots(n_slots);
    // Reduced first: image_index + n_slots - 1 would wrap for the largest indices.
    return (image_index % n_slots + n_slots - 1) % n_slots;
}

}  // namespace hla
