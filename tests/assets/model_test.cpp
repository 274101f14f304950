/*
 * Checks the binary form of an ObjSet: that it survives a round trip, that its layout is fixed
 * byte by byte, and that damaged input is refused. The tests encode a set with to_bytes, cut or
 * overwrite the bytes where needed and decode them again. A refusal must give an empty optional
 * and a message on standard error. Inputs that claim huge lists must also fail without large
 * allocations, which AllocationCount measures.
 */
#include "assets/model.hpp"

#include "tests/assets/allocation_count.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Covers full and empty lists side by side: one object has vertices and indices, the other is left
// as default-constructed. The offsets in HugeLengthsFailWithoutAllocatingThem rest on this
// content, so changing the name or the vertices means adjusting them too.
assets::ObjSet sample_set() {
    assets::Material steel;
    steel.name = "steel";
    steel.specular_coefficient = 96.0f;
    // The four colors differ, so a decoder that reads them in another order than they were written
    // fails the round trip.
    steel.color_ambient = {0.1f, 0.1f, 0.1f};
    steel.color_diffuse = {0.6f, 0.6f, 0.7f};
    steel.color_specular = {1.0f, 1.0f, 1.0f};
    steel.color_emissive = {0.0f, 0.25f, 0.0f};
    steel.optical_density = 1.5f;
    steel.alpha = 0.75f;
    assets::Material glass;
    glass.name = "glass";
    glass.alpha = 0.2f;

    assets::Object kart;
    kart.name = "kart";
    kart.vertex_data = {{{0, 0, 0}, {0, 0, 1}, {0, 0, 0}},
                        {{1, 0, 0}, {0, 0, 1}, {1, 0, 0}},
                        {{0, 1, 0}, {0, 0, 1}, {0, 1, 0}}};
    kart.geometries.resize(2);
    kart.geometries[0].index_data = {0, 1, 2};
    // This geometry has a material but no indices, the reverse of the first, which has indices and
    // sets no material.
    kart.geometries[1].material_idx = 1;

    assets::ObjSet set;
    set.objs = {kart, assets::Object{}};
    set.mats = {steel, glass};
    return set;
}

// Captures what from_bytes writes to standard error.
struct DecodeResult {
    std::optional<assets::ObjSet> set;
    std::string error_output;
};

DecodeResult decode(const std::vector<std::byte>& bytes) {
    testing::internal::CaptureStderr();
    // Decoding has to happen between the start and the end of the capture, so the text is left
    // empty here and filled in afterwards.
    DecodeResult result{assets::from_bytes(bytes), ""};
    result.error_output = testing::internal::GetCapturedStderr();
    return result;
}

// A set whose lists and texts are far longer than any piece a decoder might
// read them in.
assets::ObjSet long_set() {
    assets::ObjSet set;
    set.objs.resize(5000);
    set.objs[0].name = std::string(10000, 'n');
    set.objs[0].vertex_data.resize(10000, {{1, 2, 3}, {0, 0, 1}, {0.5f, 0.5f, 0}});
    set.objs[0].geometries.resize(1);
    set.objs[0].geometries[0].index_data.resize(30000, 7);
    set.mats.resize(5000);
    // Only the last material has a name, so it comes out right only if the 4999 before it were
    // read to their exact ends.
    set.mats[4999].name = std::string(9000, 'm');
    return set;
}

TEST(ModelRecords, RoundTripThroughBytes) {
    for (const assets::ObjSet& set : {sample_set(), long_set()}) {
        const DecodeResult decoded = decode(assets::to_bytes(set));
        ASSERT_TRUE(decoded.set.has_value());
        EXPECT_EQ(*decoded.set, set);
        EXPECT_EQ(decoded.error_output, "");
    }
}

TEST(ModelRecords, EncodingIsTheBinaryArchiveLayout) {
    // 64-bit lengths before lists and texts, numbers as they are in memory.
    assets::ObjSet set;
    set.mats.resize(1);
    set.mats[0].name = std::string(1, 'm');  // (assigning "m" trips a false -Wrestrict in g++ 12)
    set.mats[0].alpha = 1.0f;
    const std::vector<std::byte> bytes = assets::to_bytes(set);
    // Two list lengths take 16 bytes. The material takes 69: a name length of 8, one character,
    // three single floats of 4 and four colors of 12. That makes 85 in all.
    ASSERT_EQ(bytes.size(), 8u + 8u + (8u + 1u + 4u + 4 * 12u + 4u + 4u));

    std::uint64_t n_objs = 0, n_mats = 0, name_length = 0;
    float alpha = 0.0f;
    std::memcpy(&n_objs, bytes.data(), 8);
    std::memcpy(&n_mats, bytes.data() + 8, 8);
    std::memcpy(&name_length, bytes.data() + 16, 8);
    // alpha is the last field written, so it is found from the end, at byte 81.
    std::memcpy(&alpha, bytes.data() + bytes.size() - 4, 4);
    EXPECT_EQ(n_objs, 0u);
    EXPECT_EQ(n_mats, 1u);
    EXPECT_EQ(name_length, 1u);
    // The text follows three lengths of 8 bytes each, which puts its first character at byte 24.
    EXPECT_EQ(static_cast<char>(bytes[24]), 'm');
    EXPECT_EQ(alpha, 1.0f);
}

TEST(ModelRecords, EveryTruncationFailsNamingTheRecordAndTheDecoderError) {
    const std::vector<std::byte> bytes = assets::to_bytes(sample_set());
    // Starts with no input at all and stops one byte short of the whole, which would decode.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        SCOPED_TRACE(length);
        const DecodeResult decoded = decode(std::vector<std::byte>(bytes.begin(), bytes.begin() + length));
        EXPECT_FALSE(decoded.set.has_value());
        EXPECT_TRUE(decoded.error_output.starts_with("Failed to decode ObjSet: Failed to read "));
        EXPECT_TRUE(decoded.error_output.ends_with("\n"));
    }
}

TEST(ModelRecords, HugeLengthsFailWithoutAllocatingThem) {
    // Each case claims a list or text far larger than memory. Decoding must run
    // out of input ("Failed to read ..."), not try to allocate the claimed size.
    const std::uint64_t huge = 1ull << 60;
    // Offsets add up what precedes each length. The index list comes after the 20 bytes before the
    // vertex count, that count of 8, three vertices of 36, a geometry count of 8 and a material
    // index of 4, so at byte 148.
    const struct {
        const char* field;
        std::size_t offset;
        std::uint64_t length;  // in the sample
    } cases[] = {
        {"objs", 0, 2},
        {"first object's name", 8, 4},
        {"first object's vertex_data", 8 + 8 + 4, 3},  // after "kart"
        {"first geometry's index_data", 8 + 8 + 4 + 8 + 3 * 36 + 8 + 4, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        std::vector<std::byte> bytes = assets::to_bytes(sample_set());
        std::uint64_t length = 0;
        std::memcpy(&length, bytes.data() + c.offset, sizeof(length));
        // Confirms that the offset really points at the expected length; if the layout or the
        // sample changes, the test stops here instead of overwriting some other field.
        ASSERT_EQ(length, c.length);
        std::memcpy(bytes.data() + c.offset, &huge, sizeof(huge));
        const DecodeResult decoded = decode(bytes);
        EXPECT_FALSE(decoded.set.has_value());
        EXPECT_TRUE(decoded.error_output.starts_with("Failed to decode ObjSet: Failed to read "))
            << decoded.error_output;
    }
}

// The archive's form of `numbers`: each as it is in memory, one after another.
template <class... Numbers>
std::vector<std::byte> encoded(Numbers... numbers) {
    std::vector<std::byte> bytes;
    // Appends as many bytes as the argument's type has, so callers must pass exact types: a plain
    // 0 would add the bytes of an int, not a 64-bit length.
    const auto append = [&bytes](const auto& number) {
        const auto* first = reinterpret_cast<const std::byte*>(&number);
        bytes.insert(bytes.end(), first, first + sizeof(number));
    };
    (append(numbers), ...);
    return bytes;
}

TEST(ModelRecords, ClaimedLengthsReserveNoMoreThanTheRestOfTheInputHolds) {
    // Each input ends right after a length that claims far more than it holds.
    using Length = std::uint64_t;
    const Length huge = Length{1} << 60;
    const Length none = 0;
    const Length one = 1;
    const std::uint32_t material_idx = 0;
    // The numbers before `huge` lead the decoder to the field in question. For index_data they are
    // one object, an empty name, no vertices, one geometry and its material index.
    const struct {
        const char* claim;
        std::vector<std::byte> bytes;
    } cases[] = {
        {"objs", encoded(huge, none)},
        {"mats", encoded(none, huge)},
        {"object's name", encoded(one, huge)},
        {"object's vertex_data", encoded(one, none, huge)},
        {"object's geometries", encoded(one, none, none, huge)},
        {"geometry's index_data", encoded(one, none, none, one, material_idx, huge)},
        {"material's name", encoded(none, one, huge)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.claim);
        testing::internal::CaptureStderr();
        std::optional<assets::ObjSet> set;
        std::size_t allocated = 0;
        {
            // The count covers the whole program, so the scope holds little besides the decoding.
            // Starting the capture and fetching its text stay outside, where their own allocations
            // do not count.
            const test_assets::AllocationCount count;
            set = assets::from_bytes(c.bytes);
            // Adds up every request since the count began; memory freed in between is not taken
            // off, so the limit below holds for the sum.
            allocated = count.bytes();
        }
        const std::string error_output = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(set.has_value());
        EXPECT_TRUE(error_output.starts_with("Failed to decode ObjSet: Failed to read ")) << error_output;
        // Room for the records these few bytes describe and the decoder's
        // error message, nothing like the claimed length.
        EXPECT_LE(allocated, 1024u);
    }
}

TEST(ModelRecords, BytesAfterTheRecordAreIgnored) {
    std::vector<std::byte> bytes = assets::to_bytes(sample_set());
    // A single extra byte is enough: the decoder must stop after the last material and not demand
    // that the input ends there.
    bytes.push_back(std::byte{0xff});
    const DecodeResult decoded = decode(bytes);
    ASSERT_TRUE(decoded.set.has_value());
    EXPECT_EQ(*decoded.set, sample_set());
}

}  // namespace
