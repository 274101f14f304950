#pragma once

// The machinery of the typed create-info builders. A value class `V` gets a
// builder template `VBuilder<Set>` whose parameter is the bit set of the fields
// already given. A setter exists only while its bit is clear and returns the
// builder with the bit set; `build()` exists only when every required bit is set.
// So a doubled or a missing required field is a compile error, not a run-time one.
//
//   LLA_BUILDER_DECLARE(BufferCreateInfoBuilder);
//   struct BufferCreateInfo { ...fields...; static BufferCreateInfoBuilder<0> builder(); };
//   LLA_BUILDER_BEGIN(BufferCreateInfoBuilder, BufferCreateInfo, lla::builder_required(1, 2))
//       LLA_BUILDER_FIELD(flags, 0)
//       ...
//   LLA_BUILDER_END(BufferCreateInfoBuilder, BufferCreateInfo)

#include <cstdint>
#include <initializer_list>
#include <utility>

namespace lla {

using BuilderFields = std::uint64_t;

// The bit set of the fields with the given indices.
constexpr BuilderFields builder_required(std::initializer_list<unsigned> indices) {
    BuilderFields mask = 0;
    for (const unsigned index : indices) {
        mask |= BuilderFields{1} << index;
    }
    return mask;
}
template <class... Indices>
constexpr BuilderFields builder_required(Indices... indices) {
    return builder_required({static_cast<unsigned>(indices)...});
}

}  // namespace lla

#define LLA_BUILDER_DECLARE(Builder)                                                 \
    template <::lla::BuilderFields Set>                                              \
    class Builder

#define LLA_BUILDER_BEGIN(Builder, Value, required_fields)                           \
    template <::lla::BuilderFields Set>                                              \
    class Builder {                                                                  \
        using value_type = Value;                                                    \
        static constexpr ::lla::BuilderFields required = (required_fields);          \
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
        Value build() const& requires((Set & required) == required) { return value_; } \
        Value build() && requires((Set & required) == required) { return std::move(value_); }

// A setter for field `name`, tracked by bit `index` (unique within the builder).
#define LLA_BUILDER_FIELD(name, index)                                               \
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
