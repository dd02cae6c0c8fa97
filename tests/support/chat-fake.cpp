/*
 * Helpers for running the chat worker against the fake chat server. A chat_fake writes its
 * scenario into its own scratch folder, starts chat.py with the shared CA folder and the scenario
 * and log paths, and stops the server when destroyed. env points a worker at that server.
 */
#include "chat-fake.h"

#include <cstdio>

namespace test_support {

std::string json_quote(const std::string &s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
}

std::string send_step(const std::string &text)
{
    return "{\"send\": " + json_quote(text) + "}";
}

std::string chat_ca_dir()
{
    return build_dir() + "/chat-ca";
}

chat_fake::chat_fake(const std::string &scenario_json)
{
    write_file(dir.path + "/scenario.json", scenario_json);
    server = start_server("chat.py", {chat_ca_dir(), dir.path + "/scenario.json", dir.path + "/log"});
}

chat_fake::~chat_fake()
{
    stop_server(server);
}

std::vector<std::string> chat_fake::env(const std::vector<std::string> &extra) const
{
    // The redirect and CA entries come first, and the caller's extra entries follow them.
    std::vector<std::string> e = {"VELLICOR_CONNECT_TO=::127.0.0.1:" + std::to_string(server.port),
                                  "CURL_CA_BUNDLE=" + chat_ca_dir() + "/ca.pem"};
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
}

std::string chat_fake::log() const
{
    return read_file(dir.path + "/log");
}

std::vector<std::string> chat_worker_command(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {binary_path(), "--chat-worker"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

run_result run_chat_worker(const std::vector<std::string> &args, const std::vector<std::string> &env, int timeout_ms)
{
    return run_process(chat_worker_command(args), env, timeout_ms);
}

} // namespace test_support
