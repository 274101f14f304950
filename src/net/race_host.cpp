/*
 * Runs the host's end of a race across machines. Each connection has an entry in `machines_`; a
 * hello gets it welcomed and granted ids, and an id starts racing with its first inputs. `receive`
 * turns messages into inputs of the world and moves ids between the id source and the machines,
 * then `send_state` tells the machines who races and where the cars are. `announced_` holds the
 * racers last told to them and is shared by `welcome`, `send_state` and `start_race`. `receive`
 * itself does not flush, so its answers rely on the flush that ends `send_state`.
 */
#include "src/net/race_host.hpp"

#include <algorithm>
#include <ostream>
#include <variant>

#include "base/overloaded.hpp"
#include "src/net/codec.hpp"
#include "src/net/replica.hpp"

namespace kartovo::net {

namespace {

std::string refusal_reason(const Refused& refused) {
    if (const auto* mismatch = std::get_if<VersionMismatch>(&refused.reason)) {
        return "it runs version " + std::to_string(mismatch->joiner_version) +
               " of the race protocol, this host version " + std::to_string(mismatch->host_version);
    }
    return "the race has " + std::to_string(std::get<RaceFull>(refused.reason).free_places) + " free places";
}

}  // namespace

// The race clock starts here, so states sent before the first `start_race` have a time to count
// from.
RaceHost::RaceHost(Transport transport) : transport_(std::move(transport)), race_start_(Clock::now()) {}

std::expected<RaceHost, NetError> RaceHost::open(std::uint16_t port) {
    std::expected<Transport, NetError> transport = Transport::listen(port, max_machines);
    if (!transport) {
        return std::unexpected(transport.error());
    }
    return RaceHost(std::move(*transport));
}

void RaceHost::receive(World& world, PlayerIdSource& ids, std::ostream& out) {
    // One instant serves the whole pass, so budgets and time-outs of different machines are
    // measured alike.
    const Clock::time_point now = Clock::now();
    for (std::size_t handled = 0; handled < events_per_pass; ++handled) {
        std::optional<NetEvent> next = transport_.poll();
        if (!next) {
            break;
        }
        std::visit(Overloaded{
                       [&](const event::Connected& connected) {
                           Machine machine;
                           machine.address = address_of(connected.peer);
                           machine.connected = now;
                           machine.budget_start = now;
                           machines_.insert_or_assign(connected.peer.handle, std::move(machine));
                       },
                       [&](const event::Disconnected& gone) { forget(gone.peer, world, ids, out); },
                       [&](const event::Received& received) {
                           const auto found = machines_.find(received.peer.handle);
                           if (found == machines_.end()) {
                               return;
                           }
                           Machine& machine = found->second;
                           // Checked before decoding, so a message over the budget costs no more
                           // than this count. Malformed messages use up the budget as well.
                           if (over_budget(machine, now)) {
                               ++drops_.flooding;
                               return;
                           }
                           std::expected<Message, DecodeError> message = decode(received.packet.bytes());
                           if (!message) {
                               // (A hello of another version decodes, and is refused below.)
                               ++drops_.malformed;
                               return;
                           }
                           handle(received.peer, machine, *message, world, ids, out);
                       },
                   },
                   *next);
    }
    for (auto& [handle, machine] : machines_) {
        // The entry stays until `forget` handles the disconnect event; erasing it here would upset
        // the loop over the map.
        if (!machine.welcomed && now - machine.connected > hello_time_out) {
            ++drops_.silent;
            machine.connected = now;  // counted once; its disconnect event follows
            transport_.disconnect(Peer{handle});
        }
    }
    refresh_remote();
}

bool RaceHost::over_budget(Machine& machine, Clock::time_point now) {
    if (now - machine.budget_start >= std::chrono::seconds(1)) {
        machine.budget_start = now;
        machine.budget_used = 0;
    }
    // Counts first and compares after: were the limit 100, the 100th message of a window would
    // pass and the 101st be dropped. A window ends with the first message that comes a second or
    // more after its start.
    return ++machine.budget_used > machine_messages_per_second;
}

// A hello counts only before the welcome, and the other three messages only after it. Types that a
// host sends itself end in the last case.
void RaceHost::handle(Peer peer, Machine& machine, const Message& message, World& world, PlayerIdSource& ids,
                      std::ostream& out) {
    std::visit(Overloaded{
                   [&](const Hello& hello) {
                       if (machine.welcomed) {
                           ++drops_.out_of_turn;
                           return;
                       }
                       welcome(peer, machine, hello, world, ids, out);
                   },
                   [&](const PlayersRequested& request) {
                       if (!machine.welcomed) {
                           ++drops_.out_of_turn;
                           return;
                       }
                       // No machine takes more places than one machine may have.
                       const std::size_t room = max_players_per_machine - std::min(max_players_per_machine,
                                                                                   machine.granted.size());
                       // With 14 ids granted and 5 requested, `room` is 2 and at most two more are
                       // taken. The inner minimum above keeps the unsigned subtraction from
                       // wrapping.
                       std::vector<PlayerId> granted = ids.take(std::min<std::size_t>(request.count, room));
                       machine.granted.insert(granted.begin(), granted.end());
                       // Sent even when empty, because the guest makes no further request until it
                       // has an answer.
                       send(peer, PlayersGranted{.players = std::move(granted)});
                   },
                   [&](const PlayersReleased& released) {
                       if (!machine.welcomed) {
                           ++drops_.out_of_turn;
                           return;
                       }
                       release(machine, released.players, world, ids, out);
                   },
                   [&](const Inputs& inputs) {
                       if (!machine.welcomed) {
                           ++drops_.out_of_turn;
                           return;
                       }
                       drive(machine, inputs, world, out);
                   },
                   [&](const auto&) { ++drops_.out_of_turn; },
               },
               message);
}

void RaceHost::welcome(Peer peer, Machine& machine, const Hello& hello, const World& world, PlayerIdSource& ids,
                       std::ostream& out) {
    // Comes before any id is taken, so this refusal has nothing to give back.
    if (hello.protocol_version != protocol_version) {
        const Refused refused{.reason = VersionMismatch{protocol_version, hello.protocol_version}};
        out << "Refused a machine at " << machine.address << ": " << refusal_reason(refused) << '\n' << std::flush;
        ++drops_.refused;
        send(peer, refused);
        // Follows the refusal, which a joining guest needs to name the reason. The entry stays in
        // `machines_`, since `receive` still holds a reference to it.
        transport_.disconnect(peer);
        return;
    }
    std::vector<PlayerId> granted = ids.take(hello.player_count);
    if (granted.size() < hello.player_count) {
        // A machine gets places for its whole hello or none. If it asks for 3 and 2 are free, both
        // go back and the refusal says 2. That number is below `player_count`, so it fits the
        // byte.
        ids.give_back(granted);
        const Refused refused{.reason = RaceFull{static_cast<std::uint8_t>(granted.size())}};
        out << "Refused a machine at " << machine.address << ": " << refusal_reason(refused) << '\n' << std::flush;
        ++drops_.refused;
        send(peer, refused);
        transport_.disconnect(peer);
        return;
    }
    machine.welcomed = true;
    machine.granted.insert(granted.begin(), granted.end());
    send(peer, Welcome{.race = race_, .players = std::move(granted), .track = world.get_track()});
    // The welcome names only the machine's own ids, so the players already racing follow one by
    // one. Later changes come from `send_state`, which compares with the same list.
    for (const PlayerId racer : announced_) {
        send(peer, PlayerJoined{racer});
    }
}

void RaceHost::drive(Machine& machine, const Inputs& inputs, World& world, std::ostream& out) {
    // A machine drives its own players only: one foreign id drops it all.
    for (const PlayerInputs& player : inputs.players) {
        if (!machine.granted.contains(player.player)) {
            ++drops_.foreign_players;
            return;
        }
    }
    // Sequenced delivery drops older inputs already; a restarted count is a fault.
    if (inputs.sequence <= machine.input_sequence) {
        ++drops_.out_of_turn;
        return;
    }
    // Gaps are fine: after 7 a 9 is taken, while another 7 or a 5 is dropped. `send_state` echoes
    // this number to the machine.
    machine.input_sequence = inputs.sequence;
    for (const PlayerInputs& player : inputs.players) {
        world.get_inputs(player.player) = player.input;
        // The insertion succeeds only the first time, so the line is written once per player. An
        // id held as a spare sends no inputs and is not announced.
        if (machine.racing.insert(player.player).second) {
            out << "Player #" << player.player.idx() << " joined from " << machine.address << '\n' << std::flush;
        }
    }
}

void RaceHost::release(Machine& machine, std::span<const PlayerId> players, World& world, PlayerIdSource& ids,
                       std::ostream& out) {
    for (const PlayerId id : players) {
        if (!machine.granted.contains(id)) {
            ++drops_.foreign_players;
            return;
        }
    }
    // Starts after the whole list has been checked, so one foreign id releases nobody.
    for (const PlayerId id : players) {
        if (machine.racing.erase(id) > 0) {
            out << "Player #" << id.idx() << " left\n" << std::flush;
            world.get_inputs(id) = PlayerInput{0.0f, 0.0f, 0.0f, 0.0f};
        }
        machine.granted.erase(id);
    }
    ids.give_back(players);
}

void RaceHost::forget(Peer peer, World& world, PlayerIdSource& ids, std::ostream& out) {
    const auto found = machines_.find(peer.handle);
    if (found == machines_.end()) {
        return;
    }
    for (const PlayerId id : found->second.racing) {
        out << "Player #" << id.idx() << " left\n";
        // Nobody drives it any more: it must not race on with the last keys held.
        world.get_inputs(id) = PlayerInput{0.0f, 0.0f, 0.0f, 0.0f};
    }
    out << std::flush;
    // Holds the spare ids too, which `racing` lacks; giving back only the racing ones would lose
    // places for good.
    const std::vector<PlayerId> granted(found->second.granted.begin(), found->second.granted.end());
    ids.give_back(granted);
    machines_.erase(found);
}

void RaceHost::refresh_remote() {
    remote_.clear();
    for (const auto& [handle, machine] : machines_) {
        remote_.insert(remote_.end(), machine.racing.begin(), machine.racing.end());
    }
    // Each machine adds its own group, so {2, 5} and {3} become {2, 3, 5} only by sorting.
    std::ranges::sort(remote_);
}

void RaceHost::send(Peer peer, const Message& message) {
    // The host's own messages are within the limits by construction; one that
    // is not is not sent rather than sent broken.
    if (std::expected<std::vector<std::byte>, InvalidMessage> bytes = encode(message)) {
        transport_.send(peer, *bytes, channel_of(message));
    }
}

void RaceHost::send_state(const World& world, std::span<const PlayerId> racers) {
    // Who races changes with joins and leaves only: most frames skip this.
    if (!std::ranges::equal(racers, announced_)) {
        for (const auto& [handle, machine] : machines_) {
            if (!machine.welcomed) {
                continue;
            }
            for (const PlayerId id : racers) {
                // With {1, 2} announced and {2, 3} racing, 3 is reported as joined and 1 as left.
                // The machine that drives 3 is not told of its own player.
                if (std::ranges::find(announced_, id) == announced_.end() && !machine.racing.contains(id)) {
                    send(Peer{handle}, PlayerJoined{id});
                }
            }
            for (const PlayerId id : announced_) {
                if (std::ranges::find(racers, id) == racers.end()) {
                    send(Peer{handle}, PlayerLeft{id});
                }
            }
        }
        announced_.assign(racers.begin(), racers.end());
    }

    const Clock::time_point now = Clock::now();
    const auto race_micros =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now - race_start_).count());
    std::optional<RaceState> state;
    for (auto& [handle, machine] : machines_) {
        if (!machine.welcomed || now - machine.last_state < state_interval) {
            continue;
        }
        // Built at most once per pass and only when a machine is due, so machines served together
        // get the same sequence number.
        if (!state) {
            state = race_state_of(world, racers, race_, ++state_sequence_, 0, race_micros);
        }
        // The one field that differs between machines; it replaces the 0 passed above.
        state->input_sequence = machine.input_sequence;
        machine.last_state = now;
        send(Peer{handle}, *state);
    }
    // Runs even when no state was due, so that joins, leaves and the answers from `receive` are
    // not held up.
    transport_.flush();
}

// `world` must already be the new race's, as its track is what the guests build on. The message
// lists the racers itself, so `announced_` is replaced without separate joins and leaves.
void RaceHost::start_race(const World& world, std::span<const PlayerId> racers) {
    ++race_;
    race_start_ = Clock::now();
    announced_.assign(racers.begin(), racers.end());
    const NewRace next{.race = race_, .players = announced_, .track = world.get_track()};
    for (auto& [handle, machine] : machines_) {
        if (machine.welcomed) {
            send(Peer{handle}, next);
            // Clears the wait, so the next `send_state` gives this machine a state of the new race
            // at once.
            machine.last_state = {};
        }
    }
    transport_.flush();
}

}  // namespace kartovo::net
