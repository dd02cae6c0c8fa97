// Helpers shared by the tests: where things are, scratch folders, running the real
// binary with a time limit, and starting the Python fake servers under tests/fakes.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace test_support {

std::string binary_path();   // the vellicor executable of this build
std::string tests_dir();     // the tests/ folder of the source tree
std::string build_dir();     // the tests/ folder of the build tree (scratch space that persists)

// A fresh folder under the temporary folder, removed with everything in it at scope end.
struct temp_dir {
    std::string path;
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &data);

// Every process in the process table.
std::vector<pid_t> process_ids();

// Whether `pid` names a process that still runs: one that exists and has not ended (a
// process that ended but is not reaped yet does not run).
bool process_runs(pid_t pid);

// A process's parent (-1 when it is gone) and its command line, arguments joined by spaces
// ("" when it is gone).
pid_t parent_of(pid_t pid);
std::string command_line(pid_t pid);
// Chat worker processes whose command line names `folder` (their image folder lies in it).
std::vector<pid_t> chat_workers(const std::string &folder);

// Forks a process that runs `work` once, sends the text it returns back on a pipe and then
// waits to be killed: a stand-in for a viewer that keeps what it made. Returns its process id
// (-1 when it could not start) with the text in `said`; end it with kill_and_reap.
pid_t fork_and_hold(const std::function<std::string()> &work, std::string &said);
void kill_and_reap(pid_t pid);

struct run_result {
    int status = -1;         // exit status, or 128 + signal
    bool timed_out = false;  // killed after timeout_ms
    long long took_ms = 0;   // from the start to the end of the process
    std::string out;
    std::string err;
};

// Runs argv (argv[0] is a path) with extra "NAME=value" environment entries, feeding
// stdin_data on standard input, and collects both outputs. The child is killed after
// timeout_ms.
run_result run_process(const std::vector<std::string> &argv,
                       const std::vector<std::string> &env = {},
                       int timeout_ms = 10000,
                       const std::string &stdin_data = "");

// Runs a scenario whose checks a time limit of the program may decide when the machine is
// busy (say, a download given up after its limit, which leaves an emote as text).
// scenario(run) makes the checks of one run (run counts from 1) and returns true when such a
// limit may have run out in it, e.g. when a step took as long as the limit allows. A run that
// failed and that the clock may have decided runs again, `runs` times at most; the failures
// of the first other run, or of the last one, are reported.
void run_unless_clock_decided(int runs, const std::function<bool(int run)> &scenario);

// A background process started with pipes; see start_server.
struct server_process {
    pid_t pid = -1;
    int port = 0;
    int stdin_fd = -1;    // closing it tells a fake server to quit
    int stdout_fd = -1;
    std::string first_line;
};

// Starts /usr/bin/python3 with the given script (relative to tests/fakes or absolute) and
// arguments, and waits for its first output line, which must be "PORT <n>". Returns a
// process with pid -1 when it fails to start in time. The limit only guards against a hang:
// a server that makes its test CA or its files first, on a machine busy with a whole test
// suite, may take far longer than its usual fraction of a second.
server_process start_server(const std::string &script, const std::vector<std::string> &args,
                            int timeout_ms = 120000);

// Closes the server's standard input, waits up to two seconds for it to end, then kills it.
void stop_server(server_process &server);

// A way to run a program as if the system had no fonts: `prefix` goes before the program's path
// and runs it with an empty folder in place of /usr/share/fonts, in a mount namespace of its own;
// `font` is a copy of a system monospace font in `folder`, for --font. `why` is not empty when
// this machine cannot (no unshare, no unprivileged namespaces, no monospace font to copy).
struct hidden_fonts {
    std::vector<std::string> prefix;
    std::string font;
    std::string why;
};
hidden_fonts hide_system_fonts(const std::string &folder);

} // namespace test_support
