#pragma once

// What a buffer holds, as seen by the code that copies it into GPU memory: a
// number of items of one type, contiguous from a first address. The items are
// copied byte by byte, so an item type must be trivially copyable.

#include <concepts>
#include <cstddef>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace hla {

// One value treated as a list of one item: a uniform block, say, kept as the
// value it is rather than as a vector of one.
template <class Item>
class SingleItem {
    static_assert(std::is_trivially_copyable_v<Item>, "A buffer's items are copied byte by byte");

public:
    explicit SingleItem(Item value) : value_(std::move(value)) {}

    const Item& value() const { return value_; }
    Item& value() { return value_; }

    friend bool operator==(const SingleItem&, const SingleItem&) = default;

private:
    Item value_;
};

// How a content type shows its items: `len`, `as_ptr` and `item_size`, and the
// item type. Defined for a list of items and for `SingleItem`.
template <class C>
struct BufferContentOf;

template <class Item>
struct BufferContentOf<std::vector<Item>> {
    static_assert(std::is_trivially_copyable_v<Item>, "A buffer's items are copied byte by byte");
    using ItemType = Item;
    static constexpr std::size_t item_size = sizeof(Item);
    static std::size_t len(const std::vector<Item>& items) { return items.size(); }
    static const Item* as_ptr(const std::vector<Item>& items) { return items.data(); }
};

template <class Item>
struct BufferContentOf<SingleItem<Item>> {
    using ItemType = Item;
    static constexpr std::size_t item_size = sizeof(Item);
    static std::size_t len(const SingleItem<Item>&) { return 1; }
    static const Item* as_ptr(const SingleItem<Item>& item) { return &item.value(); }
};

template <class C>
concept BufferContent = requires(const C& content) {
    typename BufferContentOf<C>::ItemType;
    { BufferContentOf<C>::item_size } -> std::convertible_to<std::size_t>;
    { BufferContentOf<C>::len(content) } -> std::same_as<std::size_t>;
    { BufferContentOf<C>::as_ptr(content) } -> std::same_as<const typename BufferContentOf<C>::ItemType*>;
};

// The bytes of `content`'s items: what a write into a mapped buffer copies.
template <BufferContent C>
std::span<const std::byte> content_bytes(const C& content) {
    using Of = BufferContentOf<C>;
    return std::as_bytes(std::span(Of::as_ptr(content), Of::len(content)));
}

}  // namespace hla
