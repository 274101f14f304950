/*
 * Turns a `Message` into bytes and back, with the same value checks in both directions. A message
 * is two magic bytes, a two-byte version and a one-byte type tag, followed by its fields without
 * padding. The `fields` overloads give each layout once and run over a `Writer` or a `Reader`,
 * both of which keep their first error and do nothing more after it. `encode` writes and then runs
 * `check`; `decode` tests size, magic, version and tag in that order, reads the fields, demands
 * that no byte is left and then runs `check`. `encode_unchecked` leaves out the count limits and
 * the value checks.
 */
#include "src/net/codec.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cmath>
#include <concepts>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/stop.hpp"
#include "src/logic/preset_worlds.hpp"

namespace kartovo::net {

static_assert(std::numeric_limits<float>::is_iec559, "floats travel as IEEE 754 binary32");
// With a larger limit, a full list could pass the count check in Writer::list and then be cut to
// what its count field can hold. The same goes for the segments below.
static_assert(max_players_per_race <= std::numeric_limits<std::uint8_t>::max(), "player counts travel in one byte");
static_assert(max_track_segments <= std::numeric_limits<std::uint16_t>::max(), "segment counts travel in two bytes");

namespace {

constexpr std::byte magic_0{'K'};
constexpr std::byte magic_1{'V'};

// The message types in tag order: a tag is its message's index in `Message`.
template <std::size_t... I>
constexpr bool tags_are_indices(std::index_sequence<I...>) {
    return ((std::variant_alternative_t<I, Message>::type == static_cast<MessageType>(I)) && ...);
}
// `write` sends `type_of`, while `decode` picks the alternative by index. If the two orders
// differed, a message would be read with the layout of another type.
static_assert(tags_are_indices(std::make_index_sequence<std::variant_size_v<Message>>{}));

// The messages whose layout never changes carry the version they were written
// with (the header's) as a field, and are read at any version.
template <class M>
concept Frozen = requires(M m) {
    { m.protocol_version } -> std::same_as<std::uint16_t&>;
};
template <std::size_t... I>
constexpr std::array<bool, sizeof...(I)> frozen_tags(std::index_sequence<I...>) {
    return {Frozen<std::variant_alternative_t<I, Message>>...};
}
// One entry per tag, so that `decode` can ask about a type it knows only as a byte read at run
// time.
constexpr auto is_frozen = frozen_tags(std::make_index_sequence<std::variant_size_v<Message>>{});

// M is deduced as const T when a Writer walks a message and as plain T when a Reader fills one.
// Dropping the const lets one `fields` overload serve both.
template <class M, class T>
concept Is = std::same_as<std::remove_const_t<M>, T>;

// Makes alternative `index` of `v` (which must be below its size) the held one.
template <class V, std::size_t... I>
void emplace_index(V& v, std::size_t index, std::index_sequence<I...>) {
    ((index == I ? (void)v.template emplace<I>() : void()), ...);
}

// Writes fields at the end of `bytes`. A list outside its count limits fails
// the writer, which then writes nothing more.
class Writer {
public:
    // After an error this still holds the fields written before it, so look at `error` before
    // using the bytes.
    std::vector<std::byte> bytes;
    std::optional<InvalidMessage> error;
    // Off only to write bytes that break the limits on purpose.
    bool check_counts = true;

    void u8(std::uint8_t v) { put(v, 1); }
    void u16(std::uint16_t v) { put(v, 2); }
    void u32(std::uint32_t v) { put(v, 4); }
    void u64(std::uint64_t v) { put(v, 8); }
    // The 32 bits travel as they are, without rounding: 1.0f is 0x3F800000 and goes out as 00 00
    // 80 3F. NaN and infinities can be written too; the Checker is what refuses them.
    void f32(float v) { put(std::bit_cast<std::uint32_t>(v), 4); }
    // A negative count becomes its two's complement pattern, which the Reader's cast turns back
    // into the same negative value for `duration` to refuse.
    void nanos(std::chrono::nanoseconds v) { put(static_cast<std::uint64_t>(v.count()), 8); }
    void player(PlayerId v) { u16(v.number()); }
    void vec2(glm::vec2 v) {
        f32(v.x);
        f32(v.y);
    }
    void optional_player(const std::optional<PlayerId>& v) {
        u8(v.has_value() ? 1 : 0);
        if (v) {
            player(*v);
        }
    }

    template <std::unsigned_integral Count, class List, class Fields>
    void list(const List& list, std::size_t min, std::size_t max, Fields&& fields) {
        static_assert(sizeof(Count) <= 2);
        std::size_t count = list.size();
        if (check_counts && (count < min || count > max)) {
            fail(CountOutOfRange{count, min, max});
            return;
        }
        // With `check_counts` off a list can be longer than its count field can express. The clamp
        // keeps the count and the elements in step: 300 elements under a one-byte count go out as
        // 255 and the first 255 elements, where plain truncation would announce 44.
        count = std::min<std::size_t>(count, std::numeric_limits<Count>::max());
        put(count, sizeof(Count));
        for (std::size_t i = 0; i < count; ++i) {
            fields(*this, list[i]);
        }
    }

    template <class Variant, class Fields>
    void variant(const Variant& v, Fields&& fields) {
        // The index itself is the tag, so the order of a variant's alternatives is part of the
        // wire format. Reordering them changes what existing bytes mean.
        u8(static_cast<std::uint8_t>(v.index()));
        std::visit([&](const auto& alternative) { fields(*this, alternative); }, v);
    }

private:
    // Least significant byte first, whatever the machine's own order: 0x0102 in two bytes goes out
    // as 02 01. This is the one place where fields reach `bytes`, so the test on `error` silences
    // every field after a failure.
    void put(std::uint64_t v, std::size_t n) {
        if (error) {
            return;
        }
        for (std::size_t i = 0; i < n; ++i) {
            bytes.push_back(static_cast<std::byte>(v >> (8 * i)));
        }
    }
    void fail(InvalidMessage e) {
        if (!error) {
            error = e;
        }
    }
};

// Reads fields from a span. The first failure sticks: every later read gives
// zero and moves nothing, so the walk over a message's fields just runs out.
class Reader {
public:
    // Keeps only a view, so the bytes must outlive the reader.
    explicit Reader(std::span<const std::byte> bytes) : bytes_(bytes) {}

    std::optional<DecodeError> error;
    // Cannot wrap below zero, since `take` moves `at_` only after finding enough bytes left.
    std::size_t left() const { return bytes_.size() - at_; }

    void u8(std::uint8_t& v) { v = static_cast<std::uint8_t>(take(1)); }
    void u16(std::uint16_t& v) { v = static_cast<std::uint16_t>(take(2)); }
    void u32(std::uint32_t& v) { v = static_cast<std::uint32_t>(take(4)); }
    void u64(std::uint64_t& v) { v = take(8); }
    void f32(float& v) { v = std::bit_cast<float>(static_cast<std::uint32_t>(take(4))); }
    void nanos(std::chrono::nanoseconds& v) {
        v = std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(take(8)));
    }
    void player(PlayerId& v) { v = PlayerId(static_cast<std::uint16_t>(take(2))); }
    void vec2(glm::vec2& v) {
        f32(v.x);
        f32(v.y);
    }
    void optional_player(std::optional<PlayerId>& v) {
        // A flag of 0 leaves `v` untouched, so the caller must pass an empty optional. Any flag
        // but 0 and 1 is refused, which leaves one encoding for each value.
        const auto flag = static_cast<std::uint8_t>(take(1));
        if (flag == 1) {
            v.emplace();
            player(*v);
        } else if (flag != 0) {
            fail(BadTag{flag});
        }
    }

    // The count is checked against the limits and against the bytes left (each
    // element takes at least the bytes of a default one) before any room is made.
    template <std::unsigned_integral Count, class List, class Fields>
    void list(List& list, std::size_t min, std::size_t max, Fields&& fields) {
        // A failed read also yields 0, which some lists allow as a count, so `error` has to tell
        // the two cases apart.
        const std::size_t count = take(sizeof(Count));
        if (error) {
            return;
        }
        if (count < min || count > max) {
            fail(CountOutOfRange{count, min, max});
            return;
        }
        // Writes a default element through the same `fields` to learn its least size. A
        // TrackSegment takes 20 bytes, so with 1999 bytes left the quotient is 99 and a count of
        // 100 fails as Truncated before the resize. An element type that wrote no bytes would make
        // this a division by zero.
        const typename List::value_type element{};
        Writer smallest;
        fields(smallest, element);
        if (count > left() / smallest.bytes.size()) {
            fail(Truncated{});
            return;
        }
        list.resize(count);
        for (auto& element : list) {
            fields(*this, element);
        }
    }

    template <class Variant, class Fields>
    void variant(Variant& v, Fields&& fields) {
        const auto tag = static_cast<std::uint8_t>(take(1));
        if (error) {
            return;
        }
        // Has to come before `emplace_index`, which does nothing for an index out of range and
        // would leave the former alternative to be filled.
        if (tag >= std::variant_size_v<Variant>) {
            fail(BadTag{tag});
            return;
        }
        emplace_index(v, tag, std::make_index_sequence<std::variant_size_v<Variant>>{});
        std::visit([&](auto& alternative) { fields(*this, alternative); }, v);
    }

private:
    std::uint64_t take(std::size_t n) {
        if (error) {
            return 0;
        }
        // A field that does not fit whole is not read in part: `at_` stays where it was.
        if (left() < n) {
            fail(Truncated{});
            return 0;
        }
        // Undoes Writer::put: 02 01 becomes 0x02 | 0x01 << 8, which is 0x0102. Each byte is
        // widened before the shift, because shifting a std::byte by 8 or more would lose its bits.
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i) {
            v |= static_cast<std::uint64_t>(bytes_[at_ + i]) << (8 * i);
        }
        at_ += n;
        return v;
    }
    void fail(DecodeError e) {
        if (!error) {
            error = e;
        }
    }

    std::span<const std::byte> bytes_;
    std::size_t at_ = 0;
};

// The fields of each type, in wire order, for a Writer (const values) or a
// Reader (values to fill) alike: one list, so the two directions cannot drift apart.

template <class Io, Is<PlayerId> M>
void fields(Io& io, M& m) {
    // Overloads for plain values such as this one let the element callbacks of `list` call
    // `fields` whatever the list holds.
    io.player(m);
}
template <class Io, Is<TrackSegment> M>
void fields(Io& io, M& m) {
    io.vec2(m.start);
    io.vec2(m.dir);
    io.f32(m.width);
}
template <class Io, Is<PresetMap> M>
void fields(Io& io, M& m) {
    io.u8(m.id);
}
template <class Io, Is<RaceTrack> M>
void fields(Io& io, M& m) {
    // The minimum of 1 is what refuses an empty track; the segment loop in the Checker would let
    // it pass.
    io.template list<std::uint16_t>(m.segments, 1, max_track_segments, [](auto& io, auto& s) { fields(io, s); });
}
template <class Io, Is<TrackChoice> M>
void fields(Io& io, M& m) {
    io.variant(m, [](auto& io, auto& track) { fields(io, track); });
}
// A count byte and then two bytes per id, so three ids take 7 bytes. The limits come from the
// caller because they differ between messages.
template <class Io, class List>
void player_list(Io& io, List& players, std::size_t min, std::size_t max) {
    io.template list<std::uint8_t>(players, min, max, [](auto& io, auto& id) { fields(io, id); });
}

template <class Io, Is<Hello> M>
void fields(Io& io, M& m) {
    // The version is the header's.
    io.u8(m.player_count);
}
template <class Io, Is<VersionMismatch> M>
void fields(Io& io, M& m) {
    io.u16(m.host_version);
    io.u16(m.joiner_version);
}
template <class Io, Is<RaceFull> M>
void fields(Io& io, M& m) {
    io.u8(m.free_places);
}
template <class Io, Is<Refused> M>
void fields(Io& io, M& m) {
    io.variant(m.reason, [](auto& io, auto& reason) { fields(io, reason); });
}
template <class Io, Is<Welcome> M>
void fields(Io& io, M& m) {
    io.u32(m.race);
    player_list(io, m.players, 1, max_players_per_machine);
    fields(io, m.track);
}
template <class Io, class M>
    requires Is<M, PlayerJoined> || Is<M, PlayerLeft>
void fields(Io& io, M& m) {
    io.player(m.player);
}
template <class Io, Is<PlayersRequested> M>
void fields(Io& io, M& m) {
    io.u8(m.count);
}
template <class Io, Is<PlayersGranted> M>
void fields(Io& io, M& m) {
    // An empty list is valid here, while Welcome and PlayersReleased need at least one id.
    player_list(io, m.players, 0, max_players_per_machine);
}
template <class Io, Is<PlayersReleased> M>
void fields(Io& io, M& m) {
    player_list(io, m.players, 1, max_players_per_machine);
}
template <class Io, Is<PlayerInputs> M>
void fields(Io& io, M& m) {
    io.player(m.player);
    // No count travels with these values, so both sides must already agree on how many `input`
    // holds. Changing that number changes the layout.
    for (auto& value : m.input) {
        io.f32(value);
    }
}
template <class Io, Is<Inputs> M>
void fields(Io& io, M& m) {
    io.u32(m.sequence);
    io.template list<std::uint8_t>(m.players, 1, max_players_per_machine, [](auto& io, auto& p) { fields(io, p); });
}
template <class Io, Is<std::chrono::nanoseconds> M>
void fields(Io& io, M& m) {
    io.nanos(m);
}
template <class Io, Is<PlayerState> M>
void fields(Io& io, M& m) {
    // A player takes 51 bytes with no finished lap times, and each time listed adds 8.
    io.player(m.player);
    io.vec2(m.pos);
    io.vec2(m.vel);
    io.f32(m.angle);
    io.f32(m.height);
    io.f32(m.fall_time);
    io.u32(m.segment);
    io.u32(m.laps);
    // Only a window of the lap times travels: finished[i] is the time of entry first_finished + i,
    // and `running` belongs to the entry after the last of them.
    io.u32(m.lap_times.first_finished);
    io.template list<std::uint8_t>(m.lap_times.finished, 0, max_lap_times_in_state,
                                   [](auto& io, auto& d) { fields(io, d); });
    io.nanos(m.lap_times.running);
}
template <class Io, Is<RaceState> M>
void fields(Io& io, M& m) {
    io.u32(m.race);
    io.u32(m.sequence);
    io.u32(m.input_sequence);
    io.u64(m.race_micros);
    io.template list<std::uint8_t>(m.players, 0, max_players_per_race, [](auto& io, auto& p) { fields(io, p); });
    io.optional_player(m.game_over.winner);
}
template <class Io, Is<NewRace> M>
void fields(Io& io, M& m) {
    io.u32(m.race);
    // Bounded by the race and not by one machine as in Welcome, and allowed to be empty.
    player_list(io, m.players, 0, max_players_per_race);
    fields(io, m.track);
}

// The value checks, after the structure is known to be sound. The first
// failure sticks.
class Checker {
public:
    std::optional<InvalidMessage> error;

    void fail(InvalidMessage e) {
        if (!error) {
            error = e;
        }
    }
    void player(PlayerId id) {
        if (id.idx() >= max_players_per_race) {
            fail(PlayerIdOutOfRange{id.number()});
        }
    }
    // Each id valid and there once.
    template <class List, class Id>
    void players(const List& list, Id id_of) {
        std::bitset<max_players_per_race> seen;
        for (const auto& element : list) {
            const PlayerId id = id_of(element);
            player(id);
            // An id out of range must not reach the bitset, whose `test` throws std::out_of_range
            // for a position past its size.
            if (error) {
                return;
            }
            if (seen.test(id.idx())) {
                fail(RepeatedPlayer{id.number()});
                return;
            }
            seen.set(id.idx());
        }
    }
    void players(const std::vector<PlayerId>& list) {
        players(list, [](PlayerId id) { return id; });
    }
    void within(float v, float min, float max) {
        // NaN compares false with both bounds, so the range test alone would let it through.
        if (!std::isfinite(v)) {
            fail(NonFiniteFloat{});
        } else if (v < min || v > max) {
            fail(ValueOutOfRange{});
        }
    }
    void coordinate(float v) { within(v, -max_coordinate, max_coordinate); }
    void coordinate(glm::vec2 v) {
        coordinate(v.x);
        coordinate(v.y);
    }
    void duration(std::chrono::nanoseconds d) {
        // Zero and `max_lap_duration` itself both pass.
        if (d.count() < 0 || d > max_lap_duration) {
            fail(ValueOutOfRange{});
        }
    }
    void count(std::size_t n, std::size_t min, std::size_t max) {
        if (n < min || n > max) {
            fail(CountOutOfRange{n, min, max});
        }
    }

    void operator()(const TrackChoice& track) {
        if (const auto* preset = std::get_if<PresetMap>(&track)) {
            if (preset->id >= preset_count) {
                fail(UnknownMap{preset->id});
            }
            return;
        }
        const auto& segments = std::get<RaceTrack>(track).segments;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const TrackSegment& s = segments[i];
            coordinate(s.start);
            coordinate(s.dir);
            coordinate(s.width);
            // The length test below relies on components that have passed `coordinate`, so a
            // failure has to stop the loop here. It compares squares, which spares the root.
            if (error) {
                return;
            }
            // Bounded components: the square cannot overflow.
            if (!(s.dir.x * s.dir.x + s.dir.y * s.dir.y >= min_segment_length * min_segment_length)) {
                fail(DegenerateSegment{i});
                return;
            }
        }
    }

    // This count is a plain field with no list behind it, so the limits in Reader::list and
    // Writer::list do not cover it. The same holds for PlayersRequested.
    void operator()(const Hello& m) { count(m.player_count, 1, max_players_per_machine); }
    void operator()(const Refused& m) {
        // `free_places` may run from 0 to max_players_per_race - 1. Other reasons pass without a
        // value check.
        if (const auto* full = std::get_if<RaceFull>(&m.reason); full && full->free_places >= max_players_per_race) {
            fail(ValueOutOfRange{});
        }
    }
    void operator()(const Welcome& m) {
        // A failure here does not skip the track check that follows, but `fail` keeps the first
        // cause, so the player error is the one reported.
        players(m.players);
        (*this)(m.track);
    }
    void operator()(const PlayerJoined& m) { player(m.player); }
    void operator()(const PlayerLeft& m) { player(m.player); }
    void operator()(const PlayersRequested& m) { count(m.count, 1, max_players_per_machine); }
    void operator()(const PlayersGranted& m) { players(m.players); }
    void operator()(const PlayersReleased& m) { players(m.players); }
    void operator()(const Inputs& m) {
        players(m.players, [](const PlayerInputs& p) { return p.player; });
        for (const PlayerInputs& p : m.players) {
            for (const float value : p.input) {
                // Both ends are valid, so 0.0 and 1.0 pass.
                within(value, 0.0f, 1.0f);
            }
        }
    }
    void operator()(const RaceState& m) {
        players(m.players, [](const PlayerState& p) { return p.player; });
        for (const PlayerState& p : m.players) {
            coordinate(p.pos);
            coordinate(p.vel);
            // The bounds are the whole finite range, so this turns away only NaN and infinities.
            within(p.angle, -std::numeric_limits<float>::max(), std::numeric_limits<float>::max());
            coordinate(p.height);
            within(p.fall_time, 0.0f, max_coordinate);
            // The track is not part of this message, so only the protocol's limit can be applied.
            // An index that passes may still lie beyond the last segment of a shorter track.
            if (p.segment >= max_track_segments) {
                fail(ValueOutOfRange{});
            }
            for (const auto d : p.lap_times.finished) {
                duration(d);
            }
            duration(p.lap_times.running);
            // The lap being driven is entry first_finished + finished.size().
            const std::uint64_t entries =
                std::uint64_t{p.lap_times.first_finished} + p.lap_times.finished.size() + 1;
            // `laps` has to name one of the entries. With first_finished 2 and three finished
            // times there are 2 + 3 + 1 = 6 entries, so laps 0 to 5 pass and 6 fails. The sum is
            // taken in 64 bits, so a first_finished near the 32-bit maximum gives a large number
            // and not a wrapped small one.
            if (p.laps >= entries) {
                fail(LapsWithoutTimes{p.player.number()});
            }
            // The receiver keeps an entry per lap.
            if (entries > max_lap_entries) {
                fail(ValueOutOfRange{});
            }
        }
        if (m.game_over.winner) {
            player(*m.game_over.winner);
        }
    }
    void operator()(const NewRace& m) {
        players(m.players);
        (*this)(m.track);
    }
};

std::expected<void, InvalidMessage> check(const Message& message) {
    Checker checker;
    // The visitor is passed by reference, so its `error` can be read afterwards. A message type
    // without a matching operator() does not compile, which forces a decision on checks for each
    // new type.
    std::visit(checker, message);
    if (checker.error) {
        return std::unexpected(*checker.error);
    }
    return {};
}

DecodeError widen(const InvalidMessage& error) {
    // The two variants are different types, so the held cause is taken out and wrapped again. This
    // compiles only while DecodeError has each cause of InvalidMessage among its alternatives.
    return std::visit([](const auto& cause) -> DecodeError { return cause; }, error);
}

std::string text(std::size_t n) {
    return std::to_string(n);
}

// One visitor serves both error variants, so a cause they share reads the same from either
// `debug_string`. A new cause needs an overload here before the visits compile.
struct Describe {
    std::string operator()(const CountOutOfRange& e) const {
        return "CountOutOfRange { count: " + text(e.count) + ", min: " + text(e.min) + ", max: " + text(e.max) + " }";
    }
    std::string operator()(const PlayerIdOutOfRange& e) const {
        return "PlayerIdOutOfRange { id: " + text(e.id) + " }";
    }
    std::string operator()(const RepeatedPlayer& e) const { return "RepeatedPlayer { id: " + text(e.id) + " }"; }
    std::string operator()(const NonFiniteFloat&) const { return "NonFiniteFloat"; }
    std::string operator()(const ValueOutOfRange&) const { return "ValueOutOfRange"; }
    std::string operator()(const UnknownMap& e) const { return "UnknownMap { id: " + text(e.id) + " }"; }
    std::string operator()(const DegenerateSegment& e) const {
        return "DegenerateSegment { index: " + text(e.index) + " }";
    }
    std::string operator()(const LapsWithoutTimes& e) const {
        return "LapsWithoutTimes { player: " + text(e.player) + " }";
    }
    std::string operator()(const Truncated&) const { return "Truncated"; }
    std::string operator()(const Oversized& e) const { return "Oversized { size: " + text(e.size) + " }"; }
    std::string operator()(const NotKartovo&) const { return "NotKartovo"; }
    std::string operator()(const WrongProtocolVersion& e) const {
        // The error carries only the received version; ours is the constant of this build.
        return "WrongProtocolVersion { received: " + text(e.received) + ", ours: " + text(protocol_version) + " }";
    }
    std::string operator()(const UnknownType& e) const { return "UnknownType { type: " + text(e.type) + " }"; }
    std::string operator()(const BadTag& e) const { return "BadTag { tag: " + text(e.tag) + " }"; }
    std::string operator()(const TrailingBytes& e) const {
        return "TrailingBytes { count: " + text(e.count) + " }";
    }
};

void write(Writer& writer, const Message& message) {
    // A frozen message goes out with the version it carries, so one decoded at another version
    // gets that same version in its header when encoded again.
    const std::uint16_t version = std::visit(
        [](const auto& m) {
            if constexpr (Frozen<std::remove_cvref_t<decltype(m)>>) {
                return m.protocol_version;
            } else {
                return protocol_version;
            }
        },
        message);
    // The header goes first and in this order, since `decode` reads it by fixed position. A
    // version of 0x0102 with tag 3 gives 4B 56 02 01 03.
    writer.bytes.push_back(magic_0);
    writer.bytes.push_back(magic_1);
    writer.u16(version);
    writer.u8(static_cast<std::uint8_t>(type_of(message)));
    std::visit([&](const auto& m) { fields(writer, m); }, message);
}

}  // namespace

Channel channel_of(const Message& message) {
    // The channel belongs to the type and not to the value, so the visit only finds out which
    // alternative is held.
    return std::visit([](const auto& m) { return std::remove_cvref_t<decltype(m)>::channel; }, message);
}

MessageType type_of(const Message& message) {
    return std::visit([](const auto& m) { return std::remove_cvref_t<decltype(m)>::type; }, message);
}

std::string debug_string(const InvalidMessage& error) {
    return std::visit(Describe{}, error);
}

std::string debug_string(const DecodeError& error) {
    return std::visit(Describe{}, error);
}

std::vector<std::byte> encode_unchecked(const Message& message) {
    Writer writer;
    // A count outside its limits is the only thing that sets a Writer's error, so with this off
    // there is nothing to report. The bytes may be ones that `decode` refuses, and lists are still
    // cut to what their count field can hold.
    writer.check_counts = false;
    write(writer, message);
    return std::move(writer.bytes);
}

std::expected<std::vector<std::byte>, InvalidMessage> encode(const Message& message) {
    Writer writer;
    write(writer, message);
    // The sizes of lists are judged by the writer alone, while `check` looks at the values inside
    // them, so both results are needed. A message that fails both reports the count.
    if (writer.error) {
        return std::unexpected(*writer.error);
    }
    if (auto checked = check(message); !checked) {
        return std::unexpected(checked.error());
    }
    if (writer.bytes.size() > max_message_size) {
        // The limits above are chosen so that no message within them is larger.
        stop("A message within the protocol's limits is larger than max_message_size");
    }
    return std::move(writer.bytes);
}

std::expected<Message, DecodeError> decode(std::span<const std::byte> bytes) {
    if (bytes.size() > max_message_size) {
        return std::unexpected(Oversized{bytes.size()});
    }
    // The header bytes are indexed directly below, so this test has to come first.
    if (bytes.size() < header_size) {
        return std::unexpected(Truncated{});
    }
    if (bytes[0] != magic_0 || bytes[1] != magic_1) {
        return std::unexpected(NotKartovo{});
    }
    // Low byte first, as Writer::u16 puts it. The version is needed before a Reader is made,
    // because it decides whether the rest may be read at all.
    const auto version = static_cast<std::uint16_t>(std::to_integer<unsigned>(bytes[2]) |
                                                    (std::to_integer<unsigned>(bytes[3]) << 8));
    const auto tag = std::to_integer<std::uint8_t>(bytes[4]);
    // Checked before the type: a newer version may have types we do not know.
    if (version != protocol_version && !(tag < is_frozen.size() && is_frozen[tag])) {
        return std::unexpected(WrongProtocolVersion{version});
    }
    // With a foreign version only a frozen tag gets this far, so an unknown tag reported here came
    // with our own version.
    if (tag >= std::variant_size_v<Message>) {
        return std::unexpected(UnknownType{tag});
    }

    Message message;
    // Selects the layout: the visit below picks the `fields` overload by the alternative made
    // here, and the Reader fills its default values.
    emplace_index(message, tag, std::make_index_sequence<std::variant_size_v<Message>>{});
    Reader reader(bytes.subspan(header_size));
    std::visit([&](auto& m) { fields(reader, m); }, message);
    if (reader.error) {
        return std::unexpected(*reader.error);
    }
    // Every byte has to be accounted for, so a message with anything after its last field is
    // refused even when the fields themselves read well.
    if (reader.left() != 0) {
        return std::unexpected(TrailingBytes{reader.left()});
    }
    std::visit(
        [&](auto& m) {
            // No `fields` overload reads `protocol_version`, so without this step a frozen message
            // would keep its default instead of the header's version.
            if constexpr (Frozen<std::remove_cvref_t<decltype(m)>>) {
                m.protocol_version = version;
            }
        },
        message);
    // Last, because the values mean something only once all fields have been read. Its causes are
    // the ones `encode` reports, widened to DecodeError.
    if (auto checked = check(message); !checked) {
        return std::unexpected(widen(checked.error()));
    }
    return message;
}

}  // namespace kartovo::net
