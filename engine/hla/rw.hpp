#pragma once

// Values that exist once per swapchain image, and which of them a frame reads and
// which it writes. The shaders of image i read slot (i + n - 1) mod n, which no
// other image reads; the buffer updates write that slot in the frame that acquired
// image i, once image i's previous frame is done with it. Render targets take the
// write rule: image i draws into slot i mod n.

#include <concepts>
#include <cstddef>
#include <utility>
#include <vector>

namespace hla {

// The slot that image `image_index` writes: image_index mod n_slots. The program
// stops when there are no slots.
std::size_t write_slot(std::size_t image_index, std::size_t n_slots);

// The slot that image `image_index` reads: the previous image's slot, so image 0
// reads the last one. The program stops when there are no slots. Never overflows,
// whatever the index.
std::size_t read_slot(std::size_t image_index, std::size_t n_slots);

// One value for every image: read by all, written by none.
template <class V>
class ReadOnly {
public:
    explicit ReadOnly(V value) : value_(std::move(value)) {}

    const V& get_readable(std::size_t /*image_index*/) const { return value_; }

private:
    V value_;
};

// One value per swapchain image, read and written by the rules above.
template <class V>
class ReadWrite {
public:
    explicit ReadWrite(std::vector<V> values) : values_(std::move(values)) {}

    const V& get_readable(std::size_t image_index) const { return values_[read_slot(image_index, values_.size())]; }
    const V& get_writable(std::size_t image_index) const { return values_[write_slot(image_index, values_.size())]; }
    V& get_writable_mut(std::size_t image_index) { return values_[write_slot(image_index, values_.size())]; }

    std::size_t n_slots() const { return values_.size(); }

private:
    std::vector<V> values_;
};

// Whatever a frame's image can read a value of, per image.
template <class R>
concept Readable = requires(const R& values, std::size_t image_index) { values.get_readable(image_index); };

// Whatever a frame's image can write a value of, per image.
template <class W>
concept Writable = Readable<W> && requires(W& values, std::size_t image_index) {
    values.get_writable(image_index);
    values.get_writable_mut(image_index);
};

}  // namespace hla
