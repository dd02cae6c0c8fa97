// Runs a fuzz target once on every file of the corpus folders (or files) named on the
// command line, so that a plain or sanitizer build replays the seeds and the reproducers
// of fixed faults as an ordinary test.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

bool read_file(const std::string &path, std::vector<uint8_t> &bytes)
{
    FILE *file = fopen(path.c_str(), "rb");
    if (!file)
        return false;
    bytes.clear();
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    bool ok = !ferror(file);
    fclose(file);
    return ok;
}

// The files of a folder in name order, or the path itself when it is a file.
std::vector<std::string> inputs_of(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return {};
    if (!S_ISDIR(st.st_mode))
        return {path};
    std::vector<std::string> files;
    if (DIR *dir = opendir(path.c_str())) {
        while (dirent *entry = readdir(dir)) {
            std::string file = path + "/" + entry->d_name;
            if (entry->d_name[0] != '.' && stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                files.push_back(file);
        }
        closedir(dir);
    }
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

int main(int argc, char **argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    int runs = 0;
    for (int i = 1; i < argc; i++) {
        std::vector<std::string> files = inputs_of(argv[i]);
        if (files.empty()) {
            fprintf(stderr, "replay: no input in %s\n", argv[i]);
            return 1;
        }
        for (const std::string &file : files) {
            std::vector<uint8_t> bytes;
            if (!read_file(file, bytes)) {
                fprintf(stderr, "replay: cannot read %s\n", file.c_str());
                return 1;
            }
            fprintf(stderr, "replay: %s\n", file.c_str());
            // A block of exactly the input's size, so that a read past its end is caught.
            std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.empty() ? 1 : bytes.size()]);
            std::copy(bytes.begin(), bytes.end(), exact.get());
            LLVMFuzzerTestOneInput(exact.get(), bytes.size());
            runs++;
        }
    }
    fprintf(stderr, "replay: %d inputs\n", runs);
    return runs > 0 ? 0 : 1;
}
