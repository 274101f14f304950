/*
 * Joins a race over the network and keeps this machine's part in it. `join` hands out a guest once
 * the host's welcome is in; from then on `receive` applies the host's messages and `send_inputs`
 * reports the local players. `send_inputs` has to come before the world's step and `reconcile`
 * after it, because `reconcile` uses the flag and the sequence number left by the send. The id
 * lists link these steps, and `granted_` and `others_` stay ascending because ids are looked up
 * and inserted by binary search.
 */
#include "src/net/race_guest.hpp"

#include <algorithm>
#include <ostream>
#include <variant>

#include "src/logic/preset_worlds.hpp"
#include "base/overloaded.hpp"
#include "src/net/codec.hpp"

namespace kartovo::net {

namespace {

// Where a replica's world writes its own lap and winner lines: nowhere. The
// host's lines come with its states (`RaceAnnouncer`).
std::ostream& unheard() {
    // A stream with no buffer fails each write quietly. It is static so that the reference stays
    // valid after the return.
    static std::ostream sink(nullptr);
    return sink;
}

std::expected<RaceTrack, NetError> track_of(const TrackChoice& choice) {
    if (const auto* track = std::get_if<RaceTrack>(&choice)) {
        return *track;
    }
    std::expected<RaceTrack, NoSuchMap> preset = RaceTrack::new_example(std::get<PresetMap>(choice).id);
    if (!preset) {
        return std::unexpected(NetError{"the host's map is unknown here"});
    }
    return *preset;
}

std::string refusal_text(const Refused& refused) {
    if (const auto* mismatch = std::get_if<VersionMismatch>(&refused.reason)) {
        return "the host runs version " + std::to_string(mismatch->host_version) +
               " of the race protocol, this game version " + std::to_string(mismatch->joiner_version);
    }
    return "the race is full";
}

// Needs `ids` ascending and leaves it so: 5 goes before the 7 in {2, 7}, and a second 5 changes
// nothing.
void insert_sorted(std::vector<PlayerId>& ids, PlayerId id) {
    const auto at = std::ranges::lower_bound(ids, id);
    if (at == ids.end() || *at != id) {
        ids.insert(at, id);
    }
}

void erase_from(std::vector<PlayerId>& ids, PlayerId id) { std::erase(ids, id); }

}  // namespace

RaceGuest::RaceGuest(Transport transport, Endpoint endpoint, const Welcome& welcome, RaceTrack track)
    : transport_(std::move(transport)), endpoint_(std::move(endpoint)), track_(std::move(track)),
      granted_(welcome.players) {
    // The binary searches in `handle` need ascending ids. `others_` starts empty, as other
    // machines' players come in messages of their own.
    std::ranges::sort(granted_);
    replica_.restart(welcome.race);
}

std::expected<RaceGuest, NetError> RaceGuest::join(const Endpoint& endpoint, std::chrono::milliseconds time_out) {
    // Taken before connecting, so that the connection and the wait for the answer share one
    // `time_out`.
    const Clock::time_point deadline = Clock::now() + time_out;
    std::expected<Transport, NetError> transport = Transport::connect(endpoint, time_out);
    if (!transport) {
        return std::unexpected(transport.error());
    }
    if (std::expected<std::vector<std::byte>, InvalidMessage> hello = encode(Hello{})) {
        transport->send(transport->server(), *hello, Channel::reliable);
        transport->flush();
    }
    for (Clock::time_point now = Clock::now(); now < deadline; now = Clock::now()) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // The cast rounds down, so with 0.4 ms left `wait` is 0; the minimum of 1 ms keeps the
        // loop from spinning until the deadline.
        std::optional<NetEvent> next = transport->poll(std::max(wait, std::chrono::milliseconds(1)));
        if (!next) {
            continue;
        }
        if (std::holds_alternative<event::Disconnected>(*next)) {
            return std::unexpected(NetError{"the host closed the connection"});
        }
        const auto* received = std::get_if<event::Received>(&*next);
        if (received == nullptr) {
            continue;
        }
        std::expected<Message, DecodeError> message = decode(received->packet.bytes());
        if (!message) {
            // A host of another version may send something other than a refusal. The error still
            // carries its version, which is enough for the same text as a real refusal. Other
            // undecodable bytes are skipped and the wait goes on.
            if (const auto* version = std::get_if<WrongProtocolVersion>(&message.error())) {
                return std::unexpected(
                    NetError{refusal_text(Refused{.reason = VersionMismatch{version->received, protocol_version}})});
            }
            continue;
        }
        if (const auto* refused = std::get_if<Refused>(&*message)) {
            return std::unexpected(NetError{refusal_text(*refused)});
        }
        if (const auto* welcome = std::get_if<Welcome>(&*message)) {
            std::expected<RaceTrack, NetError> track = track_of(welcome->track);
            if (!track) {
                return std::unexpected(track.error());
            }
            // Returns on the first welcome, so the joined players that the host sends right behind
            // it are left for `receive`.
            return RaceGuest(std::move(*transport), endpoint, *welcome, std::move(*track));
        }
    }
    return std::unexpected(NetError{"no welcome within " + std::to_string(time_out.count()) + " ms"});
}

World RaceGuest::make_world() const {
    World world = World::create(track_, racers_, unheard());
    world.follow_remote_referee();
    return world;
}

RaceGuest::Changes RaceGuest::receive(std::ostream& out) {
    Changes changes;
    // A host sends a few messages per frame; a bound keeps a faulty one from
    // holding up this machine's frame.
    for (std::size_t handled = 0; handled < 512; ++handled) {
        std::optional<NetEvent> next = transport_.poll();
        if (!next) {
            break;
        }
        if (std::holds_alternative<event::Disconnected>(*next)) {
            out << "Lost the connection to " << endpoint_.address << ':' << endpoint_.port << '\n' << std::flush;
            changes.lost = true;
            return changes;
        }
        if (const auto* received = std::get_if<event::Received>(&*next)) {
            std::expected<Message, DecodeError> message = decode(received->packet.bytes());
            if (!message) {
                ++drops_.malformed;
                continue;
            }
            handle(*message, changes, out);
        }
    }
    return changes;
}

void RaceGuest::handle(const Message& message, Changes& changes, std::ostream& out) {
    std::visit(Overloaded{
                   [&](const PlayersGranted& granted) {
                       // An empty grant is an answer too: after it `send_inputs` may ask again.
                       asked_for_spare_ = false;
                       for (const PlayerId id : granted.players) {
                           insert_sorted(granted_, id);
                       }
                       changes.granted = true;
                   },
                   [&](const PlayerJoined& joined) {
                       if (!std::ranges::binary_search(granted_, joined.player)) {
                           insert_sorted(others_, joined.player);
                       }
                   },
                   [&](const PlayerLeft& left) { erase_from(others_, left.player); },
                   [&](const NewRace& race) {
                       // Resolved before any member changes, so an unknown map leaves the guest
                       // whole in its old race.
                       std::expected<RaceTrack, NetError> track = track_of(race.track);
                       if (!track) {
                           ++drops_.malformed;
                           return;
                       }
                       track_ = std::move(*track);
                       racers_ = race.players;
                       // Sorted first, so that the loop below can simply append: racers {4, 1, 2}
                       // with 2 granted here give others {1, 4}.
                       std::ranges::sort(racers_);
                       others_.clear();
                       for (const PlayerId id : racers_) {
                           if (!std::ranges::binary_search(granted_, id)) {
                               others_.push_back(id);
                           }
                       }
                       replica_.restart(race.race);
                       announcer_.restart();
                       changes.new_race = true;
                   },
                   [&](const RaceState& state) {
                       // Segments are the track's: one beyond it is a faulty host.
                       const bool on_track = std::ranges::all_of(state.players, [&](const PlayerState& p) {
                           // Only the guest knows its track's length: with 96 segments the last
                           // valid index is 95. One player beyond it drops the whole state.
                           return p.segment < track_.segments.size();
                       });
                       if (!on_track) {
                           ++drops_.malformed;
                           return;
                       }
                       if (replica_.receive(state, Clock::now())) {
                           out << announcer_.announce(state) << std::flush;
                       }
                   },
                   [&](const auto&) { ++drops_.out_of_turn; },
               },
               message);
}

void RaceGuest::send(const Message& message) {
    if (std::expected<std::vector<std::byte>, InvalidMessage> bytes = encode(message)) {
        transport_.send(transport_.server(), *bytes, channel_of(message));
    }
}

void RaceGuest::send_inputs(const World& world, std::span<const PlayerId> shown) {
    std::vector<PlayerId> released;
    for (const PlayerId id : last_shown_) {
        // Compares with the last pass, not with `granted_`, so an id never shown is kept as the
        // spare. With {3, 4} shown before, {4} now and {3, 4, 9} granted, 3 is released and 9
        // stays spare.
        if (std::ranges::find(shown, id) == shown.end()) {
            released.push_back(id);
            erase_from(granted_, id);
        }
    }
    last_shown_.assign(shown.begin(), shown.end());
    if (!released.empty()) {
        send(PlayersReleased{.players = std::move(released)});
    }
    // Two shown players with two granted ids leave no spare. The flag keeps one request under way
    // instead of one per frame.
    if (granted_.size() <= shown.size() && !asked_for_spare_) {
        asked_for_spare_ = true;
        send(PlayersRequested{.count = 1});
    }

    // A machine drawing far above 60 frames per second sends no more inputs
    // than the host takes from it.
    const Clock::time_point now = Clock::now();
    // Frames 2.5 ms apart send at 0 and 5 ms and skip the one between. The flush on a skipped pass
    // still covers the release and request above.
    sent_this_pass_ = now - last_send_ >= input_interval;
    if (!sent_this_pass_) {
        transport_.flush();
        return;
    }
    last_send_ = now;
    Inputs inputs{.sequence = ++input_sequence_, .players = {}};
    for (const PlayerId id : shown) {
        const auto found = world.players().find(id);
        // One player too many would make `encode` refuse the whole message, so the list is cut at
        // the limit.
        if (found != world.players().end() && inputs.players.size() < max_players_per_machine) {
            inputs.players.push_back({id, found->second.input});
        }
    }
    if (!inputs.players.empty()) {
        send(inputs);
    }
    transport_.flush();
}

void RaceGuest::reconcile(World& world, std::span<const PlayerId> shown, float dt) {
    replica_.reconcile(world, shown, others_, dt, Clock::now());
    // A pass that sent nothing has no new sequence number to record under. Recording comes after
    // the correction, so the replica is given the cars as corrected.
    if (sent_this_pass_) {
        replica_.record(world, shown, input_sequence_);
    }
}

void RaceGuest::leave() { transport_.disconnect_now(transport_.server()); }

}  // namespace kartovo::net
