// Which sound outputs the players may use: only those whose server or device is there, best
// first, and never libmpv's SDL output, which would start SDL's sound inside the viewer.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test-support.h"
#include "vellicor.h"

namespace {

// A listening socket's file, as a sound server leaves it.
void make_socket(const std::string &path)
{
    // Binding a fresh stream socket leaves a socket-type file at path; the row that puts a plain
    // file at a server's place expects no output, so the kind of file matters, not only its
    // presence.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The strict less-than leaves at least one byte of the zeroed sun_path after the copied name,
    // so the path stays terminated without copying its zero.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    // An ASSERT in a void helper returns only from the helper; the caller wraps it in
    // ASSERT_NO_FATAL_FAILURE so a failed bind also stops the test.
    ASSERT_EQ(bind(fd, (sockaddr *)&address, sizeof address), 0) << path;
    close(fd);  // the file stays
}

TEST(SoundOutputs, OnlyThoseWithAServerOrDeviceInLibmpvsOrder)
{
    struct stat system_pulse;
    if (stat("/run/pulse/native", &system_pulse) == 0)
        GTEST_SKIP() << "this machine runs a system-wide PulseAudio server, which every row would find";
    test_support::temp_dir dir;
    // Row paths are relative, as "/run/pipewire-0" appended to dir.path, so every socket and file
    // lands in one of these three folders inside the temporary folder.
    const std::string runtime = dir.path + "/run", devices = dir.path + "/snd", shm = dir.path + "/shm";
    // mkdir fails on an existing or parentless folder, so runtime must come before runtime +
    // "/pulse".
    for (const std::string &folder : {runtime, runtime + "/pulse", devices, shm})
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // The JACK rows depend on this number: jack_default_1234_0 gives "jack" and jack_default_999_0
    // gives nothing, so the uid in the file name has to match places.uid.
    const unsigned uid = 1234;
    struct {
        const char *what;
        std::vector<std::string> sockets, files;
        // With a name given, a row can find a server without any socket (tcp:soundhost gives
        // "pulse"), and a PipeWire remote's name replaces pipewire-0 as the socket looked for.
        const char *pulse_server, *pipewire_remote;
        // Comma-separated in a fixed order, pipewire, pulse, alsa in the row that has all three;
        // empty when nothing is found.
        std::string outputs;
    } rows[] = {
        {"nothing at all", {}, {}, nullptr, nullptr, ""},
        {"a capture device and a control node only", {}, {"/snd/pcmC0D0c", "/snd/controlC0"}, nullptr, nullptr, ""},
        {"a PipeWire session", {"/run/pipewire-0"}, {}, nullptr, nullptr, "pipewire"},
        {"a PulseAudio session", {"/run/pulse/native"}, {}, nullptr, nullptr, "pulse"},
        {"PipeWire with its PulseAudio server and a card",
         {"/run/pipewire-0", "/run/pulse/native"},
         {"/snd/pcmC0D0p"},
         nullptr,
         nullptr,
         "pipewire,pulse,alsa"},
        {"a named remote PulseAudio server", {}, {}, "tcp:soundhost", nullptr, "pulse"},
        {"a PipeWire remote by another name", {"/run/studio-0"}, {}, nullptr, "studio-0", "pipewire"},
        {"a PipeWire remote named where nothing listens", {"/run/pipewire-0"}, {}, nullptr, "other", ""},
        {"a card's playback device", {}, {"/snd/pcmC1D3p"}, nullptr, nullptr, "alsa"},
        {"this user's JACK server", {"/shm/jack_default_1234_0"}, {}, nullptr, nullptr, "jack"},
        {"another user's JACK server", {"/shm/jack_default_999_0"}, {}, nullptr, nullptr, ""},
        {"a file where a server's socket should be", {}, {"/run/pulse/native"}, nullptr, nullptr, ""},
    };
    for (const auto &row : rows) {
        // Everything made for a row is recorded and unlinked afterwards, so each row sees only its
        // own sockets and files while the folders stay.
        std::vector<std::string> made;
        for (const std::string &socket : row.sockets) {
            ASSERT_NO_FATAL_FAILURE(make_socket(dir.path + socket));
            made.push_back(dir.path + socket);
        }
        for (const std::string &file : row.files) {
            test_support::write_file(dir.path + file, "");
            made.push_back(dir.path + file);
        }
        // Positional initialisation: the order must follow the members of sound_places.
        sound_places places = {runtime.c_str(), row.pulse_server, nullptr, row.pipewire_remote,
                               devices.c_str(), shm.c_str(),      uid};
        // 64 bytes comfortably hold the longest expected list, "pipewire,pulse,alsa", plus its
        // terminator.
        char outputs[64];
        find_audio_outputs(&places, outputs, sizeof outputs);
        EXPECT_EQ(std::string(outputs), row.outputs) << row.what;
        for (const std::string &path : made)
            unlink(path.c_str());
    }
}

// Without a session (no runtime folder) and without devices, there is no output to try.
TEST(SoundOutputs, NoSessionAndNoDevicesGiveNone)
{
    sound_places places = {nullptr, "", "", "", "/nonexistent/snd", "/nonexistent/shm", 0};
    // Prefilled with "x" so the check proves the function writes an empty string rather than
    // leaving the buffer alone.
    char outputs[64] = "x";
    find_audio_outputs(&places, outputs, sizeof outputs);
    EXPECT_STREQ(outputs, "");
}

} // namespace
