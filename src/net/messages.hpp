#pragma once

// The protocol between a race's host and the machines that join it, as plain
// data. Nothing here touches the network: the transport sends the bytes that
// `encode` makes (codec.hpp) on the channel each message type names.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include <glm/vec2.hpp>

#include "src/logic/track.hpp"
#include "src/logic/world.hpp"

namespace kartovo::net {

// The version of the message layouts. Machines of different versions refuse
// each other; raise it with every change of a layout below.
inline constexpr std::uint16_t protocol_version = 1;

// Limits that every message is checked against, on both sides, before any of
// it is used. They bound what a peer can make this program allocate or do.

// Players one machine brings: five key sets and a generous number of pads.
inline constexpr std::size_t max_players_per_machine = 16;
// Players in one race, every machine and computer driver together. Player ids
// on the network are below this, so a table indexed by id stays small.
inline constexpr std::size_t max_players_per_race = 32;
// Segments of a track sent whole; the largest preset has 96.
inline constexpr std::size_t max_track_segments = 1024;
// Finished lap times carried per player in a race state: the most recent ones.
// A player who keeps driving after the race has more laps than a state can
// carry, and a machine only needs the latest to name a finished lap.
inline constexpr std::size_t max_lap_times_in_state = 8;
// The most laps a player's state may count, the running one included: a
// receiver keeps an entry for each, so this bounds what a state can make it
// allocate (hours of driving after a race at the fastest laps).
inline constexpr std::size_t max_lap_entries = 10'000;
// The largest magnitude of a position, velocity or track coordinate. Far
// beyond any track, and small enough that the race's arithmetic on such
// values (squares, sums of products) stays finite.
inline constexpr float max_coordinate = 1.0e6f;
// The shortest segment direction a track may have: a shorter one has no
// usable normal, and its triangulation divides by zero.
inline constexpr float min_segment_length = 1.0e-3f;
// The longest lap duration: a host's clock minus this never overflows.
inline constexpr std::chrono::nanoseconds max_lap_duration = std::chrono::hours(24 * 365);
// The largest message in bytes, header included. A track of
// `max_track_segments` segments is the largest message that fits the limits above.
inline constexpr std::size_t max_message_size = 32 * 1024;

// How the transport delivers a message type.
enum class Channel : std::uint8_t {
    // Delivered once each, in order: everything that changes who is in the race.
    reliable = 0,
    // Newest only: a late or lost one is replaced by the next, never resent.
    unreliable_sequenced = 1,
};

// The type tag of each message, its byte on the network. Tags are never reused.
enum class MessageType : std::uint8_t {
    hello = 0,
    refused = 1,
    welcome = 2,
    player_joined = 3,
    player_left = 4,
    players_requested = 5,
    players_granted = 6,
    players_released = 7,
    inputs = 8,
    race_state = 9,
    new_race = 10,
};

// A track as the host names it: a preset map by id, or every segment.
struct PresetMap {
    std::uint8_t id = 0;  // below `preset_count`
    friend bool operator==(const PresetMap&, const PresetMap&) = default;
};
using TrackChoice = std::variant<PresetMap, RaceTrack>;

// A joining machine's first message. Its layout, and the header's, never
// change between versions, so that a host can refuse a machine of another
// version and name both versions.
struct Hello {
    static constexpr MessageType type = MessageType::hello;
    static constexpr Channel channel = Channel::reliable;
    // Sent in the header; a decoded hello carries the sender's version, which
    // may differ from ours.
    std::uint16_t protocol_version = net::protocol_version;
    // The joining machine's players, 1 to `max_players_per_machine`.
    std::uint8_t player_count = 1;
    friend bool operator==(const Hello&, const Hello&) = default;
};

// Why a host refused a hello. Like the hello, this layout never changes, so a
// machine of any version can read why it was refused.
struct VersionMismatch {
    std::uint16_t host_version = 0;
    std::uint16_t joiner_version = 0;
    friend bool operator==(const VersionMismatch&, const VersionMismatch&) = default;
};
struct RaceFull {
    // Places the race still had, fewer than the machine asked for.
    std::uint8_t free_places = 0;
    friend bool operator==(const RaceFull&, const RaceFull&) = default;
};
struct Refused {
    static constexpr MessageType type = MessageType::refused;
    static constexpr Channel channel = Channel::reliable;
    // Sent in the header, as the hello's: the refusing host's version.
    std::uint16_t protocol_version = net::protocol_version;
    std::variant<VersionMismatch, RaceFull> reason;
    friend bool operator==(const Refused&, const Refused&) = default;
};

// The host's answer to an accepted hello.
struct Welcome {
    static constexpr MessageType type = MessageType::welcome;
    static constexpr Channel channel = Channel::reliable;
    // The race being run; race states of other races are stale.
    std::uint32_t race = 0;
    // The ids the host gave this machine's players, one per player of the hello.
    std::vector<PlayerId> players;
    TrackChoice track = PresetMap{};
    friend bool operator==(const Welcome&, const Welcome&) = default;
};

// A player of another machine entered or left the race.
struct PlayerJoined {
    static constexpr MessageType type = MessageType::player_joined;
    static constexpr Channel channel = Channel::reliable;
    PlayerId player;
    friend bool operator==(const PlayerJoined&, const PlayerJoined&) = default;
};
struct PlayerLeft {
    static constexpr MessageType type = MessageType::player_left;
    static constexpr Channel channel = Channel::reliable;
    PlayerId player;
    friend bool operator==(const PlayerLeft&, const PlayerLeft&) = default;
};

// A joined machine's players change while it races, as a local race's do: a
// pad is plugged in or a key set joins (requested, then granted), or Delete
// and unplugged pads free players (released).
struct PlayersRequested {
    static constexpr MessageType type = MessageType::players_requested;
    static constexpr Channel channel = Channel::reliable;
    // 1 to `max_players_per_machine`.
    std::uint8_t count = 1;
    friend bool operator==(const PlayersRequested&, const PlayersRequested&) = default;
};
struct PlayersGranted {
    static constexpr MessageType type = MessageType::players_granted;
    static constexpr Channel channel = Channel::reliable;
    // The ids given, in the order requested; fewer (or none) when the race is full.
    std::vector<PlayerId> players;
    friend bool operator==(const PlayersGranted&, const PlayersGranted&) = default;
};
struct PlayersReleased {
    static constexpr MessageType type = MessageType::players_released;
    static constexpr Channel channel = Channel::reliable;
    std::vector<PlayerId> players;
    friend bool operator==(const PlayersReleased&, const PlayersReleased&) = default;
};

// The four input values of one player, each from 0 to 1.
struct PlayerInputs {
    PlayerId player;
    PlayerInput input{0.0f, 0.0f, 0.0f, 0.0f};
    friend bool operator==(const PlayerInputs&, const PlayerInputs&) = default;
};
// A joined machine's players' controls, sent every frame.
struct Inputs {
    static constexpr MessageType type = MessageType::inputs;
    static constexpr Channel channel = Channel::unreliable_sequenced;
    // Counts up with every inputs message of a machine; the host echoes the
    // newest it applied, so a machine knows which of its inputs a state shows.
    std::uint32_t sequence = 0;
    // Each player once, 1 to `max_players_per_machine` of them.
    std::vector<PlayerInputs> players;
    friend bool operator==(const Inputs&, const Inputs&) = default;
};

// A player's lap times as sent: the latest finished laps and the running one.
// Durations replace the host's clock instants, which mean nothing elsewhere.
struct LapTimesState {
    // Position of `finished.front()` among all of the player's laps.
    std::uint32_t first_finished = 0;
    // At most `max_lap_times_in_state`, oldest first.
    std::vector<std::chrono::nanoseconds> finished;
    // How long the lap being driven has run.
    std::chrono::nanoseconds running{0};
    friend bool operator==(const LapTimesState&, const LapTimesState&) = default;
};
// One player's vehicle as the host simulates it.
struct PlayerState {
    PlayerId player;
    glm::vec2 pos{0.0f, 0.0f};
    glm::vec2 vel{0.0f, 0.0f};
    float angle = 0.0f;
    float height = 0.2f;
    float fall_time = 0.0f;
    // Below `max_track_segments`; the receiver checks it against its track.
    std::uint32_t segment = 0;
    // No more than the laps that have an entry (first_finished + finished).
    std::uint32_t laps = 0;
    LapTimesState lap_times;
    friend bool operator==(const PlayerState&, const PlayerState&) = default;
};
// The race as the host runs it, sent to every machine many times a second.
struct RaceState {
    static constexpr MessageType type = MessageType::race_state;
    static constexpr Channel channel = Channel::unreliable_sequenced;
    // The race this state belongs to: the reliable new race and the unreliable
    // states travel apart, so a state of the previous race can arrive after it.
    std::uint32_t race = 0;
    // Counts up with every state the host sends.
    std::uint32_t sequence = 0;
    // The newest inputs sequence of the receiving machine applied so far.
    std::uint32_t input_sequence = 0;
    // How long the host's world has run in this race, in microseconds: places
    // states on the host's time line, steadier than their arrival times.
    std::uint64_t race_micros = 0;
    // Each player once, at most `max_players_per_race`.
    std::vector<PlayerState> players;
    GameOver game_over;
    friend bool operator==(const RaceState&, const RaceState&) = default;
};

// The host started the next race (a restart, or a new map).
struct NewRace {
    static constexpr MessageType type = MessageType::new_race;
    static constexpr Channel channel = Channel::reliable;
    std::uint32_t race = 0;
    // Every player of the new race, each once: start places follow from the ids.
    std::vector<PlayerId> players;
    TrackChoice track = PresetMap{};
    friend bool operator==(const NewRace&, const NewRace&) = default;
};

using Message = std::variant<Hello, Refused, Welcome, PlayerJoined, PlayerLeft, PlayersRequested, PlayersGranted,
                             PlayersReleased, Inputs, RaceState, NewRace>;

// The channel a message goes on.
Channel channel_of(const Message& message);
// The type tag of a message.
MessageType type_of(const Message& message);

}  // namespace kartovo::net
