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

// Lists and texts are read in pieces of at most this many elements, so a
// corrupted length cannot make the decoder allocate more than the input holds
// before it runs out of bytes.
constexpr std::size_t max_piece = 4096;

// Reads a list of plain numbers, or a text, as cereal's vector and string
// loads do, in pieces.
template <class Container>
void load_in_pieces(cereal::BinaryInputArchive& ar, Container& out) {
    cereal::size_type size = 0;
    ar(cereal::make_size_tag(size));
    out.clear();
    while (out.size() < size) {
        const std::size_t piece = static_cast<std::size_t>(std::min<cereal::size_type>(size - out.size(), max_piece));
        const std::size_t old_size = out.size();
        out.resize(old_size + piece);
        ar(cereal::binary_data(out.data() + old_size, piece * sizeof(typename Container::value_type)));
    }
}

// Reads a list of records as cereal's vector load does, one element at a time.
template <class T>
void load_records(cereal::BinaryInputArchive& ar, std::vector<T>& out) {
    cereal::size_type size = 0;
    ar(cereal::make_size_tag(size));
    out.clear();
    out.reserve(static_cast<std::size_t>(std::min<cereal::size_type>(size, max_piece)));
    for (cereal::size_type i = 0; i < size; ++i) {
        T element;
        ar(element);
        out.push_back(std::move(element));
    }
}

// A read-only stream over the caller's bytes, without copying them.
class SpanBuffer : public std::streambuf {
public:
    explicit SpanBuffer(std::span<const std::byte> bytes) {
        // std::streambuf only reads through the pointers it is given.
        char* begin = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
        setg(begin, begin, begin + bytes.size());
    }
};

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
    load_in_pieces(ar, geometry.index_data);
}

void save(cereal::BinaryOutputArchive& ar, const Material& material) {
    ar(material.name, material.specular_coefficient, material.color_ambient, material.color_diffuse,
       material.color_specular, material.color_emissive, material.optical_density, material.alpha);
}

void load(cereal::BinaryInputArchive& ar, Material& material) {
    load_in_pieces(ar, material.name);
    ar(material.specular_coefficient, material.color_ambient, material.color_diffuse, material.color_specular,
       material.color_emissive, material.optical_density, material.alpha);
}

void save(cereal::BinaryOutputArchive& ar, const Object& object) {
    ar(object.name, object.vertex_data, object.geometries);
}

void load(cereal::BinaryInputArchive& ar, Object& object) {
    load_in_pieces(ar, object.name);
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
        cereal::BinaryInputArchive archive(stream);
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
