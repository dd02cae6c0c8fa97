// Running the chat worker against the fake chat services of tests/fakes/chat.py.
#pragma once

#include "test-support.h"

#include <string>
#include <vector>

namespace test_support {

// The fake chat services with one scenario (see tests/fakes/chat.py), in a scratch folder
// of their own. Every request and client frame they see is in log().
struct chat_fake {
    temp_dir dir;
    server_process server;
    explicit chat_fake(const std::string &scenario_json);
    ~chat_fake();
    chat_fake(const chat_fake &) = delete;
    chat_fake &operator=(const chat_fake &) = delete;

    // The environment that sends the worker's connections here and trusts the test CA.
    std::vector<std::string> env(const std::vector<std::string> &extra = {}) const;
    std::string log() const;
};

// A JSON string literal of any bytes (valid UTF-8 is kept as it is).
std::string json_quote(const std::string &s);

// The fake's WebSocket step that sends `text` as one text frame.
std::string send_step(const std::string &text);

// The folder of the chat fakes' test CA (its ca.pem is made by the first fake started).
std::string chat_ca_dir();

// The command line "vellicor --chat-worker ARGS...".
std::vector<std::string> chat_worker_command(const std::vector<std::string> &args);

// The time the chat worker gives one emote download before the emote stays text. A
// worker run that took this long may have lost a download to a busy machine.
constexpr int emote_download_limit_ms = 1200;

// Runs "vellicor --chat-worker ARGS..." with its standard output and standard error kept
// apart. The limit only guards against a hang: a worker that needs a second alone takes
// tens of seconds in a sanitizer build on a machine busy with a whole test suite.
run_result run_chat_worker(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
                           int timeout_ms = 180000);

} // namespace test_support
