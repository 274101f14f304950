#pragma once

// A joined machine's side of a race across machines: it asks the host for
// player ids, sends its players' inputs, and keeps its local world close to
// the host's race (replica.hpp).

#include <chrono>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <span>
#include <vector>

#include "src/logic/track.hpp"
#include "src/logic/world.hpp"
#include "src/net/messages.hpp"
#include "src/net/replica.hpp"
#include "src/net/transport.hpp"

namespace kartovo::net {

// The shortest time between two inputs messages: well inside the host's
// budget per machine.
inline constexpr std::chrono::microseconds input_interval{4'000};

// How long joining waits for the host's answer.
inline constexpr std::chrono::milliseconds join_time_out{5000};

// What the guest counted and dropped instead of using.
struct GuestDrops {
    // Not a message of this protocol, or one that breaks its limits.
    std::uint64_t malformed = 0;
    // A message a host never sends to a joined machine, or not at this point.
    std::uint64_t out_of_turn = 0;
};

class RaceGuest {
public:
    using Clock = std::chrono::steady_clock;

    // Connects to the host at `endpoint`, says hello for one player (the shown
    // player while nobody here has joined) and waits for the welcome, at most
    // `time_out` in all. A refusal or silence is the error, in words.
    static std::expected<RaceGuest, NetError> join(const Endpoint& endpoint,
                                                   std::chrono::milliseconds time_out = join_time_out);

    // What `receive` found that the game must act on.
    struct Changes {
        // The host started a new race: build a new world on `track()` with `racers()`.
        bool new_race = false;
        // The ids this machine may use changed (`granted()`).
        bool granted = false;
        // The host is gone; the lost-connection line is written.
        bool lost = false;
    };
    // Handles what arrived since the last pass: granted ids, players of other
    // machines joining and leaving, new races and race states. Writes the lap
    // and winner lines the states show, and the lost-connection line, to `out`.
    Changes receive(std::ostream& out);
    // Sends the inputs of this machine's shown players (`shown`, all of them
    // granted ids) from `world`; releases granted ids that are no longer shown,
    // and asks for one more id whenever none is spare, so that the next player
    // to join here has one at once.
    void send_inputs(const World& world, std::span<const PlayerId> shown);
    // After the local world stepped `dt` seconds with the inputs just sent:
    // corrects the shown players' cars and places the other cars.
    void reconcile(World& world, std::span<const PlayerId> shown, float dt);

    // A world for the race this machine is in: the host's track, and the race
    // refereed by the host.
    World make_world() const;

    const Endpoint& endpoint() const { return endpoint_; }
    std::uint32_t race() const { return replica_.race(); }
    const RaceTrack& track() const { return track_; }
    // The players of the race as the last new race named them.
    const std::vector<PlayerId>& racers() const { return racers_; }
    // The ids this machine may give its players, ascending.
    const std::vector<PlayerId>& granted() const { return granted_; }
    // Everyone else's players in the race (other machines', the host's and
    // its drivers), ascending: drawn without a view here.
    const std::vector<PlayerId>& others() const { return others_; }
    const RaceReplica& replica() const { return replica_; }
    const GuestDrops& drops() const { return drops_; }
    // The sequence of the last inputs message sent.
    std::uint32_t input_sequence() const { return input_sequence_; }
    // Leaves the race at once, telling the host.
    void leave();

private:
    RaceGuest(Transport transport, Endpoint endpoint, const Welcome& welcome, RaceTrack track);
    void handle(const Message& message, Changes& changes, std::ostream& out);
    void send(const Message& message);

    Transport transport_;
    Endpoint endpoint_;
    RaceTrack track_;
    std::vector<PlayerId> racers_;
    std::vector<PlayerId> granted_;
    std::vector<PlayerId> others_;
    std::vector<PlayerId> last_shown_;
    bool asked_for_spare_ = false;
    std::uint32_t input_sequence_ = 0;
    Clock::time_point last_send_{};
    bool sent_this_pass_ = false;
    RaceReplica replica_;
    RaceAnnouncer announcer_;
    GuestDrops drops_;
};

}  // namespace kartovo::net
