#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace kartovo {

// `size` value-initialised items, in place when there are at most N of them and
// on the heap otherwise: the scratch lists of a frame (the batches of a submit,
// the command buffers of a present) fit in place and cost no allocation.
// Neither copied nor moved, since the items may live inside it.
template <class T, std::size_t N>
class InlineArray {
public:
    explicit InlineArray(std::size_t size) : size_(size) {
        if (size > N) {
            heap_.resize(size);
        }
    }
    InlineArray(const InlineArray&) = delete;
    InlineArray& operator=(const InlineArray&) = delete;

    T* data() { return size_ > N ? heap_.data() : in_place_.data(); }
    const T* data() const { return size_ > N ? heap_.data() : in_place_.data(); }
    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) { return data()[i]; }
    const T& operator[](std::size_t i) const { return data()[i]; }
    T* begin() { return data(); }
    T* end() { return data() + size_; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size_; }
    std::span<T> span() { return {data(), size_}; }

private:
    std::array<T, N> in_place_{};
    std::vector<T> heap_;
    std::size_t size_;
};

}  // namespace kartovo
