#include "assets/model.hpp"

#include <algorithm>
#include <exception>
#include <iostream>
#include <istream>
#include <ostream>
#include <sstream>
#include <streambuf>

#include <cereal/archives/binary.hpp>
#include <cereal/types/array.hpp>
#include <cereal/types/string.hpp>
#include <cereal/types/vector.hpp>

namespace assets {

namespace {

// A read-only stream over the caller's bytes, without copying them.
class SpanBuffer : public std::streambuf {
public:
    explicit SpanBuffer(std::span<const std::byte> bytes) {
        // std::streambuf only reads through the pointers it is given.
        char* begin = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
        setg(begin, begin, begin + bytes.size());
    }

    // The bytes not read yet.
    std::size_t remaining() const { return static_cast<std::size_t>(egptr() - gptr()); }
};

// The binary archive over a SpanBuffer: it can tell how much input is left.
class SpanArchive : public cereal::BinaryInputArchive {
public:
    SpanArchive(std::istream& stream, const SpanBuffer& buffer) : BinaryInputArchive(stream), buffer_(buffer) {}

    std::size_t remaining() const { return buffer_.remaining(); }

private:
    const SpanBuffer& buffer_;
};

// The bytes left in the input of `ar`, which from_bytes made a SpanArchive
// (any other archive is a std::bad_cast, reported as a decoding failure).
std::size_t remaining_input(cereal::BinaryInputArchive& ar) { return dynamic_cast<SpanArchive&>(ar).remaining(); }

// The fewest bytes an element takes in the input: the record with every list
// and text empty. A length field can claim no more elements than the rest of
// the input holds at this size, so no reservation needs to exceed that.
template <class T>
constexpr std::size_t min_encoded_size = sizeof(T);  // plain numbers, Vertex
template <>
constexpr std::size_t min_encoded_size<Geometry> = sizeof(std::uint32_t) + sizeof(cereal::size_type);
template <>
constexpr std::size_t min_encoded_size<Material> =
    sizeof(cereal::size_type) + sizeof(float) + 4 * sizeof(Color) + 2 * sizeof(float);
template <>
constexpr std::size_t min_encoded_size<Object> = 3 * sizeof(cereal::size_type);

// Reads a list of plain numbers, or a text, as cereal's vector and string
// loads do, with room for no more than the rest of the input holds.
template <class Container>
void load_plain(cereal::BinaryInputArchive& ar, Container& out) {
    using Element = typename Container::value_type;
    cereal::size_type size = 0;
    ar(cereal::make_size_tag(size));
    // A claim the input cannot hold gets room for one element more than it
    // does: reading that element fails with the decoder's own error.
    const std::size_t fit = remaining_input(ar) / sizeof(Element);
    const std::size_t count = size <= fit ? static_cast<std::size_t>(size) : fit + 1;
    out.clear();
    out.resize(count);
    ar(cereal::binary_data(out.data(), count * sizeof(Element)));
}

// Reads a list of records as cereal's vector load does, one element at a time,
// reserving no more records than the rest of the input can hold.
template <class T>
void load_records(cereal::BinaryInputArchive& ar, std::vector<T>& out) {
    cereal::size_type size = 0;
    ar(cereal::make_size_tag(size));
    out.clear();
    out.reserve(static_cast<std::size_t>(
        std::min<cereal::size_type>(size, remaining_input(ar) / min_encoded_size<T>)));
    for (cereal::size_type i = 0; i < size; ++i) {
        T element;
        ar(element);
        out.push_back(std::move(element));
    }
}

}  // namespace

// Writing uses cereal's own list and text saves; the loads above read the same
// form, which the round-trip tests pin.

template <class Archive>
void serialize(Archive& ar, Color& color) {
    ar(color.r, color.g, color.b);
}

template <class Archive>
void serialize(Archive& ar, Vertex& vertex) {
    ar(vertex.position, vertex.normal, vertex.texture);
}

void save(cereal::BinaryOutputArchive& ar, const Geometry& geometry) { ar(geometry.material_idx, geometry.index_data); }

void load(cereal::BinaryInputArchive& ar, Geometry& geometry) {
    ar(geometry.material_idx);
    load_plain(ar, geometry.index_data);
}

void save(cereal::BinaryOutputArchive& ar, const Material& material) {
    ar(material.name, material.specular_coefficient, material.color_ambient, material.color_diffuse,
       material.color_specular, material.color_emissive, material.optical_density, material.alpha);
}

void load(cereal::BinaryInputArchive& ar, Material& material) {
    load_plain(ar, material.name);
    ar(material.specular_coefficient, material.color_ambient, material.color_diffuse, material.color_specular,
       material.color_emissive, material.optical_density, material.alpha);
}

void save(cereal::BinaryOutputArchive& ar, const Object& object) {
    ar(object.name, object.vertex_data, object.geometries);
}

void load(cereal::BinaryInputArchive& ar, Object& object) {
    load_plain(ar, object.name);
    load_records(ar, object.vertex_data);
    load_records(ar, object.geometries);
}

void save(cereal::BinaryOutputArchive& ar, const ObjSet& set) { ar(set.objs, set.mats); }

void load(cereal::BinaryInputArchive& ar, ObjSet& set) {
    load_records(ar, set.objs);
    load_records(ar, set.mats);
}

std::optional<ObjSet> from_bytes(std::span<const std::byte> bytes) {
    SpanBuffer buffer(bytes);
    std::istream stream(&buffer);
    try {
        SpanArchive archive(stream, buffer);
        ObjSet set;
        archive(set);
        return set;
    } catch (const std::exception& error) {
        std::cerr << "Failed to decode ObjSet: " << error.what() << '\n';
        return std::nullopt;
    }
}

std::vector<std::byte> to_bytes(const ObjSet& set) {
    std::ostringstream stream(std::ios::binary);
    {
        cereal::BinaryOutputArchive archive(stream);
        archive(set);
    }
    const std::string encoded = std::move(stream).str();
    const auto* first = reinterpret_cast<const std::byte*>(encoded.data());
    return {first, first + encoded.size()};
}

}  // namespace assets
