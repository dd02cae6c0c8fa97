// File permissions as an ordinary user meets them, also for tests that run as root.
#pragma once

#include <string>

namespace test_support {

// While it lives, the thread that made it (and every thread that thread starts meanwhile) is
// held to file permissions: root's capabilities that override them are taken out of the
// thread's effective set, and put back at the end. Does nothing for a user without them.
struct permissions_obeyed {
    permissions_obeyed();
    ~permissions_obeyed();
    permissions_obeyed(const permissions_obeyed &) = delete;
    permissions_obeyed &operator=(const permissions_obeyed &) = delete;
    bool restore = false;
    unsigned effective[2] = {};
};

// Whether the calling thread is refused reading the file at `path`; a test that needs an
// unreadable file checks this and skips with its reason when it cannot have one.
bool read_refused(const std::string &path);
// Whether the calling thread is refused making a file in `folder`.
bool write_refused(const std::string &folder);

} // namespace test_support
