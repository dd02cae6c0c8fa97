/*
 * Lets a test that holds file-override capabilities see permission checks enforced.
 * permissions_obeyed drops those capabilities from the calling thread's effective set and puts the
 * saved set back on destruction. read_refused and write_refused report whether the kernel answered
 * EACCES.
 */
#include "file-permissions.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace test_support {

namespace {

// The capabilities are per thread; the raw calls change only the calling one.
bool get_caps(__user_cap_data_struct *data)
{
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capget, &header, data) == 0;
}

bool set_caps(__user_cap_data_struct *data)
{
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capset, &header, data) == 0;
}

// The capabilities that bypass file permission checks; all three are numbered below 32, so they
// sit in data[0].
constexpr unsigned override_bits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);

} // namespace

permissions_obeyed::permissions_obeyed()
{
    __user_cap_data_struct data[2] = {};
    // When capget fails, or none of the three is effective, nothing is changed.
    if (!get_caps(data) || !(data[0].effective & override_bits))
        return;
    effective[0] = data[0].effective;
    effective[1] = data[1].effective;
    data[0].effective &= ~override_bits;
    restore = set_caps(data);
}

permissions_obeyed::~permissions_obeyed()
{
    __user_cap_data_struct data[2] = {};
    if (!restore || !get_caps(data))
        return;
    data[0].effective = effective[0];
    data[1].effective = effective[1];
    set_caps(data);
}

bool read_refused(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0)
        close(fd);
    return fd < 0 && errno == EACCES;
}

bool write_refused(const std::string &folder)
{
    std::string probe = folder + "/.write-probe";
    // With O_EXCL, a leftover probe file fails with EEXIST rather than being reused, which also
    // counts as not refused.
    int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        close(fd);
        unlink(probe.c_str());
    }
    return fd < 0 && errno == EACCES;
}

} // namespace test_support
