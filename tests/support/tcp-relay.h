// A TCP relay on 127.0.0.1 that a test can take down and bring back on the same port, to
// show a program what a server that goes away and comes back looks like: while it is down,
// every open connection is cut and new ones are refused.
#pragma once

#include <atomic>
#include <thread>

namespace test_support {

struct tcp_relay {
    int port = 0;           // the relay's own port, kept across down/up
    int target_port = 0;    // where connections are sent
    int listener = -1;
    int wake[2] = {-1, -1};
    std::thread worker;
    std::atomic<bool> running{false};

    tcp_relay() = default;
    ~tcp_relay();
    tcp_relay(const tcp_relay &) = delete;
    tcp_relay &operator=(const tcp_relay &) = delete;
};

// Reserves a free port for the relay (listening, but not yet relaying); returns the port or 0.
int tcp_relay_reserve(tcp_relay &relay);
// Starts relaying to 127.0.0.1:target_port on the reserved port (again after a down).
bool tcp_relay_up(tcp_relay &relay, int target_port);
// Cuts every connection and stops listening until the next tcp_relay_up.
void tcp_relay_down(tcp_relay &relay);

} // namespace test_support
