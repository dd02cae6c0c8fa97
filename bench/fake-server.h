// The tests' Python fakes (tests/fakes) for the benchmarks, which do not link the test support
// library: started with standard input on a pipe (a fake ends when it closes) and their first
// line, "PORT n", read.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char **environ;

struct fake_server;
inline void stop_fake(fake_server &server);

struct fake_server {
    pid_t pid = -1;
    int stdin_fd = -1;
    int port = 0;  // 0 when the fake did not start

    fake_server() = default;
    fake_server(const fake_server &) = delete;
    fake_server &operator=(const fake_server &) = delete;
    ~fake_server() { stop_fake(*this); }
};

// Closes the fake's standard input and waits for it to end; harmless when it is not running.
inline void stop_fake(fake_server &server)
{
    if (server.stdin_fd >= 0)
        close(server.stdin_fd);
    if (server.pid > 0)
        waitpid(server.pid, nullptr, 0);
    server.stdin_fd = server.pid = -1;
}

// Starts tests/fakes/SCRIPT with ARGS; false when it did not name its port.
inline bool start_fake(fake_server &server, const char *script, const std::vector<std::string> &args)
{
    std::string path = std::string(VELLICOR_TESTS_DIR) + "/fakes/" + script;
    std::vector<const char *> argv = {"/usr/bin/python3", "-u", path.c_str()};
    for (const auto &a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    int in[2], out[2];
    if (pipe(in) != 0)
        return false;
    if (pipe(out) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    int rc = posix_spawn(&server.pid, argv[0], &actions, nullptr, const_cast<char **>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    server.stdin_fd = in[1];
    if (rc != 0)
        server.pid = -1;
    std::string line;
    char c;
    while (rc == 0 && read(out[0], &c, 1) == 1 && c != '\n')  // the first start also encodes media
        line += c;
    close(out[0]);
    server.port = line.rfind("PORT ", 0) == 0 ? std::atoi(line.c_str() + 5) : 0;
    return server.port > 0;
}

// Points every request of this process at the fake, trusting its CA file.
inline void use_fake(const fake_server &server, const std::string &ca_file)
{
    setenv("VELLICOR_CONNECT_TO", ("::127.0.0.1:" + std::to_string(server.port)).c_str(), 1);
    setenv("CURL_CA_BUNDLE", ca_file.c_str(), 1);
}
