#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

// Just enough of a SPIR-V reader to check a module's interface: names, entry
// point, execution modes, decorations, variables and the types they point to.
namespace spirv {

// Enumerant values from the SPIR-V specification's grammar.
namespace op {
inline constexpr std::uint32_t Name = 5, MemberName = 6, EntryPoint = 15, ExecutionMode = 16, TypeFloat = 22,
                               TypeStruct = 30, TypeRuntimeArray = 29, TypePointer = 32, Constant = 43,
                               Variable = 59, Load = 61, Decorate = 71, MemberDecorate = 72, VectorShuffle = 79;
}
namespace decoration {
inline constexpr std::uint32_t Block = 2, BufferBlock = 3, ColMajor = 5, ArrayStride = 6, MatrixStride = 7,
                               NonWritable = 24, Location = 30, Binding = 33, DescriptorSet = 34, Offset = 35;
}
namespace storage {
inline constexpr std::uint32_t Input = 1, Uniform = 2, Output = 3;
}
inline constexpr std::uint32_t execution_model_vertex = 0, execution_model_fragment = 4;
inline constexpr std::uint32_t execution_mode_origin_upper_left = 7;

struct Variable {
    std::uint32_t id;
    std::uint32_t storage_class;
    std::uint32_t pointee_type;
};

// A swizzle: the components picked from the concatenation of two vectors.
struct VectorShuffle {
    std::uint32_t vector1;
    std::uint32_t vector2;
    std::vector<std::uint32_t> components;
};

class Module {
public:
    // Fails the current test (and returns an empty module) on a malformed stream.
    explicit Module(std::span<const std::uint32_t> words);

    std::uint32_t execution_model() const { return execution_model_; }
    const std::string& entry_point_name() const { return entry_point_name_; }
    bool has_execution_mode(std::uint32_t mode) const;

    // The variable named `name`, if the module declares exactly one.
    std::optional<Variable> variable(const std::string& name) const;
    // The name of `id` (OpName), or "".
    std::string name_of(std::uint32_t id) const;
    std::string member_name(std::uint32_t struct_id, std::uint32_t member) const;
    std::uint32_t member_count(std::uint32_t struct_id) const;
    std::uint32_t member_type(std::uint32_t struct_id, std::uint32_t member) const;
    // The element type of a runtime array type, or 0.
    std::uint32_t runtime_array_element(std::uint32_t array_id) const;

    bool decorated(std::uint32_t id, std::uint32_t deco) const;
    // The first literal of decoration `deco` on `id`, if present.
    std::optional<std::uint32_t> decoration_value(std::uint32_t id, std::uint32_t deco) const;
    bool member_decorated(std::uint32_t struct_id, std::uint32_t member, std::uint32_t deco) const;
    std::optional<std::uint32_t> member_decoration_value(std::uint32_t struct_id, std::uint32_t member,
                                                         std::uint32_t deco) const;

    // The values of the module's 32-bit float constants.
    const std::vector<float>& float_constants() const { return float_constants_; }

    // The swizzles of the values loaded from variable `variable_id`, in the
    // order they appear.
    std::vector<VectorShuffle> shuffles_of_variable(std::uint32_t variable_id) const;

    // Interface variables listed by the entry point.
    const std::vector<std::uint32_t>& interface_ids() const { return interface_; }

private:
    std::uint32_t execution_model_ = ~0u;
    std::string entry_point_name_;
    std::vector<std::uint32_t> interface_;
    std::vector<std::uint32_t> execution_modes_;
    std::map<std::uint32_t, std::string> names_;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> member_names_;
    std::map<std::uint32_t, std::vector<std::uint32_t>> struct_members_;
    std::map<std::uint32_t, std::uint32_t> runtime_arrays_;
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> pointers_;  // id -> (storage, type)
    std::vector<Variable> variables_;
    std::vector<std::uint32_t> float32_types_;
    std::vector<float> float_constants_;
    std::map<std::uint32_t, std::uint32_t> loads_;  // result id -> pointer id
    std::vector<VectorShuffle> shuffles_;
    std::multimap<std::uint32_t, std::vector<std::uint32_t>> decorations_;  // id -> (decoration, literals...)
    std::multimap<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::uint32_t>> member_decorations_;
};

}  // namespace spirv
