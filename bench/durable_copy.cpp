// The benchmark's durable copy: what an in-place run must do at least,
// made alone. It copies a file to a new name (created exclusively, as the
// program's copy is) and puts the copy on stable storage: its data with
// fsync, its name with an fsync of the directory that holds it.
//   durable_copy FROM TO
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr size_t BLOCK = 1024 * 1024;

int fail(const char* what) {
    std::perror(what);
    return 1;
}

std::string parent_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return std::fprintf(stderr, "usage: durable_copy FROM TO\n"), 2;
    int in = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail(argv[1]);
    int out = open(argv[2], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) return fail(argv[2]);
    std::vector<char> block(BLOCK);
    for (;;) {
        ssize_t got = read(in, block.data(), block.size());
        if (got < 0) return fail(argv[1]);
        if (got == 0) break;
        for (ssize_t put = 0; put < got;) {
            ssize_t n = write(out, block.data() + put, size_t(got - put));
            if (n <= 0) return fail(argv[2]);
            put += n;
        }
    }
    if (fsync(out) != 0 || close(out) != 0) return fail(argv[2]);
    int dir = open(parent_of(argv[2]).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || fsync(dir) != 0 || close(dir) != 0) return fail("directory");
    return close(in) == 0 ? 0 : fail(argv[1]);
}
