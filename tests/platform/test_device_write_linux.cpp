// A write of a device that blocks after its wait said it could be written:
// a terminal whose reader has stopped taking bytes, its buffer full. Such a
// write is woken while it lasts, so that an interruption that landed
// between the wait and the write is answered within 0.2 s, not when the
// terminal next takes bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "platform/host/linux/host_linux.h"

namespace {

// A pseudo-terminal whose other end reads nothing until drained.
struct Terminal {
    int master = -1;
    int slave = -1;  // blocking: the program's side
    Terminal() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
        const char* name = ::ptsname(master);
        if (name) slave = ::open(name, O_RDWR | O_NOCTTY);
    }
    ~Terminal() {
        if (slave >= 0) ::close(slave);
        if (master >= 0) ::close(master);
    }
    // Fills the terminal's buffers through a descriptor of its own that does
    // not block (the program's side keeps blocking).
    bool fill() {
        int side = ::open(::ptsname(master), O_WRONLY | O_NOCTTY | O_NONBLOCK);
        if (side < 0) return false;
        std::string block(4096, 'x');
        while (::write(side, block.data(), block.size()) > 0) {
        }
        bool full = errno == EAGAIN;
        ::close(side);
        return full;
    }
    void drain() {
        int flags = ::fcntl(master, F_GETFL);
        (void)::fcntl(master, F_SETFL, flags | O_NONBLOCK);
        char bytes[4096];
        while (::read(master, bytes, sizeof bytes) > 0) {
        }
    }
};

TEST(DeviceWrite, ABlockedWriteOfATerminalIsWokenWithinAFewHundredths) {
    Terminal t;
    ASSERT_GE(t.slave, 0) << "no pseudo-terminal";
    ASSERT_TRUE(t.fill());
    // Without the wake the write would wait for the reader for good: the
    // test's reader takes the bytes from 5 s on, so that it fails, not hangs.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread reader([&] {
        std::unique_lock<std::mutex> lock(m);
        if (cv.wait_for(lock, std::chrono::seconds(5), [&] { return done; })) return;
        while (!done) {  // from then on, every byte as it comes
            lock.unlock();
            t.drain();
            lock.lock();
            cv.wait_for(lock, std::chrono::milliseconds(10), [&] { return done; });
        }
    });
    std::vector<char> bytes(64 * 1024, 'y');
    auto start = std::chrono::steady_clock::now();
    ssize_t n = linux_device_write(t.slave, bytes.data(), bytes.size());
    int e = errno;
    auto took = std::chrono::steady_clock::now() - start;
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    cv.notify_all();
    reader.join();
    EXPECT_LT(took, std::chrono::milliseconds(200));
    // Ended by the wake: with the bytes taken so far, or none.
    EXPECT_TRUE((n < 0 && e == EINTR) || (n >= 0 && size_t(n) < bytes.size())) << n << " errno " << e;
}

// A device that takes the bytes is written as ::write writes it.
TEST(DeviceWrite, AWriteThatDoesNotBlockIsWhole) {
    Terminal t;
    ASSERT_GE(t.slave, 0) << "no pseudo-terminal";
    const char text[] = "abc";
    EXPECT_EQ(linux_device_write(t.slave, text, 3), 3);
    char got[8] = {};
    EXPECT_EQ(::read(t.master, got, sizeof got), 3);
    EXPECT_EQ(std::string(got, 3), "abc");
}

}  // namespace
