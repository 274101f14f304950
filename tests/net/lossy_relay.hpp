#pragma once

// A slow, lossy network between joined machines and their host, made in user
// space on loopback: a relay that forwards every datagram late, and loses some.
// Joined machines connect to the relay's port; for each of them the relay
// talks to the host from a socket of its own, so the host sees one address per
// machine as it would on a real network.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <random>
#include <thread>
#include <vector>

#include <netinet/in.h>

namespace kartovo::net::test_support {

// How the relay treats each datagram, in each direction.
struct LinkShape {
    std::chrono::milliseconds delay{100};
    // The fraction lost, from 0 to 1.
    double loss = 0.05;
    // Which datagrams are lost follows from this and their order.
    std::uint64_t seed = 1;
};

class LossyRelay {
public:
    // Opens a port on 127.0.0.1 and forwards between whoever sends to it (from
    // 127.0.0.1 only) and the host at 127.0.0.1:`host_port`. Nothing but
    // loopback addresses is ever sent to. Throws when a socket cannot be made.
    LossyRelay(std::uint16_t host_port, LinkShape shape);
    LossyRelay(const LossyRelay&) = delete;
    LossyRelay& operator=(const LossyRelay&) = delete;
    // Stops forwarding (what is still on the way is lost) and closes every socket.
    ~LossyRelay();

    // Where joined machines connect to.
    std::uint16_t port() const { return port_; }
    std::uint64_t forwarded() const { return forwarded_; }
    std::uint64_t lost() const { return lost_; }
    // From now on loses this fraction (0 to 1) of the datagrams it is given.
    void set_loss(double loss) { loss_ = loss; }

    // The relay gives up after this long or this many datagrams, so that a
    // test that forgets it cannot leave it running.
    static constexpr std::chrono::seconds lifetime{180};
    static constexpr std::uint64_t max_datagrams = 2'000'000;
    // Datagrams on the way at once, and machines served, at most.
    static constexpr std::size_t max_in_flight = 65'536;
    static constexpr std::size_t max_clients = 16;

private:
    struct Datagram {
        std::chrono::steady_clock::time_point due;
        int from;
        sockaddr_in to;
        std::vector<std::byte> bytes;
    };
    struct Client {
        sockaddr_in address;
        // Its own socket towards the host.
        int socket;
    };

    void run();
    // Queues what the machines sent, towards the host.
    void take_from_machines(std::chrono::steady_clock::time_point now);
    // Queues what the host sent to `client`, towards its machine.
    void take_from_host(const Client& client, std::chrono::steady_clock::time_point now);
    void send_due(std::chrono::steady_clock::time_point now);
    void queue(int from, const sockaddr_in& to, const std::byte* bytes, std::size_t size,
               std::chrono::steady_clock::time_point now);

    LinkShape shape_;
    sockaddr_in host_{};
    int front_ = -1;
    std::uint16_t port_ = 0;
    std::vector<Client> clients_;
    std::deque<Datagram> in_flight_;
    std::mt19937_64 random_;
    std::atomic<double> loss_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> forwarded_{0};
    std::atomic<std::uint64_t> lost_{0};
    std::uint64_t handled_ = 0;
    std::thread thread_;
};

}  // namespace kartovo::net::test_support
