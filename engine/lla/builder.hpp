#pragma once

// The machinery of the typed create-info builders. A value class `V` gets a
// builder template `VBuilder<Set>` whose parameter is the bit set of the fields
// already given. A setter exists only while its bit is clear and returns the
// builder with the bit set; `build()` exists only when every required bit is set.
// So a doubled or a missing required field is a compile error, not a run-time one.
//
//   LLA_BUILDER_DECLARE(BufferCreateInfoBuilder);
//   struct BufferCreateInfo { ...fields...; static BufferCreateInfoBuilder<0> builder(); };
//   LLA_BUILDER_BEGIN(BufferCreateInfoBuilder, BufferCreateInfo)
//       LLA_BUILDER_FIELD(flags, 0, optional)
//       LLA_BUILDER_FIELD(size, 1, required)
//       ...
//   LLA_BUILDER_END(BufferCreateInfoBuilder, BufferCreateInfo)
//
// Whether a field is required is said on its own line. Each field declares a
// marker overload for its index, so two fields with the same index do not compile.

#include <cstdint>
#include <utility>

namespace lla {

using BuilderFields = std::uint64_t;
inline constexpr unsigned max_builder_fields = 64;

enum class FieldKind { optional, required };

template <unsigned Index>
struct FieldIndex {};

namespace builder_detail {

template <class Builder, unsigned Index>
consteval BuilderFields required_bit() {
    if constexpr (requires { Builder::field_kind(FieldIndex<Index>{}); }) {
        return Builder::field_kind(FieldIndex<Index>{}) == FieldKind::required ? BuilderFields{1} << Index : 0;
    } else {
        return 0;
    }
}

template <class Builder, unsigned... Indices>
consteval BuilderFields required_fields(std::integer_sequence<unsigned, Indices...>) {
    return (required_bit<Builder, Indices>() | ... | BuilderFields{0});
}

}  // namespace builder_detail

// The bit set of the required fields of `Builder`, collected from its field lines.
template <class Builder>
inline constexpr BuilderFields required_fields =
    builder_detail::required_fields<Builder>(std::make_integer_sequence<unsigned, max_builder_fields>{});

}  // namespace lla

#define LLA_BUILDER_DECLARE(Builder)                                                 \
    template <::lla::BuilderFields Set>                                              \
    class Builder

#define LLA_BUILDER_BEGIN(Builder, Value)                                            \
    template <::lla::BuilderFields Set>                                              \
    class Builder {                                                                  \
        using value_type = Value;                                                    \
        template <::lla::BuilderFields>                                              \
        friend class Builder;                                                        \
        friend struct Value;                                                         \
        explicit Builder(Value value) : value_(std::move(value)) {}                  \
        template <::lla::BuilderFields Next>                                         \
        static Builder<Next> with(Value value) {                                     \
            return Builder<Next>(std::move(value));                                  \
        }                                                                            \
        Value value_;                                                                \
                                                                                     \
    public:                                                                          \
        /* The value; only once every required field is set. */                     \
        Value build() const&                                                         \
            requires((Set & ::lla::required_fields<Builder>) == ::lla::required_fields<Builder>) \
        {                                                                            \
            return value_;                                                           \
        }                                                                            \
        Value build() &&                                                             \
            requires((Set & ::lla::required_fields<Builder>) == ::lla::required_fields<Builder>) \
        {                                                                            \
            return std::move(value_);                                                \
        }

// A setter for field `name`, tracked by bit `index` (unique within the builder);
// `kind` is `required` or `optional`.
#define LLA_BUILDER_FIELD(name, index, kind)                                         \
    static_assert((index) < ::lla::max_builder_fields);                              \
    static consteval ::lla::FieldKind field_kind(::lla::FieldIndex<(index)>) {       \
        return ::lla::FieldKind::kind;                                               \
    }                                                                                \
    auto name(decltype(value_type::name) field) const&                               \
        requires((Set & (::lla::BuilderFields{1} << (index))) == 0)                  \
    {                                                                                \
        value_type value = value_;                                                   \
        value.name = std::move(field);                                               \
        return with<Set | (::lla::BuilderFields{1} << (index))>(std::move(value));   \
    }                                                                                \
    auto name(decltype(value_type::name) field) &&                                   \
        requires((Set & (::lla::BuilderFields{1} << (index))) == 0)                  \
    {                                                                                \
        value_.name = std::move(field);                                              \
        return with<Set | (::lla::BuilderFields{1} << (index))>(std::move(value_));  \
    }

#define LLA_BUILDER_END(Builder, Value)                                              \
    }                                                                                \
    ;                                                                                \
    inline Builder<0> Value::builder() { return Builder<0>(Value{}); }
