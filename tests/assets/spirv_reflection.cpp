/*
 * Reads a SPIR-V word stream in one pass and answers lookups from what it gathered. The
 * constructor walks the instructions and files the ones it knows into maps and lists keyed by
 * result id, and the query methods only read those. Lookups by name start at variable(), whose id
 * and pointee type then lead to the decoration, member and array queries. A query that finds
 * nothing returns an empty string, 0, false or nullopt and does not fail the test, so callers have
 * to check.
 */
#include "spirv_reflection.hpp"

#include <gtest/gtest.h>

#include <bit>

namespace spirv {

namespace {

// A literal string operand: UTF-8 bytes packed little-end first, NUL-terminated.
std::string literal_string(std::span<const std::uint32_t> operands) {
    // The lowest byte of a word comes first: 0x6e69616d gives "main", and the zero word after it
    // ends the text. Without a NUL the text runs to the end of the operands.
    std::string text;
    for (std::uint32_t word : operands) {
        for (int byte = 0; byte < 4; ++byte) {
            const char c = static_cast<char>((word >> (8 * byte)) & 0xffu);
            if (c == '\0') return text;
            text += c;
        }
    }
    return text;
}

// Counts the words a string takes up, including its NUL, to find the operands behind it. "pos"
// needs 3 / 4 + 1 = 1 word, while "main" needs 4 / 4 + 1 = 2, because its NUL no longer fits in
// the first.
std::size_t literal_string_words(std::span<const std::uint32_t> operands) {
    return literal_string(operands).size() / 4 + 1;
}

}  // namespace

// A single pass is enough because SPIR-V declares types before the constants and variables that
// use them. Names and decorations come before their targets, so they are stored by id and matched
// up only when queried.
Module::Module(std::span<const std::uint32_t> words) {
    if (words.size() < 5) {
        ADD_FAILURE() << "a SPIR-V module has a header of five words";
        return;
    }
    std::size_t at = 5;
    while (at < words.size()) {
        // The low half of the first word is the opcode and the high half the length in words,
        // counting this word. 0x00040047 is opcode 71, Decorate, with 4 words and so 3 operands.
        const std::uint32_t opcode = words[at] & 0xffffu;
        const std::uint32_t count = words[at] >> 16;
        // A count of 0 would never move the walk forward and would make count - 1 wrap around
        // below. A count past the end would read outside the stream. What was gathered before this
        // point stays.
        if (count == 0 || at + count > words.size()) {
            ADD_FAILURE() << "malformed instruction at word " << at;
            return;
        }
        const std::span<const std::uint32_t> operands = words.subspan(at + 1, count - 1);
        switch (opcode) {
            case op::Name:
                names_[operands[0]] = literal_string(operands.subspan(1));
                break;
            case op::MemberName:
                member_names_[{operands[0], operands[1]}] = literal_string(operands.subspan(2));
                break;
            case op::EntryPoint: {
                execution_model_ = operands[0];
                entry_point_name_ = literal_string(operands.subspan(2));
                // The interface ids follow the name, which has no fixed length. For "main" the
                // name takes operands 2 and 3, so the ids start at operand 4.
                const std::size_t first_interface = 2 + literal_string_words(operands.subspan(2));
                interface_.assign(operands.begin() + static_cast<std::ptrdiff_t>(first_interface), operands.end());
                break;
            }
            case op::ExecutionMode:
                execution_modes_.push_back(operands[1]);
                break;
            case op::TypeFloat:
                // Only 32-bit types are remembered, so that constants of other widths are not read
                // as float.
                if (operands[1] == 32) float32_types_.push_back(operands[0]);
                break;
            case op::Constant:
                // The constant's type id tells floats from integers, whose bits would otherwise
                // turn into meaningless values. The operand holds the raw bits: 0x3f000000 becomes
                // 0.5.
                for (std::uint32_t type : float32_types_) {
                    if (type == operands[0]) float_constants_.push_back(std::bit_cast<float>(operands[2]));
                }
                break;
            case op::TypeStruct:
                struct_members_[operands[0]].assign(operands.begin() + 1, operands.end());
                break;
            case op::TypeRuntimeArray:
                runtime_arrays_[operands[0]] = operands[1];
                break;
            case op::TypePointer:
                pointers_[operands[0]] = {operands[1], operands[2]};
                break;
            case op::Variable: {
                // A variable's type is a pointer type, so the type it points to comes from the
                // earlier TypePointer. 0 stands for a pointer type that was not found.
                const auto pointer = pointers_.find(operands[0]);
                const std::uint32_t pointee = pointer == pointers_.end() ? 0 : pointer->second.second;
                variables_.push_back({operands[1], operands[2], pointee});
                break;
            }
            case op::Load:
                // Remembers which pointer a loaded value came from, so that a shuffle can be
                // traced back to its variable.
                loads_[operands[1]] = operands[2];
                break;
            case op::VectorShuffle:
                shuffles_.push_back({operands[2], operands[3], {operands.begin() + 4, operands.end()}});
                break;
            case op::Decorate:
                // A multimap, because one id can carry several decorations, such as DescriptorSet
                // and Binding. The decoration itself is element 0 and its literals follow.
                decorations_.emplace(operands[0], std::vector<std::uint32_t>(operands.begin() + 1, operands.end()));
                break;
            case op::MemberDecorate:
                member_decorations_.emplace(std::pair{operands[0], operands[1]},
                                            std::vector<std::uint32_t>(operands.begin() + 2, operands.end()));
                break;
            default:
                // Other instructions are skipped; their word count is enough to reach the next
                // one.
                break;
        }
        at += count;
    }
}

bool Module::has_execution_mode(std::uint32_t mode) const {
    for (std::uint32_t m : execution_modes_) {
        if (m == mode) return true;
    }
    return false;
}

std::vector<VectorShuffle> Module::shuffles_of_variable(std::uint32_t variable_id) const {
    // Follows one step only: the shuffled value must itself be the result of a load from the
    // variable. A value that went through another operation first does not match.
    const auto loaded_from_variable = [&](std::uint32_t id) {
        const auto load = loads_.find(id);
        return load != loads_.end() && load->second == variable_id;
    };
    std::vector<VectorShuffle> found;
    for (const VectorShuffle& shuffle : shuffles_) {
        // One shuffle can name the same loaded value as both vectors, and the || still adds it
        // just once.
        if (loaded_from_variable(shuffle.vector1) || loaded_from_variable(shuffle.vector2)) {
            found.push_back(shuffle);
        }
    }
    return found;
}

std::optional<Variable> Module::variable(const std::string& name) const {
    std::optional<Variable> found;
    for (const Variable& v : variables_) {
        if (name_of(v.id) == name) {
            // A second match makes the name ambiguous, so the result is nullopt, just as when
            // there is no match.
            if (found) return std::nullopt;
            found = v;
        }
    }
    return found;
}

std::string Module::name_of(std::uint32_t id) const {
    const auto it = names_.find(id);
    return it == names_.end() ? "" : it->second;
}

std::string Module::member_name(std::uint32_t struct_id, std::uint32_t member) const {
    const auto it = member_names_.find({struct_id, member});
    return it == member_names_.end() ? "" : it->second;
}

std::uint32_t Module::member_count(std::uint32_t struct_id) const {
    const auto it = struct_members_.find(struct_id);
    return it == struct_members_.end() ? 0 : static_cast<std::uint32_t>(it->second.size());
}

std::uint32_t Module::member_type(std::uint32_t struct_id, std::uint32_t member) const {
    const auto it = struct_members_.find(struct_id);
    // An unknown struct and a member index past the end both give 0, which is not a valid SPIR-V
    // id.
    if (it == struct_members_.end() || member >= it->second.size()) return 0;
    return it->second[member];
}

std::uint32_t Module::runtime_array_element(std::uint32_t array_id) const {
    const auto it = runtime_arrays_.find(array_id);
    return it == runtime_arrays_.end() ? 0 : it->second;
}

bool Module::decorated(std::uint32_t id, std::uint32_t deco) const {
    const auto [first, last] = decorations_.equal_range(id);
    for (auto it = first; it != last; ++it) {
        if (it->second.at(0) == deco) return true;
    }
    return false;
}

std::optional<std::uint32_t> Module::decoration_value(std::uint32_t id, std::uint32_t deco) const {
    const auto [first, last] = decorations_.equal_range(id);
    for (auto it = first; it != last; ++it) {
        // Needs a literal after the decoration. A bare flag such as Block gives nullopt here even
        // when present, so use decorated() for those.
        if (it->second.at(0) == deco && it->second.size() > 1) return it->second[1];
    }
    return std::nullopt;
}

bool Module::member_decorated(std::uint32_t struct_id, std::uint32_t member, std::uint32_t deco) const {
    // The key is the pair of struct id and member index, so the same decoration on a neighbouring
    // member or on the struct itself does not count.
    const auto [first, last] = member_decorations_.equal_range({struct_id, member});
    for (auto it = first; it != last; ++it) {
        if (it->second.at(0) == deco) return true;
    }
    return false;
}

std::optional<std::uint32_t> Module::member_decoration_value(std::uint32_t struct_id, std::uint32_t member,
                                                             std::uint32_t deco) const {
    const auto [first, last] = member_decorations_.equal_range({struct_id, member});
    for (auto it = first; it != last; ++it) {
        if (it->second.at(0) == deco && it->second.size() > 1) return it->second[1];
    }
    return std::nullopt;
}

}  // namespace spirv
