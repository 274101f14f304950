// The main of the tests that shape the network between a host and its joined
// machines. They run in a network namespace of their own, made here before
// anything else starts: its only interface is a loopback of its own, so
// nothing they send can reach another machine or another program's ports.
// Where no namespace can be made, they fail with the reason instead of running
// on the machine's own network.

#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

namespace {

std::string reason(const char* step, int error) { return std::string(step) + ": " + std::strerror(error); }

// Moves this process into a new network namespace with its loopback up; the
// reason otherwise. Must run before any thread starts.
std::optional<std::string> enter_private_network() {
    // A new user namespace grants the rights to make the network one without
    // being root; as root, or where user namespaces are off, the network
    // namespace alone may still be allowed.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        const int user_error = errno;
        if (::unshare(CLONE_NEWNET) != 0) {
            return reason("unshare(CLONE_NEWUSER | CLONE_NEWNET)", user_error) + "; " +
                   reason("unshare(CLONE_NEWNET)", errno);
        }
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return reason("socket", errno);
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
        const int error = errno;
        ::close(fd);
        return reason("reading the flags of lo", error);
    }
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) {
        const int error = errno;
        ::close(fd);
        return reason("bringing lo up", error);
    }
    ::close(fd);

    struct if_nameindex* interfaces = ::if_nameindex();
    if (interfaces == nullptr) {
        return reason("listing the interfaces", errno);
    }
    std::optional<std::string> stranger;
    for (const struct if_nameindex* i = interfaces; i->if_index != 0; ++i) {
        if (std::string(i->if_name) != "lo") {
            stranger = std::string("the namespace has an interface other than lo: ") + i->if_name;
        }
    }
    ::if_freenameindex(interfaces);
    return stranger;
}

}  // namespace

int main(int argc, char** argv) {
    if (const std::optional<std::string> failure = enter_private_network()) {
        std::cerr << "Cannot make a private network namespace for these tests: " << *failure << '\n';
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
