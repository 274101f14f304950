#pragma once

// The host's side of a race across machines: it owns the race, lets machines
// join it, drives their players from the inputs they send, and sends every
// machine the race's state.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <map>
#include <set>
#include <span>
#include <vector>

#include "src/logic/world.hpp"
#include "src/net/messages.hpp"
#include "src/net/transport.hpp"

namespace kartovo::net {

// Where the players of joining machines get their ids: the host's own
// allocation, so that no id is shared with its key sets, pads and drivers.
class PlayerIdSource {
public:
    virtual ~PlayerIdSource() = default;
    // Up to `count` free ids, each below `max_players_per_race`; fewer or none
    // when the race is full.
    virtual std::vector<PlayerId> take(std::size_t count) = 0;
    // Ids taken earlier, free again.
    virtual void give_back(std::span<const PlayerId> ids) = 0;
};

// What the host dropped instead of using, by cause.
struct DropCounts {
    // Not a message of this protocol, or one that breaks its limits.
    std::uint64_t malformed = 0;
    // Over a machine's message budget for the second.
    std::uint64_t flooding = 0;
    // Inputs or releases for players the machine does not own.
    std::uint64_t foreign_players = 0;
    // A message the host never expects from a machine, or not at this point.
    std::uint64_t out_of_turn = 0;
    // Machines refused: another protocol version or a full race.
    std::uint64_t refused = 0;
    // Machines that connected and never said hello.
    std::uint64_t silent = 0;
};

// Messages a machine may send in one second; more are dropped unread. A
// joined machine sends one inputs message per frame.
inline constexpr std::size_t machine_messages_per_second = 600;
// Network events handled in one pass at most, so that no flood can hold up
// the race; the rest wait for the next pass.
inline constexpr std::size_t events_per_pass = 512;
// A machine that has not said hello by then is disconnected.
inline constexpr std::chrono::milliseconds hello_time_out{5000};
// The shortest time between two race states to one machine.
inline constexpr std::chrono::microseconds state_interval{15'000};
// Machines one host serves at most.
inline constexpr std::size_t max_machines = max_players_per_race;

class RaceHost {
public:
    using Clock = std::chrono::steady_clock;

    // Opens UDP port `port` (0: any free port) for joining machines. On
    // failure nothing is left open.
    static std::expected<RaceHost, NetError> open(std::uint16_t port);

    // Handles what arrived since the last pass, at most `events_per_pass`
    // events: hellos (answered with a welcome into the race on `world`'s track
    // or a refusal), requests and releases of players, inputs (written into
    // `world`'s input slots of the sender's own players), and machines that
    // went. Writes the joined, left and refused lines to `out`.
    void receive(World& world, PlayerIdSource& ids, std::ostream& out);
    // Tells every machine who races (`racers`, ascending: every machine's players and
    // drivers), and, at most every `state_interval`, the race's state.
    void send_state(const World& world, std::span<const PlayerId> racers);
    // The host started a new race on `world` with `racers`: every machine
    // starts it too.
    void start_race(const World& world, std::span<const PlayerId> racers);

    // The players that joined machines race with, ascending: drive them and
    // draw them. Changes only in `receive`.
    const std::vector<PlayerId>& remote_players() const { return remote_; }
    const DropCounts& drops() const { return drops_; }
    std::uint16_t port() const { return transport_.port(); }
    // The host's traffic with every machine so far, both ways, in bytes.
    std::uint64_t bytes_exchanged() const { return transport_.bytes_sent() + transport_.bytes_received(); }
    std::size_t machine_count() const { return machines_.size(); }

private:
    struct Machine {
        std::string address;
        Clock::time_point connected;
        bool welcomed = false;
        // Ids the host gave it, whether it races with them yet or not.
        std::set<PlayerId> granted;
        // The granted ids it has sent inputs for: its players in the race.
        std::set<PlayerId> racing;
        std::uint32_t input_sequence = 0;
        Clock::time_point budget_start;
        std::size_t budget_used = 0;
        Clock::time_point last_state{};
    };

    explicit RaceHost(Transport transport);
    void handle(Peer peer, Machine& machine, const Message& message, World& world, PlayerIdSource& ids,
                std::ostream& out);
    void welcome(Peer peer, Machine& machine, const Hello& hello, const World& world, PlayerIdSource& ids,
                 std::ostream& out);
    void drive(Machine& machine, const Inputs& inputs, World& world, std::ostream& out);
    void release(Machine& machine, std::span<const PlayerId> players, World& world, PlayerIdSource& ids,
                 std::ostream& out);
    void forget(Peer peer, World& world, PlayerIdSource& ids, std::ostream& out);
    void send(Peer peer, const Message& message);
    bool over_budget(Machine& machine, Clock::time_point now);
    void refresh_remote();

    Transport transport_;
    std::map<ENetPeer*, Machine> machines_;
    std::vector<PlayerId> remote_;
    // The racers every machine has been told of.
    std::vector<PlayerId> announced_;
    std::uint32_t race_ = 1;
    std::uint32_t state_sequence_ = 0;
    Clock::time_point race_start_;
    DropCounts drops_;
};

}  // namespace kartovo::net
