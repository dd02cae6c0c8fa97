#include "chat-fake.h"

#include "emotes.h"
#include "workers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace test_support {

namespace {

const char inline_flag[] = "--inline-chat-worker";

// A test executable started with inline_flag runs the chat worker instead of its tests, the
// way the real entry point would: "--assets DIR" hands the worker the list that starts at
// DIR.
__attribute__((constructor)) void run_inline_worker()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(in, arg, '\0'))
        args.push_back(arg);
    if (args.size() < 2 || args[1] != inline_flag)
        return;
    args[1] = "--chat-worker";
    std::vector<char *> argv;
    size_t first = 1;
    if (args.size() >= 4 && args[2] == "--assets") {
        gui_emotes_directory(args[3].c_str());
        first = 3;
    }
    for (size_t i = first; i < args.size(); i++)
        argv.push_back(args[i].data());
    argv.push_back(nullptr);
    int status = chat_worker_main((int)argv.size() - 1, argv.data());
    fflush(nullptr);
    _exit(status);
}

bool binary_runs_chat_worker()
{
    static int known = -1;
    if (known < 0) {
        run_result r = run_process({binary_path(), "--chat-worker"}, {}, 10000);
        known = r.err.find("[--text|--sixel]") != std::string::npos;
    }
    return known;
}

} // namespace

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
    std::vector<std::string> argv;
    if (binary_runs_chat_worker()) {
        argv = {binary_path(), "--chat-worker"};
    } else {
        char self[4096];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        self[n > 0 ? n : 0] = '\0';
        argv = {self, inline_flag};
    }
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

run_result run_chat_worker(const std::vector<std::string> &args, const std::vector<std::string> &env, int timeout_ms)
{
    return run_process(chat_worker_command(args), env, timeout_ms);
}

} // namespace test_support
