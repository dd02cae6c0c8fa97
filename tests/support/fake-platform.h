// The fake Twitch, Kick and YouTube server (tests/fakes/platform.py) seen from a test: start
// it, point the program at it, read what it was asked. Its channel names and options are
// listed at the top of platform.py.
#pragma once

#include "test-support.h"

#include <string>
#include <vector>

namespace test_support {

// A running fake platform server; stopped (and its log removed) at scope end.
struct fake_platform {
    server_process server;
    std::string dir;       // test CA and cached segments, shared by every run of the build
    std::string log_path;  // one JSON object per request, in arrival order

    fake_platform() = default;
    ~fake_platform();
    fake_platform(const fake_platform &) = delete;
    fake_platform &operator=(const fake_platform &) = delete;
};

// Starts the server with extra options (e.g. {"--slow-ms", "500"}). The first start of a
// build encodes the test segments with ffmpeg, hence the generous time limit. Returns false
// when the server did not come up; fp.server.first_line then says what it printed.
bool start_fake_platform(fake_platform &fp, const std::vector<std::string> &args = {});
void stop_fake_platform(fake_platform &fp);

int fake_platform_port(const fake_platform &fp);
std::string fake_platform_ca(const fake_platform &fp);  // path of ca.pem
// "https://127.0.0.1:<port>": the live origin's base, reachable without the redirect.
std::string fake_platform_origin(const fake_platform &fp);

// The environment entries that send every libcurl connection of the program to the server
// and make it trust the test CA: VELLICOR_CONNECT_TO and CURL_CA_BUNDLE.
std::vector<std::string> fake_platform_env(const fake_platform &fp);

// The request log so far, one JSON text per request, written by Python's json.dumps with its
// default separators (", " and ": "), e.g. {"method": "POST", ..., "kind": "twitch-gql",
// "channel": "foo", "client": "dovrel", "status": 200, "error": null, ...}.
std::vector<std::string> fake_platform_log(const fake_platform &fp);

// Log lines that contain every one of the given fragments, e.g. {"\"kind\": \"segment\""}.
std::vector<std::string> fake_platform_requests(const fake_platform &fp, const std::vector<std::string> &fragments);

// Log lines of requests whose shape the server rejected (method, path, query, headers or body
// other than the platform expects); each carries the reason in "error".
std::vector<std::string> fake_platform_mismatches(const fake_platform &fp);

} // namespace test_support
