// Runs a process-mode entry point (such as stream_worker_main) in a forked child of the test,
// as the executable would run it: its own standard output and error, its own exit status.
// For entry points that the executable does not dispatch to yet.
#pragma once

#include "test-support.h"

#include <string>
#include <vector>

namespace test_support {

using entry_point = int (*)(int argc, char **argv);

// Forks; the child sets the "NAME=value" entries of env, sends its standard output and error
// into pipes, calls entry(argv) and exits with its result (or with the status of an exit()
// inside it). The child is killed after timeout_ms.
run_result run_in_fork(entry_point entry, const std::vector<std::string> &argv,
                       const std::vector<std::string> &env = {}, int timeout_ms = 10000);

} // namespace test_support
