/*
 * Builds a fixed list of named messages and makes random edits to byte buffers. The list is put
 * together from literal values and two shared building blocks, a player's state and a small track,
 * and each name labels its message in test output. The edits work on plain bytes and know nothing
 * of the message in them; they draw on nothing but the generator passed in, so the same seed and
 * starting bytes give the same result again.
 */
#pragma once

// Messages of every type, as the codec's tests and the host's fuzz run start
// from, and the random changes the fuzz runs make to their bytes.

#include "src/logic/preset_worlds.hpp"
#include "src/net/messages.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace kartovo::net::test_support {

// The numbers differ from field to field, so two fields swapped on the way would show. The floats
// are multiples of a quarter and exact in binary, and the finished lap times are not whole
// microseconds, so a loss of precision would show too.
inline PlayerState player_state(std::uint16_t id) {
    PlayerState p;
    p.player = PlayerId(id);
    p.pos = {12.5f, -3.25f};
    p.vel = {4.0f, -0.5f};
    p.angle = 1.5f;
    p.height = -0.75f;
    p.fall_time = 0.25f;
    p.segment = 42;
    p.laps = 2;
    p.lap_times = {.first_finished = 0,
                   .finished = {std::chrono::nanoseconds(21'123'456'789), std::chrono::nanoseconds(19'000'000'001)},
                   .running = std::chrono::nanoseconds(3'500'000'000)};
    return p;
}

inline RaceTrack small_track() {
    return RaceTrack{{{{0.0f, 0.0f}, {10.0f, 0.0f}, 3.0f}, {{10.0f, 0.0f}, {0.0f, 10.0f}, -3.0f}}};
}

struct Sample {
    std::string name;
    Message message;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `Sample`.
inline void PrintTo(const Sample& sample, std::ostream* out) { *out << sample.name; }

// One of each message, and of each alternative inside them.
inline std::vector<Sample> samples() {
    RaceState racing{.race = 3, .sequence = 1000, .input_sequence = 77, .race_micros = 61'000'000,
                     .players = {player_state(0), player_state(5), player_state(31)}, .game_over = {}};
    RaceState won = racing;
    won.game_over.winner = PlayerId(5);
    // Index 1 is player 5, the winner set above; the three laps go with the three finished times
    // below.
    won.players[1].laps = 3;
    won.players[1].lap_times = {.first_finished = 1,
                                .finished = {std::chrono::nanoseconds(1), std::chrono::nanoseconds(2),
                                             std::chrono::nanoseconds(3)},
                                .running = std::chrono::nanoseconds(0)};
    // Tracks appear both as a preset number and as segments, and the lists of players both filled
    // and empty. A new message type or alternative is not covered until it gets an entry here.
    // `presets()` must hold at least four tracks, as index 3 is read.
    return {
        {"Hello", Hello{.protocol_version = protocol_version, .player_count = 3}},
        {"HelloOfAnotherVersion", Hello{.protocol_version = 7, .player_count = 1}},
        {"RefusedVersion", Refused{.protocol_version = protocol_version,
                                   .reason = VersionMismatch{.host_version = 1, .joiner_version = 9}}},
        {"RefusedFull", Refused{.protocol_version = 4, .reason = RaceFull{.free_places = 2}}},
        {"WelcomePreset", Welcome{.race = 1, .players = {PlayerId(4), PlayerId(6)}, .track = PresetMap{3}}},
        {"WelcomeSegments", Welcome{.race = 2, .players = {PlayerId(1)}, .track = small_track()}},
        {"WelcomeComplexTrack", Welcome{.race = 2, .players = {PlayerId(1)}, .track = presets()[3]}},
        {"PlayerJoined", PlayerJoined{PlayerId(17)}},
        {"PlayerLeft", PlayerLeft{PlayerId(31)}},
        {"PlayersRequested", PlayersRequested{.count = 2}},
        {"PlayersGranted", PlayersGranted{{PlayerId(8), PlayerId(9)}}},
        {"PlayersGrantedNone", PlayersGranted{}},
        {"PlayersReleased", PlayersReleased{{PlayerId(9)}}},
        {"Inputs", Inputs{.sequence = 123456, .players = {{PlayerId(2), {1.0f, 0.0f, 0.25f, 0.0f}},
                                                          {PlayerId(3), {0.0f, 1.0f, 0.0f, 0.75f}}}}},
        {"RaceStateRacing", racing},
        {"RaceStateWon", won},
        {"RaceStateEmpty", RaceState{}},
        {"NewRacePreset", NewRace{.race = 4, .players = {PlayerId(0), PlayerId(1)}, .track = PresetMap{0}}},
        {"NewRaceSegments", NewRace{.race = 5, .players = {PlayerId(0)}, .track = small_track()}},
    };
}

// One to four changes at random places of `buffer`: a byte inserted, a byte
// removed, the rest cut off, or a byte replaced.
inline void mutate(std::vector<std::byte>& buffer, std::mt19937_64& random) {
    auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    auto any_byte = [&] { return static_cast<std::byte>(random()); };
    for (std::size_t changes = 1 + below(4); changes > 0; --changes) {
        // Drawn from the current size, which an earlier change may have altered, and it may be one
        // past the end: for 10 bytes, 0 to 10. There an insertion appends, while removing, cutting
        // and replacing leave the buffer as it is. The added 1 also keeps `below` from dividing by
        // zero once a cut at 0 has emptied the buffer.
        const std::size_t at = below(buffer.size() + 1);
        switch (below(4)) {
        case 0: buffer.insert(buffer.begin() + static_cast<std::ptrdiff_t>(at), any_byte()); break;
        case 1:
            if (at < buffer.size()) {
                buffer.erase(buffer.begin() + static_cast<std::ptrdiff_t>(at));
            }
            break;
        case 2: buffer.resize(at); break;
        default:
            if (at < buffer.size()) {
                buffer[at] = any_byte();
            }
            break;
        }
    }
}

}  // namespace kartovo::net::test_support
