// The benchmark's kernel copy: a file copied to a new name by the kernel
// alone (copy_file_range of the whole file, no byte through user space), the
// floor beside `cat` of what writing the log's bytes once costs.
//   kernel_copy FROM TO
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) return std::fprintf(stderr, "usage: kernel_copy FROM TO\n"), 2;
    int in = open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (in < 0 || fstat(in, &st) != 0) return std::perror(argv[1]), 1;
    // Created exclusively, as the program creates the files it makes.
    int out = open(argv[2], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) return std::perror(argv[2]), 1;
    for (off_t left = st.st_size; left > 0;) {
        ssize_t n = copy_file_range(in, nullptr, out, nullptr, size_t(left), 0);
        if (n <= 0) return std::perror(n == 0 ? "copy_file_range: file shrank" : "copy_file_range"), 1;
        left -= n;
    }
    if (close(out) != 0) return std::perror(argv[2]), 1;
    return close(in) == 0 ? 0 : (std::perror(argv[1]), 1);
}
