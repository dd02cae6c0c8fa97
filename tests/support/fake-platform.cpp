/*
 * Starts, stops and queries the fake platform server process. start_fake_platform stops any
 * earlier server held by the same object, then launches platform.py with the shared build folder
 * and a new log file. The accessors derive the port, CA path, origin and worker environment from
 * the running server. Each query reads the log anew from disk and filters its lines by substring.
 */
#include "fake-platform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <sstream>

namespace test_support {

fake_platform::~fake_platform()
{
    stop_fake_platform(*this);
}

bool start_fake_platform(fake_platform &fp, const std::vector<std::string> &args)
{
    // Per-process counter that gives each start a distinct log name, e.g.
    // platform-log-4242-0.jsonl and then -1; the pid keeps parallel test processes apart.
    static std::atomic<int> serial{0};
    stop_fake_platform(fp);
    fp.dir = build_dir() + "/fakes";
    // mkdir's result is ignored, so an existing folder is simply reused.
    mkdir(fp.dir.c_str(), 0700);
    fp.log_path = fp.dir + "/platform-log-" + std::to_string(getpid()) + "-" + std::to_string(serial++) + ".jsonl";
    // Removes any leftover log of the same name, so only this server's requests are read.
    unlink(fp.log_path.c_str());
    std::vector<std::string> argv = {"--dir", fp.dir, "--log", fp.log_path};
    argv.insert(argv.end(), args.begin(), args.end());
    // The first start of a build encodes the segments (about 16 s of processor time, longer
    // when a whole test suite shares the machine); the limit only guards against a hang.
    fp.server = start_server("platform.py", argv, 300000);
    return fp.server.pid > 0;
}

void stop_fake_platform(fake_platform &fp)
{
    stop_server(fp.server);
    if (!fp.log_path.empty())
        unlink(fp.log_path.c_str());
    fp.log_path.clear();
}

int fake_platform_port(const fake_platform &fp)
{
    return fp.server.port;
}

std::string fake_platform_ca(const fake_platform &fp)
{
    return fp.dir + "/ca.pem";
}

std::string fake_platform_origin(const fake_platform &fp)
{
    return "https://127.0.0.1:" + std::to_string(fp.server.port);
}

std::vector<std::string> fake_platform_env(const fake_platform &fp)
{
    return {"VELLICOR_CONNECT_TO=::127.0.0.1:" + std::to_string(fp.server.port),
            "CURL_CA_BUNDLE=" + fake_platform_ca(fp)};
}

std::vector<std::string> fake_platform_log(const fake_platform &fp)
{
    std::vector<std::string> lines;
    std::istringstream in(read_file(fp.log_path));
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

std::vector<std::string> fake_platform_requests(const fake_platform &fp, const std::vector<std::string> &fragments)
{
    std::vector<std::string> found;
    for (const std::string &line : fake_platform_log(fp)) {
        bool all = true;
        for (const std::string &fragment : fragments)
            all = all && line.find(fragment) != std::string::npos;
        if (all)
            found.push_back(line);
    }
    return found;
}

std::vector<std::string> fake_platform_mismatches(const fake_platform &fp)
{
    std::vector<std::string> found;
    for (const std::string &line : fake_platform_log(fp))
        if (line.find("\"error\": null") == std::string::npos)
            found.push_back(line);
    return found;
}

} // namespace test_support
