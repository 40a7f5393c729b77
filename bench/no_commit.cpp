// The benchmark's throw-away durability: preloaded (LD_PRELOAD) into a run,
// it makes every request to put a file on stable storage return at once
// having done nothing, so that a run measured with it and without it shows
// what its commits cost. Never for real use: nothing it "commits" is safe.
#include <fcntl.h>
#include <unistd.h>

extern "C" {
int fsync(int) { return 0; }
int fdatasync(int) { return 0; }
int syncfs(int) { return 0; }
int sync_file_range(int, off_t, off_t, unsigned int) { return 0; }
}
