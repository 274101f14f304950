#pragma once

// Type-erased holders ("cans") for the values the artifact cache files under
// builder ids. A can remembers the exact runtime type of what it holds; a cast
// to any other type yields nothing. The typed form a can is made from is its
// "bin".

#include <concepts>
#include <memory>
#include <optional>
#include <typeinfo>
#include <utility>

namespace artifact::canning {

template <class C, class T>
using BinOf = typename C::template Bin<T>;

// `from_bin` turns a typed bin into a can of the same value; `bin_as_ptr` gives
// the address of the value inside a bin.
template <class C, class T>
concept Can = requires(BinOf<C, T> bin, const BinOf<C, T>& const_bin) {
    { C::from_bin(std::move(bin)) } -> std::same_as<C>;
    { C::bin_as_ptr(const_bin) } -> std::same_as<const void*>;
};

// A typed view of the value if the can holds exactly a `T`, else null.
template <class C, class T>
concept CanRef = requires(const C& can) {
    { can.template downcast_can_ref<T>() } -> std::same_as<const T*>;
};

// Puts a value into a newly allocated bin.
template <class C, class T>
concept CanSized = requires(T value) {
    { C::into_bin(std::move(value)) } -> std::same_as<BinOf<C, T>>;
};

// A reference-counted can with weak handles.
template <class C>
concept CanStrong = requires(const C& can, const typename C::Weak& weak) {
    { can.downgrade() } -> std::same_as<typename C::Weak>;
    { C::upgrade_from_weak(weak) } -> std::same_as<std::optional<C>>;
    // True once no strong handle is left.
    { weak.expired() } -> std::same_as<bool>;
};

// An exclusively owned, type-erased box holding one value; its bin is the typed
// box `std::unique_ptr<T>`. The value keeps its address for the life of the
// can, so references into it survive the rehashing of the map that holds it.
class BoxCan {
public:
    template <class T>
    using Bin = std::unique_ptr<T>;

    template <class T>
    static Bin<T> into_bin(T value) {
        return std::make_unique<T>(std::move(value));
    }

    template <class T>
    static BoxCan from_bin(Bin<T> bin) {
        return BoxCan(Owner(bin.release(), [](void* value) { delete static_cast<T*>(value); }), typeid(T));
    }

    template <class T>
    static const void* bin_as_ptr(const Bin<T>& bin) {
        return bin.get();
    }

    template <class T>
    const T* downcast_can_ref() const {
        return holds<T>() ? static_cast<const T*>(value_.get()) : nullptr;
    }

    template <class T>
    T* downcast_can_mut() {
        return holds<T>() ? static_cast<T*>(value_.get()) : nullptr;
    }

    // The value moved out of the can, if it holds exactly a `T`; the can keeps
    // the moved-from value until it is destroyed.
    template <class T>
    std::optional<T> take() {
        if (T* value = downcast_can_mut<T>()) {
            return std::optional<T>(std::move(*value));
        }
        return std::nullopt;
    }

    const std::type_info& type() const { return *type_; }

private:
    using Owner = std::unique_ptr<void, void (*)(void*)>;

    BoxCan(Owner value, const std::type_info& type) : value_(std::move(value)), type_(&type) {}

    // Comparing type_info is one pointer comparison when the types are equal.
    template <class T>
    bool holds() const {
        return *type_ == typeid(T);
    }

    Owner value_;
    const std::type_info* type_;
};

// A type-erased shared handle to a value, with weak handles; its bin is the
// typed shared handle `std::shared_ptr<T>`.
class SharedCan {
public:
    template <class T>
    using Bin = std::shared_ptr<T>;

    // The weak form: keeps the value's storage (not the value) while it lives
    // when the value was made with std::make_shared.
    class Weak {
    public:
        const std::type_info& type() const { return *type_; }
        bool expired() const { return handle_.expired(); }

    private:
        friend class SharedCan;
        Weak(std::weak_ptr<void> handle, const std::type_info& type) : handle_(std::move(handle)), type_(&type) {}
        std::weak_ptr<void> handle_;
        const std::type_info* type_;
    };

    template <class T>
    static Bin<T> into_bin(T value) {
        return std::make_shared<T>(std::move(value));
    }

    template <class T>
    static SharedCan from_bin(Bin<T> bin) {
        return SharedCan(std::shared_ptr<void>(std::move(bin)), typeid(T));
    }

    template <class T>
    static const void* bin_as_ptr(const Bin<T>& bin) {
        return bin.get();
    }

    template <class T>
    const T* downcast_can_ref() const {
        return *type_ == typeid(T) ? static_cast<const T*>(handle_.get()) : nullptr;
    }

    // The typed handle, sharing ownership, if the can holds exactly a `T`.
    template <class T>
    Bin<T> downcast_can_shared() const {
        return *type_ == typeid(T) ? std::static_pointer_cast<T>(handle_) : nullptr;
    }

    Weak downgrade() const { return Weak(handle_, *type_); }

    static std::optional<SharedCan> upgrade_from_weak(const Weak& weak) {
        if (std::shared_ptr<void> handle = weak.handle_.lock()) {
            return SharedCan(std::move(handle), *weak.type_);
        }
        return std::nullopt;
    }

    const std::type_info& type() const { return *type_; }

private:
    SharedCan(std::shared_ptr<void> handle, const std::type_info& type) : handle_(std::move(handle)), type_(&type) {}

    std::shared_ptr<void> handle_;
    const std::type_info* type_;
};

}  // namespace artifact::canning
