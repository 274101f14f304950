/*
 * One background thread carries datagrams between the front socket, which the machines send to,
 * and one socket per machine that faces the host. At each wake-up it polls the sockets, gives what
 * has arrived a due time or drops it, then sends what is due. The host's answers come back to the
 * socket their machine's datagrams left from, and that is how an answer finds its machine. While
 * the thread runs, the client list, the queue and the random generator belong to it alone and need
 * no lock; the loss fraction, the stop flag and the counts read from outside are atomic.
 */
#include "tests/net/lossy_relay.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace kartovo::net::test_support {

namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool same(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// A non-blocking UDP socket bound to 127.0.0.1 on any free port.
int open_socket() {
    // Non-blocking, so that a read loop ends on an empty socket instead of stalling the relay's
    // thread.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        throw std::runtime_error(std::string("relay: socket: ") + std::strerror(errno));
    }
    const sockaddr_in any = loopback(0);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
        ::close(fd);
        throw std::runtime_error(std::string("relay: bind: ") + std::strerror(errno));
    }
    return fd;
}

// The largest UDP datagram.
constexpr std::size_t datagram_room = 65'536;
// Datagrams read from one socket per wake-up at most, so that one busy sender
// cannot hold up the other direction.
constexpr int reads_per_wake = 256;

}  // namespace

LossyRelay::LossyRelay(std::uint16_t host_port, LinkShape shape)
    : shape_(shape), host_(loopback(host_port)), random_(shape.seed), loss_(shape.loss) {
    front_ = open_socket();
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    ::getsockname(front_, reinterpret_cast<sockaddr*>(&bound), &size);
    port_ = ntohs(bound.sin_port);
    // Started last, because `run` uses the front socket and the members set above.
    thread_ = std::thread([this] { run(); });
}

LossyRelay::~LossyRelay() {
    stop_ = true;
    // The sockets are closed after the join, as the thread still polls and sends on them until it
    // sees `stop_`.
    thread_.join();
    for (const Client& client : clients_) {
        ::close(client.socket);
    }
    ::close(front_);
}

void LossyRelay::queue(int from, const sockaddr_in& to, const std::byte* bytes, std::size_t size,
                       std::chrono::steady_clock::time_point now) {
    ++handled_;
    // A loss of 0.05 gives 50'000, so draws 0 to 49'999 of a million are lost; 0 loses none and 1
    // loses all. The draw comes first in the condition, so a full queue does not shift the random
    // sequence.
    const auto threshold = static_cast<std::uint64_t>(loss_ * 1'000'000.0);
    if (random_() % 1'000'000 < threshold || in_flight_.size() >= max_in_flight) {
        ++lost_;
        return;
    }
    in_flight_.push_back(Datagram{now + shape_.delay, from, to, std::vector<std::byte>(bytes, bytes + size)});
}

void LossyRelay::take_from_machines(std::chrono::steady_clock::time_point now) {
    std::array<std::byte, datagram_room> buffer;
    for (int k = 0; k < reads_per_wake; ++k) {
        sockaddr_in source{};
        socklen_t size = sizeof source;
        const ssize_t got =
            ::recvfrom(front_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&source), &size);
        if (got < 0) {
            return;
        }
        // Only machines on this one: the relay never sends anywhere else.
        if (source.sin_family != AF_INET || source.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) {
            continue;
        }
        auto client = std::ranges::find_if(clients_, [&](const Client& c) { return same(c.address, source); });
        if (client == clients_.end()) {
            if (clients_.size() == max_clients) {
                continue;
            }
            clients_.push_back(Client{source, open_socket()});
            // `push_back` may have moved the clients, so the iterator is taken anew.
            client = clients_.end() - 1;
        }
        queue(client->socket, host_, buffer.data(), static_cast<std::size_t>(got), now);
    }
}

void LossyRelay::take_from_host(const Client& client, std::chrono::steady_clock::time_point now) {
    std::array<std::byte, datagram_room> buffer;
    for (int k = 0; k < reads_per_wake; ++k) {
        sockaddr_in source{};
        socklen_t size = sizeof source;
        const ssize_t got =
            ::recvfrom(client.socket, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&source), &size);
        if (got < 0) {
            return;
        }
        if (same(source, host_)) {
            // Sent from the front socket, so the machine sees the answer come from the port it
            // connected to.
            queue(front_, client.address, buffer.data(), static_cast<std::size_t>(got), now);
        }
    }
}

void LossyRelay::send_due(std::chrono::steady_clock::time_point now) {
    while (!in_flight_.empty() && in_flight_.front().due <= now) {
        const Datagram& d = in_flight_.front();
        // A full socket buffer loses the datagram, as a congested link would.
        if (::sendto(d.from, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&d.to),
                     sizeof d.to) >= 0) {
            ++forwarded_;
        } else {
            ++lost_;
        }
        in_flight_.pop_front();
    }
}

void LossyRelay::run() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + lifetime;
    std::vector<pollfd> watched;
    // Every datagram waits the same delay, so the queue stays in order of due time.
    for (Clock::time_point now = Clock::now(); !stop_ && now < end && handled_ < max_datagrams; now = Clock::now()) {
        auto wait = std::chrono::milliseconds(5);
        // Rounded up, as a wait cut short would wake before the datagram is due: 2.3 ms left waits
        // 3 ms, an overdue one 0. The 5 ms cap bounds how long the thread sleeps before it looks
        // at `stop_` again.
        if (!in_flight_.empty()) {
            wait = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(in_flight_.front().due - now),
                              std::chrono::milliseconds(0), wait);
        }
        // The front socket sits at 0 and client k - 1 at k; clients are appended and not removed,
        // so the indices still match after new ones join.
        watched.assign(1, pollfd{front_, POLLIN, 0});
        for (const Client& client : clients_) {
            watched.push_back(pollfd{client.socket, POLLIN, 0});
        }
        ::poll(watched.data(), watched.size(), static_cast<int>(wait.count()));
        // Read again after the wait, or the delay would be counted from before the datagrams
        // arrived.
        now = Clock::now();
        if (watched[0].revents & POLLIN) {
            take_from_machines(now);
        }
        // `take_from_machines` may have added clients; those are read next time.
        for (std::size_t k = 1; k < watched.size(); ++k) {
            if (watched[k].revents & POLLIN) {
                take_from_host(clients_[k - 1], now);
            }
        }
        send_due(now);
    }
}

}  // namespace kartovo::net::test_support
