// A host racing with an honest machine while others throw garbage at its port:
// datagrams that are not ENet's, connections that say hello and then send
// random and mutated messages on both channels, and a flood above a machine's
// budget. Under the sanitizer build this also shows that nothing the network
// sends makes the host read or write outside its buffers.

#include "src/net/codec.hpp"
#include "src/net/race_host.hpp"

#include "src/logic/preset_worlds.hpp"
#include "tests/net/message_samples.hpp"
#include "tests/net/race_fixture.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace kartovo::net {
namespace {

using Bytes = std::vector<std::byte>;
using test_support::LoopbackRace;

// A plain UDP socket that sends to a port of 127.0.0.1 and nowhere else.
class LoopbackDatagrams {
public:
    LoopbackDatagrams() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0)) {
        if (fd_ < 0) {
            throw std::runtime_error("cannot open a UDP socket");
        }
    }
    LoopbackDatagrams(const LoopbackDatagrams&) = delete;
    LoopbackDatagrams& operator=(const LoopbackDatagrams&) = delete;
    ~LoopbackDatagrams() { ::close(fd_); }

    // A full socket buffer drops the datagram, as a busy network would.
    void send(std::uint16_t port, const Bytes& bytes) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

private:
    int fd_;
};

// A connection that said hello like a joining machine, then misbehaves.
struct Stranger {
    Transport link;
    // The players the host granted it, once its welcome has arrived.
    std::vector<PlayerId> granted;
    std::uint32_t sequence = 0;

    // Reads what the host sent (keeping the connection answered), at most a
    // bounded number of events.
    void drain() {
        for (int k = 0; k < 256; ++k) {
            std::optional<NetEvent> next = link.poll();
            if (!next) {
                return;
            }
            if (const auto* received = std::get_if<event::Received>(&*next)) {
                if (auto message = decode(received->packet.bytes())) {
                    if (const auto* welcome = std::get_if<Welcome>(&*message)) {
                        granted = welcome->players;
                    }
                }
            }
        }
    }
};

// The lines a host prints: machines joining, leaving and refused, and its
// race's lap lines; the winner's block is taken out before.
bool is_host_line(const std::string& line) {
    static const std::vector<std::regex> forms{
        std::regex(R"(Player #\d+ joined from 127\.0\.0\.1:\d+)"),
        std::regex(R"(Player #\d+ left)"),
        std::regex(R"(Refused a machine at 127\.0\.0\.1:\d+: .+)"),
        std::regex(R"(Player #\d+ completed lap \d+ \(\d+\.\d{3} seconds\))"),
    };
    return std::ranges::any_of(forms, [&](const std::regex& form) { return std::regex_match(line, form); });
}

// The lines of `text` that are none of the host's.
std::vector<std::string> unexpected_lines(std::string text, const GameOver& game_over) {
    if (game_over.winner) {
        const std::string block = winner_text(*game_over.winner);
        if (const std::size_t at = text.find(block); at != std::string::npos) {
            text.erase(at, block.size());
        }
    }
    std::vector<std::string> odd;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && !is_host_line(line)) {
            odd.push_back(line);
        }
    }
    return odd;
}

TEST(HostUnderFuzz, KeepsRacingCountsWhatItDropsAndPrintsOnlyItsLines) {
    LoopbackRace race(RaceTrack::new_example(0).value());
    LoopbackRace::Guest& honest = race.join();
    const PlayerId own = honest.shown.front();
    test_support::Drivers host_driver;
    test_support::Drivers honest_driver;

    constexpr std::size_t stranger_count = 6;
    std::vector<Stranger> strangers;
    for (std::size_t k = 0; k < stranger_count + 1; ++k) {
        strangers.push_back(Stranger{race.connect_raw(), {}, 0});
        strangers.back().link.send(strangers.back().link.server(), encode(Hello{}).value(), Channel::reliable);
        strangers.back().link.flush();
    }
    for (int k = 0; k < 30; ++k) {
        race.round(std::ref(honest_driver), std::ref(host_driver));
        for (Stranger& s : strangers) {
            s.drain();
        }
    }
    // Each stranger drives its car once, so that it races as a machine does
    // before its garbage starts.
    std::vector<PlayerId> stranger_players;
    for (Stranger& s : strangers) {
        ASSERT_EQ(s.granted.size(), 1u) << "a stranger was not welcomed";
        stranger_players.push_back(s.granted.front());
        const Inputs drive{.sequence = ++s.sequence,
                           .players = {{s.granted.front(), PlayerInput{1.0f, 0.0f, 0.0f, 0.0f}}}};
        s.link.send(s.link.server(), encode(drive).value(), Channel::unreliable_sequenced);
        s.link.flush();
    }
    for (int k = 0; k < 10; ++k) {
        race.round(std::ref(honest_driver), std::ref(host_driver));
    }
    ASSERT_EQ(race.host.remote_players().size(), strangers.size() + 1);
    // The last one only floods.
    Stranger& flooder = strangers.back();

    std::mt19937_64 random(0x6675'7a7a);
    auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    auto noise = [&](std::size_t size) {
        Bytes bytes(size);
        std::ranges::generate(bytes, [&] { return static_cast<std::byte>(random()); });
        return bytes;
    };
    std::vector<Bytes> valid;
    for (const test_support::Sample& sample : test_support::samples()) {
        valid.push_back(encode(sample.message).value());
    }
    // What each stranger may send of its own: inputs, requests and releases
    // for the player it was granted, which its changes turn into near misses.
    auto own_messages = [&](Stranger& s) {
        const PlayerId mine = s.granted.front();
        return std::vector<Bytes>{
            encode(Inputs{.sequence = ++s.sequence, .players = {{mine, PlayerInput{1.0f, 0.0f, 0.0f, 0.5f}}}}).value(),
            encode(PlayersRequested{.count = 1}).value(),
            encode(PlayersReleased{.players = {mine}}).value(),
        };
    };

    LoopbackDatagrams datagrams;
    const std::uint16_t port = race.host.port();
    std::uint64_t sent = 0;

    // Each stranger sends two messages a round, at most 400 a second at the
    // fixture's pace: within a machine's budget, so the host reads them all.
    constexpr int rounds = 1200;
    constexpr int flood_round = 600;
    constexpr std::size_t flood_size = 3000;
    std::uint32_t last_state = 0;
    // How far the host's and the honest machine's cars drove on the host lately.
    std::map<PlayerId, float> driven;
    std::map<PlayerId, glm::vec2> last_pos;
    for (const PlayerId id : {PlayerId(0), own}) {
        last_pos[id] = race.host_world->players().at(id).vehicle.pos;
    }
    float max_own_gap = 0.0f;
    int max_gap_round = 0;
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k + 1 < strangers.size(); ++k) {
            Stranger& s = strangers[k];
            for (int m = 0; m < 2; ++m) {
                Bytes bytes;
                switch (below(5)) {
                case 0: bytes = noise(below(4) == 0 ? below(max_message_size + 1) : below(64)); break;
                case 1: {
                    const std::vector<Bytes> mine = own_messages(s);
                    bytes = mine[below(mine.size())];
                    if (below(4) != 0) {
                        test_support::mutate(bytes, random);
                    }
                    break;
                }
                default:
                    bytes = valid[below(valid.size())];
                    test_support::mutate(bytes, random);
                    break;
                }
                const Channel channel = below(2) == 0 ? Channel::reliable : Channel::unreliable_sequenced;
                s.link.send(s.link.server(), bytes, channel);
                ++sent;
            }
            s.link.flush();
        }
        // Datagrams that are not ENet's: random bytes, now and then as large
        // as a datagram gets.
        for (int m = 0; m < 8; ++m) {
            datagrams.send(port, noise(below(64) == 0 ? 65'000 : below(1500)));
            ++sent;
        }
        if (round == flood_round) {
            for (std::size_t m = 0; m < flood_size; ++m) {
                const Bytes& bytes = valid[m % valid.size()];
                flooder.link.send(flooder.link.server(), bytes, m % 2 == 0 ? Channel::reliable
                                                                           : Channel::unreliable_sequenced);
            }
            flooder.link.flush();
            sent += flood_size;
        }

        race.round(std::ref(honest_driver), std::ref(host_driver));
        for (Stranger& s : strangers) {
            s.drain();
        }

        ASSERT_FALSE(honest.lost) << "round " << round;
        if (race.on_track(honest, own) && race.gap(honest, own) > max_own_gap) {
            max_own_gap = race.gap(honest, own);
            max_gap_round = round;
        }
        for (auto& [id, pos] : last_pos) {
            const glm::vec2 now = race.host_world->players().at(id).vehicle.pos;
            driven[id] += glm::length(now - pos);
            pos = now;
        }
        // Every two seconds of the race: both cars drove on (the drivers slow
        // to a crawl before sharp turns, 1.6 units in two seconds, but never
        // stop), and the honest machine got newer states from the host.
        if (round % 120 == 119) {
            for (auto& [id, distance] : driven) {
                EXPECT_GT(distance, 0.5f) << "player " << id.idx() << ", round " << round;
                distance = 0.0f;
            }
            const std::optional<RaceState>& newest = honest.guest.replica().newest();
            ASSERT_TRUE(newest);
            EXPECT_GT(newest->sequence, last_state) << "round " << round;
            last_state = newest->sequence;
        }
    }
    EXPECT_GT(sent, 20'000u);
    // The honest machine's car stayed on the host's path: its inputs were
    // applied all along. Measured 0.20 to 0.31 at most, once 0.73 on a busy
    // machine; a car whose inputs the host dropped drifts off until it is
    // put in place at `snap_distance`.
    EXPECT_LT(max_own_gap, 1.0f) << "round " << max_gap_round;
    EXPECT_TRUE(std::ranges::binary_search(race.host.remote_players(), own));
    EXPECT_EQ(honest.guest.drops().malformed, 0u);

    const DropCounts& drops = race.host.drops();
    EXPECT_GT(drops.malformed, 1000u);
    // The flood arrives within a second or two: the budget of those seconds
    // is read, the rest dropped unread.
    EXPECT_GT(drops.flooding, flood_size / 2);
    EXPECT_GT(drops.out_of_turn, 0u);
    EXPECT_GT(drops.foreign_players, 0u);

    // The strangers go; the host notices and races on with the honest machine.
    strangers.clear();
    for (int k = 0; k < 30; ++k) {
        race.round(std::ref(honest_driver), std::ref(host_driver));
    }
    EXPECT_EQ(race.host.machine_count(), 1u);
    EXPECT_FALSE(honest.lost);
    EXPECT_EQ(race.host.remote_players(), std::vector<PlayerId>{own});

    const std::string printed = race.host_out.str();
    EXPECT_EQ(unexpected_lines(printed, race.host_world->is_game_over()), std::vector<std::string>{}) << printed;
    // The check above saw the strangers' lines, not only lap lines: each
    // stranger's player joined, and left by a release or with its machine.
    for (const PlayerId id : stranger_players) {
        const std::string player = "Player #" + std::to_string(id.idx());
        EXPECT_NE(printed.find(player + " joined from 127.0.0.1:"), std::string::npos) << printed;
        EXPECT_NE(printed.find(player + " left\n"), std::string::npos) << printed;
    }
}

}  // namespace
}  // namespace kartovo::net
