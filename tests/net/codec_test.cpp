/*
 * Checks that encode and decode undo each other for valid messages and refuse the same broken
 * ones. Samples go through encode, decode and encode again. Messages that break a limit go to
 * encode, which must refuse them, and then through encode_unchecked to decode, which must name the
 * same cause. Hand-written byte lists pin down the layout, the order of the header checks and the
 * treatment of counts and tags, and a seeded random run tries buffers beyond those lists. The
 * tests share no changing state and can run in any order.
 */
#include "src/net/codec.hpp"

#include "src/logic/preset_worlds.hpp"
#include "tests/assets/allocation_count.hpp"
#include "tests/net/message_samples.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace kartovo::net {
namespace {

using std::chrono::nanoseconds;
using Bytes = std::vector<std::byte>;
using test_support::Sample;
using test_support::player_state;
using test_support::samples;
using test_support::small_track;

// NaN compares unequal to itself, so a message holding one could not be checked with ==. The tests
// that use it compare the error instead.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

// Takes ints so that characters, hex numbers and protocol_version can stand in one list without
// casts. The cast keeps the low eight bits: a value above 255 would lose its upper part silently,
// so wider fields are written out byte by byte, low byte first.
Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (const int v : values) {
        out.push_back(static_cast<std::byte>(v));
    }
    return out;
}

// Holds nothing itself: each TEST_P below runs once for each entry of samples(), so a message
// added there gets all of these checks.
class RoundTrip : public testing::TestWithParam<Sample> {};

TEST_P(RoundTrip, DecodesToTheSameMessageAndBackToTheSameBytes) {
    const Message& message = GetParam().message;
    const auto encoded = encode(message);
    ASSERT_TRUE(encoded) << debug_string(encoded.error());
    EXPECT_LE(encoded->size(), max_message_size);
    const auto decoded = decode(*encoded);
    ASSERT_TRUE(decoded) << debug_string(decoded.error());
    EXPECT_EQ(*decoded, message);
    // Comparing bytes as well catches what == on values can hide: 0.0f == -0.0f is true, yet the
    // two differ in the sign bit on the wire.
    EXPECT_EQ(encode(*decoded).value(), *encoded);
}

// A cut-off message is never taken for a shorter one, whatever the cut.
TEST_P(RoundTrip, EveryPrefixIsTruncated) {
    const Bytes encoded = encode(GetParam().message).value();
    // Stops one short of the full size, which would decode. A cut inside the header must give
    // Truncated too: a lone 'K' is too short, not NotKartovo.
    for (std::size_t size = 0; size < encoded.size(); ++size) {
        const auto decoded = decode(std::span(encoded).first(size));
        ASSERT_FALSE(decoded) << "prefix of " << size << " bytes";
        EXPECT_EQ(decoded.error(), DecodeError(Truncated{})) << size << ": " << debug_string(decoded.error());
    }
}

TEST_P(RoundTrip, ABytePastTheEndIsRejected) {
    Bytes encoded = encode(GetParam().message).value();
    encoded.push_back(std::byte{0});
    // The 1 is the number of bytes left over after the message, not their value, which is 0 here.
    // The sample must be shorter than max_message_size, or the added byte would make it Oversized
    // instead.
    EXPECT_EQ(decode(encoded).error(), DecodeError(TrailingBytes{1}));
}

// Every single-byte change gives an error or a message that is the changed
// bytes exactly: decoding reads no byte twice and drops none.
TEST_P(RoundTrip, FlippedBytesDecodeCleanlyOrFail) {
    const Bytes encoded = encode(GetParam().message).value();
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        // The masks flip the lowest bit, a middle bit, the top bit and all eight. On the last byte
        // of a little-endian float, 0x80 changes the sign alone; on a count, 0x01 makes it one
        // larger or smaller.
        for (const int mask : {0x01, 0x10, 0x80, 0xff}) {
            Bytes changed = encoded;
            changed[i] ^= static_cast<std::byte>(mask);
            const auto decoded = decode(changed);
            // Either outcome is fine: a flipped bit in a sequence number still gives a valid
            // message, one in a tag may not. Only a message that decodes has more to prove.
            if (decoded) {
                const auto again = encode(*decoded);
                ASSERT_TRUE(again) << "byte " << i << ": " << debug_string(again.error());
                // Compared with the changed bytes, not the original ones: a decoder that ignored a
                // byte or put a value right would give back something else here.
                EXPECT_EQ(*again, changed) << "byte " << i << " ^ " << mask;
            }
        }
    }
}

// GoogleTest needs these names to be unique and made of letters, digits and underscores, so the
// name of each sample has to keep to that.
INSTANTIATE_TEST_SUITE_P(Messages, RoundTrip, testing::ValuesIn(samples()),
                         [](const auto& info) { return info.param.name; });

// The hello and the refusal are what machines of different versions read of
// each other; their bytes must stay as they are.
TEST(Layout, HandshakeBytesAreFixed) {
    // Version 0x0201 goes out low byte first, as 0x01, 0x02. Then come the type byte 0 for a hello
    // and the player count.
    EXPECT_EQ(encode(Hello{.protocol_version = 0x0201, .player_count = 5}).value(),
              bytes({'K', 'V', 0x01, 0x02, 0, 5}));
    // After type 1 comes a byte for the kind of reason: 0 for a version mismatch, followed by the
    // host's and then the joiner's version, and 1 for a full race, followed by the free places.
    EXPECT_EQ(encode(Refused{.protocol_version = protocol_version,
                             .reason = VersionMismatch{.host_version = 0x0102, .joiner_version = 0x0304}}).value(),
              bytes({'K', 'V', protocol_version, 0, 1, 0, 0x02, 0x01, 0x04, 0x03}));
    EXPECT_EQ(encode(Refused{.protocol_version = protocol_version, .reason = RaceFull{.free_places = 3}}).value(),
              bytes({'K', 'V', protocol_version, 0, 1, 1, 3}));
}

TEST(Layout, FieldsAreLittleEndianInDeclarationOrder) {
    // Each byte of the sequence and the id differs from its neighbours, so a swapped order shows.
    // 1.0f is 0x3f800000 and is written 0, 0, 0x80, 0x3f; -0.0f is zero but for its last byte,
    // 0x80, which shows that the sign of a zero survives.
    const Inputs inputs{.sequence = 0x04030201, .players = {{PlayerId(0x0102), {1.0f, 0.0f, -0.0f, 0.5f}}}};
    EXPECT_EQ(encode_unchecked(inputs),
              bytes({'K', 'V', protocol_version, 0, 8, 0x01, 0x02, 0x03, 0x04, 1, 0x02, 0x01, 0, 0, 0x80, 0x3f, 0, 0,
                     0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0x3f}));
}

TEST(Channels, StateAndInputsAreUnreliableEverythingElseReliable) {
    for (const Sample& sample : samples()) {
        // Inputs and RaceState are the exceptions, where a newer message replaces an older one. A
        // new message type in samples() is expected to be reliable unless it is added here.
        const bool newest_only =
            std::holds_alternative<Inputs>(sample.message) || std::holds_alternative<RaceState>(sample.message);
        EXPECT_EQ(channel_of(sample.message), newest_only ? Channel::unreliable_sequenced : Channel::reliable)
            << sample.name;
    }
}

TEST(Header, IsCheckedBeforeTheBody) {
    // The index depends on the order of samples(). The assertion below checks for type 8, Inputs,
    // so that a reordered list stops the test here rather than giving puzzling failures further
    // down.
    Bytes inputs = encode(samples()[13].message).value();
    ASSERT_EQ(inputs[4], std::byte{8});
    struct Case {
        std::string name;
        Bytes bytes;
        DecodeError expected;
    };
    // Copies the valid message and replaces one byte, so that each case differs from a good
    // message in one place and the expected error can have no other cause.
    auto with = [&](std::size_t at, int value) {
        Bytes changed = inputs;
        changed[at] = static_cast<std::byte>(value);
        return changed;
    };
    // The cases fix the order of the checks: magic, version, type, body. Version 9 with type 200
    // must report the version, since another version may know that type. Version 9 with type 0
    // passes on to the body and is Truncated, because a hello is read whatever its version. Types
    // 0 to 10 are known, so 11 is the first unknown one.
    const std::vector<Case> cases{
        {"Empty", {}, Truncated{}},
        {"OnlyTheHeader", bytes({'K', 'V', protocol_version, 0}), Truncated{}},
        {"OtherMagic", with(0, 'k'), NotKartovo{}},
        {"OtherMagicSecondByte", with(1, 'W'), NotKartovo{}},
        {"NewerVersion", with(2, protocol_version + 1), WrongProtocolVersion{protocol_version + 1}},
        {"VersionHighByte", with(3, 1), WrongProtocolVersion{protocol_version + 256}},
        {"FirstUnknownType", with(4, 11), UnknownType{11}},
        {"LastUnknownType", with(4, 255), UnknownType{255}},
        {"UnknownTypeOfAnotherVersion", bytes({'K', 'V', 9, 0, 200}), WrongProtocolVersion{9}},
        {"HelloWithoutCount", bytes({'K', 'V', 9, 0, 0}), Truncated{}},
    };
    for (const Case& c : cases) {
        const auto decoded = decode(c.bytes);
        ASSERT_FALSE(decoded) << c.name;
        EXPECT_EQ(decoded.error(), c.expected) << c.name << ": " << debug_string(decoded.error());
    }
}

TEST(Header, AHelloOrRefusalOfAnyVersionIsRead) {
    // 0x34, 0x12 reads as version 0x1234. A machine must be able to read the hello or refusal of a
    // version it does not speak, or it could not tell its player why joining failed.
    const auto hello = decode(bytes({'K', 'V', 0x34, 0x12, 0, 2}));
    ASSERT_TRUE(hello) << debug_string(hello.error());
    EXPECT_EQ(*hello, Message(Hello{.protocol_version = 0x1234, .player_count = 2}));

    const auto refused = decode(bytes({'K', 'V', 0x34, 0x12, 1, 0, 0x34, 0x12, protocol_version, 0}));
    ASSERT_TRUE(refused) << debug_string(refused.error());
    EXPECT_EQ(*refused, Message(Refused{.protocol_version = 0x1234,
                                        .reason = VersionMismatch{.host_version = 0x1234,
                                                                  .joiner_version = protocol_version}}));
}

TEST(Size, MoreThanTheLargestMessageIsNotRead) {
    // Zeros also lack the magic bytes, so getting Oversized rather than NotKartovo shows that the
    // size is checked before any content.
    Bytes huge(max_message_size + 1, std::byte{0});
    EXPECT_EQ(decode(huge).error(), DecodeError(Oversized{max_message_size + 1}));
    // At the limit the header is read as usual.
    huge.pop_back();
    EXPECT_EQ(decode(huge).error(), DecodeError(NotKartovo{}));
}

// The limits leave room for the largest of each list at once.
TEST(Size, TheLargestMessagesFit) {
    RaceTrack track;
    for (std::size_t i = 0; i < max_track_segments; ++i) {
        // Corners at the limit itself, with both signs, show that max_coordinate is still allowed;
        // broken_messages() holds the values beyond it.
        track.segments.push_back({{max_coordinate, -max_coordinate}, {1.0f, 2.0f}, 3.0f});
    }
    RaceState state;
    for (std::uint16_t id = 0; id < max_players_per_race; ++id) {
        PlayerState p = player_state(id);
        // Fills the list to exactly the allowed number of times; one more is the TooManyLapTimes
        // case below.
        p.lap_times.finished.assign(max_lap_times_in_state, nanoseconds(1));
        state.players.push_back(p);
    }
    NewRace race{.race = 1, .players = {}, .track = track};
    // Stops below the limit, so the ids run from 0 to max_players_per_race - 1: the full count, no
    // id twice and none out of range.
    for (std::uint16_t id = 0; id < max_players_per_race; ++id) {
        race.players.push_back(PlayerId(id));
    }
    Welcome welcome{.race = 1, .players = {}, .track = track};
    for (std::uint16_t id = 0; id < max_players_per_machine; ++id) {
        welcome.players.push_back(PlayerId(id));
    }
    for (const Message& message : {Message(state), Message(race), Message(welcome)}) {
        const auto encoded = encode(message);
        ASSERT_TRUE(encoded) << debug_string(encoded.error());
        EXPECT_LE(encoded->size(), max_message_size);
        EXPECT_EQ(decode(*encoded).value(), message);
    }
}

// A message that breaks a limit, and what both directions say about it.
struct Broken {
    std::string name;
    Message message;
    // One value serves both directions. Limits turns the error of encode into a DecodeError to
    // compare it with this.
    DecodeError expected;
};

// Each entry is meant to break one rule, so that its cause is clear. Where a message breaks a
// second rule as well, the expected error also fixes which check comes first.
std::vector<Broken> broken_messages() {
    auto inputs = [](std::vector<PlayerInputs> players) { return Inputs{.sequence = 1, .players = players}; };
    // Applies the change to the second of two players and leaves the first valid. Setting the id
    // to 0 is thus enough to repeat a player, and a check that looked at the first entry alone
    // would miss these cases.
    auto state = [](auto change) {
        RaceState s{.race = 1, .sequence = 1, .input_sequence = 0, .race_micros = 0,
                    .players = {player_state(0), player_state(1)}, .game_over = {}};
        change(s.players[1]);
        return s;
    };
    // Puts the segment behind the two of small_track(), which is why the degenerate cases expect
    // index 2.
    auto track = [](TrackSegment segment) {
        RaceTrack t = small_track();
        t.segments.push_back(segment);
        return NewRace{.race = 1, .players = {PlayerId(0)}, .track = t};
    };
    std::vector<PlayerInputs> too_many_inputs;
    std::vector<PlayerId> too_many_players;
    // With <= the loop makes one entry more than a race may have, and the inner test one more than
    // a machine may have. The last id in too_many_players is also out of range, so its case needs
    // the count to be checked before the ids.
    for (std::uint16_t id = 0; id <= max_players_per_race; ++id) {
        too_many_players.push_back(PlayerId(id));
        if (id <= max_players_per_machine) {
            too_many_inputs.push_back({PlayerId(id), {}});
        }
    }
    RaceState crowded;
    for (std::uint16_t id = 0; id <= max_players_per_race; ++id) {
        // The remainder turns the last id back into 0, which keeps all ids in range but repeats
        // one. The expected CountOutOfRange shows that the count is checked before repeats.
        crowded.players.push_back(player_state(id % max_players_per_race));
    }
    RaceTrack long_track;
    long_track.segments.assign(max_track_segments + 1, small_track().segments[0]);

    // Ids start at 0, so the maximum number of players is itself the first id out of range.
    const PlayerId outside(max_players_per_race);
    const std::size_t machine = max_players_per_machine;
    const std::size_t race = max_players_per_race;
    return {
        {"HelloWithoutPlayers", Hello{.protocol_version = protocol_version, .player_count = 0},
         CountOutOfRange{0, 1, machine}},
        {"HelloWithTooManyPlayers", Hello{.protocol_version = 3, .player_count = machine + 1},
         CountOutOfRange{machine + 1, 1, machine}},
        {"RequestOfNoPlayers", PlayersRequested{.count = 0}, CountOutOfRange{0, 1, machine}},
        {"FullWithMorePlacesThanARace",
         Refused{.protocol_version = protocol_version, .reason = RaceFull{.free_places = race}}, ValueOutOfRange{}},
        {"JoinedIdOutOfRange", PlayerJoined{outside}, PlayerIdOutOfRange{outside.number()}},
        {"LeftIdAtTheTop", PlayerLeft{PlayerId(0xffff)}, PlayerIdOutOfRange{0xffff}},
        {"WelcomeWithoutPlayers", Welcome{.race = 1, .players = {}, .track = PresetMap{0}},
         CountOutOfRange{0, 1, machine}},
        {"WelcomeToAMissingMap", Welcome{.race = 1, .players = {PlayerId(1)}, .track = PresetMap{preset_count}},
         UnknownMap{preset_count}},
        {"GrantedTwice", PlayersGranted{{PlayerId(3), PlayerId(4), PlayerId(3)}}, RepeatedPlayer{3}},
        {"ReleasedNothing", PlayersReleased{}, CountOutOfRange{0, 1, machine}},
        {"InputsOfNoPlayer", inputs({}), CountOutOfRange{0, 1, machine}},
        {"InputsOfTooManyPlayers", inputs(too_many_inputs), CountOutOfRange{machine + 1, 1, machine}},
        {"InputsForAnIdOutOfRange", inputs({{outside, {}}}), PlayerIdOutOfRange{outside.number()}},
        {"InputsTwiceForAPlayer", inputs({{PlayerId(2), {}}, {PlayerId(2), {}}}), RepeatedPlayer{2}},
        {"InputNaN", inputs({{PlayerId(2), {0.0f, nan, 0.0f, 0.0f}}}), NonFiniteFloat{}},
        {"InputInfinite", inputs({{PlayerId(2), {0.0f, 0.0f, 0.0f, infinity}}}), NonFiniteFloat{}},
        {"InputAboveOne", inputs({{PlayerId(2), {1.5f, 0.0f, 0.0f, 0.0f}}}), ValueOutOfRange{}},
        {"InputBelowZero", inputs({{PlayerId(2), {0.0f, 0.0f, -0.25f, 0.0f}}}), ValueOutOfRange{}},
        {"StateOfTooManyPlayers", crowded, CountOutOfRange{race + 1, 0, race}},
        {"StateTwiceForAPlayer", state([](PlayerState& p) { p.player = PlayerId(0); }), RepeatedPlayer{0}},
        {"StateIdOutOfRange", state([&](PlayerState& p) { p.player = outside; }),
         PlayerIdOutOfRange{outside.number()}},
        {"PositionNaN", state([](PlayerState& p) { p.pos.y = nan; }), NonFiniteFloat{}},
        {"PositionFarAway", state([](PlayerState& p) { p.pos.x = -2.0f * max_coordinate; }), ValueOutOfRange{}},
        {"VelocityInfinite", state([](PlayerState& p) { p.vel.x = -infinity; }), NonFiniteFloat{}},
        {"AngleNaN", state([](PlayerState& p) { p.angle = nan; }), NonFiniteFloat{}},
        {"HeightInfinite", state([](PlayerState& p) { p.height = infinity; }), NonFiniteFloat{}},
        {"NegativeFallTime", state([](PlayerState& p) { p.fall_time = -1.0f; }), ValueOutOfRange{}},
        {"SegmentBeyondAnyTrack", state([](PlayerState& p) { p.segment = max_track_segments; }), ValueOutOfRange{}},
        {"MoreLapsThanTimes", state([](PlayerState& p) { p.laps = 3; }), LapsWithoutTimes{1}},
        {"LapsPastTheFinishedOnesCarried",
         state([](PlayerState& p) {
             // The times reach as far as first_finished plus the length of the list, here 40 + 0.
             // A count of 41 laps is one past that, although the list on its own is well formed.
             p.lap_times = {.first_finished = 40, .finished = {}, .running = {}};
             p.laps = 41;
         }),
         LapsWithoutTimes{1}},
        // A receiver keeps an entry per lap: a count of billions must not reach it.
        {"LapsBeyondAnyDrive",
         state([](PlayerState& p) {
             // With laps at 0 the count is not ahead of the times, so LapsWithoutTimes cannot be
             // what refuses the message; the size of first_finished has to be.
             p.lap_times = {.first_finished = 4'000'000'000u, .finished = {}, .running = {}};
             p.laps = 0;
         }),
         ValueOutOfRange{}},
        {"TooManyLapTimes",
         state([](PlayerState& p) { p.lap_times.finished.assign(max_lap_times_in_state + 1, nanoseconds(1)); }),
         CountOutOfRange{max_lap_times_in_state + 1, 0, max_lap_times_in_state}},
        {"NegativeLapTime", state([](PlayerState& p) { p.lap_times.finished[0] = nanoseconds(-1); }),
         ValueOutOfRange{}},
        {"EndlessRunningLap",
         state([](PlayerState& p) { p.lap_times.running = max_lap_duration + nanoseconds(1); }), ValueOutOfRange{}},
        {"WinnerOutOfRange",
         RaceState{.race = 1, .sequence = 1, .input_sequence = 0, .race_micros = 0, .players = {},
                   .game_over = {outside}},
         PlayerIdOutOfRange{outside.number()}},
        {"NewRaceOfTooManyPlayers", NewRace{.race = 1, .players = too_many_players, .track = PresetMap{1}},
         CountOutOfRange{race + 1, 0, race}},
        {"TrackWithoutSegments", NewRace{.race = 1, .players = {}, .track = RaceTrack{}},
         CountOutOfRange{0, 1, max_track_segments}},
        {"TrackTooLong", NewRace{.race = 1, .players = {}, .track = long_track},
         CountOutOfRange{max_track_segments + 1, 1, max_track_segments}},
        {"SegmentOfZeroLength", track({{1.0f, 1.0f}, {0.0f, 0.0f}, 2.0f}), DegenerateSegment{2}},
        {"SegmentTooShort", track({{1.0f, 1.0f}, {0.0f, 0.5f * min_segment_length}, 2.0f}), DegenerateSegment{2}},
        {"SegmentStartNaN", track({{nan, 1.0f}, {1.0f, 0.0f}, 2.0f}), NonFiniteFloat{}},
        {"SegmentWidthInfinite", track({{1.0f, 1.0f}, {1.0f, 0.0f}, -infinity}), NonFiniteFloat{}},
        {"SegmentFarAway", track({{1.0f, 1.0f}, {2.0f * max_coordinate, 0.0f}, 2.0f}), ValueOutOfRange{}},
    };
}

// GoogleTest finds this function by the type of its argument and uses it to print the parameter.
// Without it, a failure would show the raw bytes of the struct.
void PrintTo(const Broken& broken, std::ostream* out) {
    *out << broken.name;
}

class Limits : public testing::TestWithParam<Broken> {};

TEST_P(Limits, EncodeRefusesAndDecodeRejects) {
    const auto encoded = encode(GetParam().message);
    ASSERT_FALSE(encoded) << "encoded a message that breaks a limit";
    // The error of encode is a variant type of its own, InvalidMessage. The visitor turns
    // whichever alternative it holds into a DecodeError, so that one expected value fits both
    // directions.
    EXPECT_EQ(DecodeError(std::visit([](auto e) -> DecodeError { return e; }, encoded.error())), GetParam().expected)
        << debug_string(encoded.error());

    // encode gives no bytes for a broken message, so the unchecked version writes them. decode
    // must find the fault by itself, as a sender need not have used encode.
    const auto decoded = decode(encode_unchecked(GetParam().message));
    ASSERT_FALSE(decoded) << "decoded a message that breaks a limit";
    EXPECT_EQ(decoded.error(), GetParam().expected) << debug_string(decoded.error());
}

INSTANTIATE_TEST_SUITE_P(Messages, Limits, testing::ValuesIn(broken_messages()),
                         [](const auto& info) { return info.param.name; });

// Bytes that are not a valid message, at the places where a reader goes wrong:
// a count larger than the bytes behind it, a variant or yes/no byte without meaning.
TEST(Structure, CountsAndTagsAreCheckedBeforeUse) {
    struct Case {
        std::string name;
        Bytes bytes;
        DecodeError expected;
    };
    const int v = protocol_version;
    // The zeros after type 9 fill race, sequence, input_sequence and race_micros, so the next byte
    // is the player count; one more zero there means no players, and the byte after it is the
    // winner flag. In the track cases the 1 before 0xff, 0xff picks a track with its own segments.
    // That count breaks the limit and also lacks its bytes, and the limit must be reported.
    const std::vector<Case> cases{
        // 32 players announced, none there: nothing is made room for.
        {"StateCountWithoutPlayers",
         bytes({'K', 'V', v, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32}), Truncated{}},
        {"TrackCountBeyondTheLimit", bytes({'K', 'V', v, 0, 10, 1, 0, 0, 0, 0, 1, 0xff, 0xff}),
         CountOutOfRange{0xffff, 1, max_track_segments}},
        {"UnknownTrackKind", bytes({'K', 'V', v, 0, 10, 1, 0, 0, 0, 0, 2}), BadTag{2}},
        {"UnknownRefusal", bytes({'K', 'V', v, 0, 1, 2}), BadTag{2}},
        {"WinnerFlagNeitherYesNorNo",
         bytes({'K', 'V', v, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}), BadTag{2}},
    };
    for (const Case& c : cases) {
        const auto decoded = decode(c.bytes);
        ASSERT_FALSE(decoded) << c.name;
        EXPECT_EQ(decoded.error(), c.expected) << c.name << ": " << debug_string(decoded.error());
    }
}

// A count is believed only as far as the bytes behind it go: a few bytes that
// announce the longest track make no room for it.
TEST(Structure, AnAnnouncedCountAllocatesNothingWithoutItsBytes) {
    const int v = protocol_version;
    // The last two bytes are the count, low byte first: 0x00, 0x04 is 0x0400, or 1024 segments,
    // with none behind it.
    const Bytes announced = bytes({'K', 'V', v, 0, 10, 1, 0, 0, 0, 0, 1, 0x00, 0x04});
    // The announced count has to equal the limit. If the limit were lower, decode would stop at
    // CountOutOfRange and the test would not reach the point where room could be made.
    ASSERT_EQ(max_track_segments, 0x400u);
    // Made after the test's own buffer, so that building that buffer is not counted.
    test_assets::AllocationCount count;
    EXPECT_EQ(decode(announced).error(), DecodeError(Truncated{}));
    // Leaves room for small allocations on the way, but making room for 1024 segments would go
    // over the bound about a hundred times.
    EXPECT_LT(count.bytes(), 10 * sizeof(TrackSegment));
}

// Random buffers, and valid messages mutated at random, from a fixed seed: each
// gives a message or an error. A message comes back as exactly the bytes it was
// read from, and a track that passes the checks triangulates (which stops the
// program on a NaN corner). Under the sanitizers this also shows that no read
// leaves the buffer.
TEST(Fuzz, RandomAndMutatedBytesGiveAMessageOrAnError) {
    // The standard fixes the sequence of this engine for a given seed, so a round number in a
    // failure message leads to the same buffer on the next run, as long as the draws and the
    // samples stay the same.
    std::mt19937_64 random(0x4b56'2121);
    const std::vector<Sample> all = samples();
    std::vector<Bytes> seeds;
    for (const Sample& s : all) {
        seeds.push_back(encode(s.message).value());
    }
    // Gives 0 to n - 1. n must not be 0, which holds for seeds.size() as long as samples() has
    // entries.
    auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    auto any_byte = [&] { return static_cast<std::byte>(random()); };

    std::size_t messages = 0;
    // Holds the index of the error alternative, not its values: UnknownType{11} and
    // UnknownType{200} count as one cause.
    std::set<std::size_t> causes;
    constexpr int rounds = 30'000;
    for (int round = 0; round < rounds; ++round) {
        Bytes buffer;
        // Of the 30,000 rounds a quarter each goes to the first two kinds and half to mutated
        // messages, which get furthest into the decoder.
        switch (round % 4) {
        case 0: {  // noise behind a valid header, so that the body is read
            // Draws types 0 to 11, so one draw in twelve is the first unknown type and the others
            // lead into a body.
            buffer = bytes({'K', 'V', protocol_version, 0, static_cast<int>(below(12))});
            // One buffer in four may have up to 4095 bytes, enough for longer lists; the others
            // stay below 64, where bodies tend to end too soon.
            const std::size_t size = below(4) == 0 ? below(4096) : below(64);
            for (std::size_t i = 0; i < size; ++i) {
                buffer.push_back(any_byte());
            }
            break;
        }
        case 1: {  // plain noise
            buffer.resize(below(64));
            std::generate(buffer.begin(), buffer.end(), any_byte);
            break;
        }
        default: {  // a few changes to a valid message
            // Copies the seed, since mutate changes the buffer in place and later rounds need the
            // valid message.
            buffer = seeds[below(seeds.size())];
            test_support::mutate(buffer, random);
        }
        }
        const auto decoded = decode(buffer);
        if (!decoded) {
            // Any error is a fine answer here; it is kept only to show at the end how many
            // different checks were reached.
            causes.insert(decoded.error().index());
            continue;
        }
        ++messages;
        const auto again = encode(*decoded);
        ASSERT_TRUE(again) << "round " << round << ": " << debug_string(again.error());
        ASSERT_EQ(*again, buffer) << "round " << round;
        // Points into decoded and is used only within this round, while decoded is alive. It stays
        // null for messages that carry no track.
        const TrackChoice* track = nullptr;
        if (const auto* welcome = std::get_if<Welcome>(&*decoded)) {
            track = &welcome->track;
        } else if (const auto* race = std::get_if<NewRace>(&*decoded)) {
            track = &race->track;
        }
        // A track choice can also be a PresetMap, which only names a map and has no segments from
        // the buffer to test.
        if (track && std::holds_alternative<RaceTrack>(*track)) {
            // The result is not needed: the check is that the call returns at all for a track that
            // decode let through.
            std::get<RaceTrack>(*track).triangulate();
        }
    }
    // The run reached past the header into the bodies and their checks.
    EXPECT_GT(messages, rounds / 100u);
    // Likewise for the errors: at least eight different causes must have come up, more than the
    // header checks alone can give.
    EXPECT_GE(causes.size(), 8u);
}

TEST(DebugString, NamesTheCauseAndItsValues) {
    EXPECT_EQ(debug_string(DecodeError(CountOutOfRange{17, 1, 16})), "CountOutOfRange { count: 17, min: 1, max: 16 }");
    // Our own version comes from the constant, so raising protocol_version does not break this
    // test.
    EXPECT_EQ(debug_string(DecodeError(WrongProtocolVersion{2})),
              "WrongProtocolVersion { received: 2, ours: " + std::to_string(protocol_version) + " }");
    // A cause without values prints as its bare name, with no braces. This goes in as an
    // InvalidMessage, the error type of encode, which debug_string must take as well.
    EXPECT_EQ(debug_string(InvalidMessage(NonFiniteFloat{})), "NonFiniteFloat");
}

}  // namespace
}  // namespace kartovo::net
