/*
 * Relays TCP connections on the loopback address from a fixed port to a target port, using one
 * worker thread. tcp_relay_reserve binds the port; port 0 picks a free one, which is then kept.
 * tcp_relay_up opens a wake pipe and starts relay_loop. tcp_relay_down writes to that pipe and
 * joins the worker, which cuts every pair on its way out, then closes the listener so the port
 * refuses connections until the next up binds it again.
 */
#include "tcp-relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace test_support {

namespace {

int listen_on(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    // Lets a later tcp_relay_up bind the same port again, although connections that were just cut
    // may still linger on it.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, (sockaddr *)&a, sizeof a) != 0 || listen(fd, 64) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int connect_to(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (sockaddr *)&a, sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One poll loop carries every connection; a pair ends when either side closes.
void relay_loop(tcp_relay *relay)
{
    std::vector<std::pair<int, int>> pairs;
    char buffer[65536];
    for (;;) {
        // Rebuilt every round: index 0 is the wake pipe, 1 the listener, and pair i takes 2+2i for
        // the client and 3+2i for the upstream side.
        std::vector<pollfd> fds = {{relay->wake[0], POLLIN, 0}, {relay->listener, POLLIN, 0}};
        for (auto &p : pairs) {
            fds.push_back({p.first, POLLIN, 0});
            fds.push_back({p.second, POLLIN, 0});
        }
        if (poll(fds.data(), fds.size(), -1) < 0)
            continue;
        // Any event on the wake pipe, even a hang-up, ends the loop.
        if (fds[0].revents)
            break;
        if (fds[1].revents & POLLIN) {
            int client = accept4(relay->listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                int upstream = connect_to(relay->target_port);
                // When the target refuses, the client is closed at once and sees what a missing
                // server would give.
                if (upstream < 0)
                    close(client);
                else
                    pairs.push_back({client, upstream});
            }
        }
        std::vector<bool> dead(pairs.size(), false);
        for (size_t i = 0; i < pairs.size(); i++)
            for (int side = 0; side < 2 && !dead[i]; side++) {
                // Once one side of a pair has failed, its other side is not read this round.
                const pollfd &f = fds[2 + 2 * i + side];
                if (!f.revents)
                    continue;
                int from = side ? pairs[i].second : pairs[i].first, to = side ? pairs[i].first : pairs[i].second;
                ssize_t n = read(from, buffer, sizeof buffer);
                // Writes loop until all n bytes are out; a failed write marks the pair dead, just
                // as a closed reader does.
                for (ssize_t done = 0; n > 0 && done < n;) {
                    ssize_t w = write(to, buffer + done, (size_t)(n - done));
                    if (w <= 0) {
                        n = -1;
                        break;
                    }
                    done += w;
                }
                if (n <= 0)
                    dead[i] = true;
            }
        // Walked backwards so that erasing pair i leaves the indices of the pairs still to be
        // checked unchanged.
        for (size_t i = pairs.size(); i-- > 0;)
            if (dead[i]) {
                close(pairs[i].first);
                close(pairs[i].second);
                pairs.erase(pairs.begin() + (long)i);
            }
    }
    for (auto &p : pairs) {
        // shutdown ends the client's connection even if another process still holds a copy of the
        // descriptor.
        shutdown(p.first, SHUT_RDWR);
        close(p.first);
        close(p.second);
    }
}

} // namespace

tcp_relay::~tcp_relay()
{
    // Stops the worker first; a relay that was reserved but never started still owns its listener,
    // which is closed here.
    tcp_relay_down(*this);
    if (listener >= 0)
        close(listener);
}

int tcp_relay_reserve(tcp_relay &relay)
{
    // Binds only when nothing is bound, so after a down it binds the kept port again rather than a
    // new one.
    if (relay.listener < 0) {
        relay.listener = listen_on(relay.port);
        if (relay.listener < 0)
            return 0;
        sockaddr_in a = {};
        socklen_t size = sizeof a;
        // With port 0 the kernel chose the port, and getsockname reads the chosen number back into
        // relay.port.
        getsockname(relay.listener, (sockaddr *)&a, &size);
        relay.port = ntohs(a.sin_port);
    }
    return relay.port;
}

bool tcp_relay_up(tcp_relay &relay, int target_port)
{
    // Already running: target_port stays as it was and the call still succeeds.
    if (relay.running)
        return true;
    if (!tcp_relay_reserve(relay) || pipe2(relay.wake, O_CLOEXEC) != 0)
        return false;
    relay.target_port = target_port;
    // Set before the thread starts, so a down that follows this up finds it true and joins.
    relay.running = true;
    relay.worker = std::thread(relay_loop, &relay);
    return true;
}

void tcp_relay_down(tcp_relay &relay)
{
    if (!relay.running)
        return;
    (void)!write(relay.wake[1], "x", 1);
    // One byte on the pipe is enough to wake the worker; the join comes before the closes so the
    // worker never polls a closed descriptor.
    relay.worker.join();
    close(relay.wake[0]);
    close(relay.wake[1]);
    relay.wake[0] = relay.wake[1] = -1;
    // Closing the listening socket makes new connections fail at once, as with a server gone.
    close(relay.listener);
    relay.listener = -1;
    relay.running = false;
}

} // namespace test_support
