// The fault layer: the Nth host call of a kind fails as a real failure
// would, with the chosen DOS error code, and leaves the file as it was; calls
// are counted per kind across threads; the QUILVEX_TEST_FAIL form and the
// counts file.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/host/faults.h"
#include "platform/host/host.h"
#include "platform/streams/textstream.h"
#include "platform_fixture.h"

namespace {

// Sets faults by kind, number and DOS error code, makes real DOS or stream calls on drive D and
// compares the results, the last error, the counts and the bytes left on disk. The faults and
// counts are state of the whole process, shared by the tests and their threads, so the fixture
// clears them around each test. The order matters inside a test too: what only prepares the ground
// comes before plat_fault_clear, the fault is set after it, and the counts are read before further
// calls add to them.
class FaultTest : public DriveDTest {
protected:
    // The base set-up goes first, so that no call it makes is left in the counts a test starts
    // from.
    void SetUp() override {
        DriveDTest::SetUp();
        plat_fault_clear();
    }
    // A fault left set would strike calls of whichever test runs next in this process.
    void TearDown() override { plat_fault_clear(); }
};

// What a case works on: a file "f.txt" holding "abc", and what it opened.
struct Scene {
    // Borrowed from the fixture, for checks that look at the disk itself and not through the DOS
    // calls.
    const TempTree* tree;
    // -1 means none open. A case that closes the handle itself must put -1 back, or the loop
    // closes it a second time.
    int handle = -1;
    // Null means none open, under the same rule as the handle.
    TextStream* stream = nullptr;
};

// Opened for reading and writing, at position 0; the seek and read checks rely on that start.
int open_rw(Scene* s) { return s->handle = dos_open("D:\\f.txt", DOS_RDWR); }

// Each case runs prepare, clear, set, call, check, in that order. The fault is for call number 1
// alone, so a check may repeat the same kind of call and get a true answer.
TEST_F(FaultTest, EachKindFailsAsARealFailureAndLeavesTheFile) {
    struct Case {
        const char* name;
        FaultKind kind;
        // With 0 the expected error is looked up by plat_fault_default_error, so the table holds
        // no copy of the defaults.
        int code;                    // 0: the kind's default
        void (*prepare)(Scene*);     // before the faults are set: not counted
        intptr_t (*call)(Scene*);    // exactly one call of the kind
        // Mostly -1, but a write to a full disk gives 0, a count of bytes written, and only the
        // last error tells of the failure.
        intptr_t failed;             // what the call gives when it fails
        void (*check)(Scene*);       // after: the file as it was, and the like
    } cases[] = {
        {"open", FAULT_OPEN, 0, [](Scene*) {}, [](Scene*) -> intptr_t { return dos_open("D:\\f.txt", DOS_READ); },
         -1, [](Scene*) {}},
        {"create over a file", FAULT_CREATE, 0, [](Scene*) {},
         [](Scene*) -> intptr_t { return dos_create("D:\\f.txt"); }, -1, [](Scene*) {}},
        {"create new", FAULT_CREATE, DOSERR_DISK_FULL, [](Scene*) {},
         [](Scene*) -> intptr_t { return dos_create_new("D:\\new.txt"); }, -1,
         [](Scene* s) { EXPECT_EQ(test_host::kind_of(s->tree->at("new.txt")), test_host::Kind::None); }},
        {"create the swap file", FAULT_CREATE, 0, [](Scene*) {},
         [](Scene*) -> intptr_t {
             int kept;
             return dos_create_temp("D:\\$AA.AAA", &kept);
         },
         -1, [](Scene* s) { EXPECT_EQ(test_host::kind_of(s->tree->at("$AA.AAA")), test_host::Kind::None); }},
        {"read", FAULT_READ, 0, [](Scene* s) { open_rw(s); },
         [](Scene* s) -> intptr_t {
             char buf[4];
             return dos_read(s->handle, buf, 3);
         },
         -1, [](Scene* s) { EXPECT_EQ(dos_seek(s->handle, 0, DOS_SEEK_CUR), 0) << "the position moved"; }},
        {"a stream's read", FAULT_READ, 0, [](Scene* s) { s->stream = ts_open("D:\\f.txt", "r"); },
         [](Scene* s) -> intptr_t {
             char buf[8];
             return ts_gets(buf, sizeof buf, s->stream) ? 0 : -1;
         },
         -1, [](Scene* s) { EXPECT_NE(ts_error(s->stream), 0); }},
        {"write, a full disk", FAULT_WRITE, 0, [](Scene* s) { open_rw(s); },
         [](Scene* s) -> intptr_t { return dos_write(s->handle, "XYZ", 3); }, 0, [](Scene*) {}},
        {"write, a write fault", FAULT_WRITE, DOSERR_WRITE_FAULT, [](Scene* s) { open_rw(s); },
         [](Scene* s) -> intptr_t { return dos_write(s->handle, "XYZ", 3); }, -1, [](Scene*) {}},
        {"a stream's write", FAULT_WRITE, 0,
         [](Scene* s) {
             s->stream = ts_open("D:\\out.txt", "w");
             // The line must stay in the stream's buffer here: the write that is to fail is the
             // one ts_flush makes, after the counts are cleared.
             ASSERT_EQ(ts_puts("line\n", s->stream), 0);
         },
         [](Scene* s) -> intptr_t { return ts_flush(s->stream); }, -1,
         [](Scene* s) {
             EXPECT_NE(ts_error(s->stream), 0);
             EXPECT_EQ(ts_close(s->stream), -1) << "a stream that failed to write closes with -1";
             // Already closed above, so the loop must not close it again.
             s->stream = nullptr;
             // The file was created during prepare, but the failed write put none of the five
             // characters into it.
             EXPECT_EQ(s->tree->read("out.txt"), "");
         }},
        {"seek", FAULT_SEEK, 0, [](Scene* s) { open_rw(s); },
         [](Scene* s) -> intptr_t { return dos_seek(s->handle, 2, DOS_SEEK_SET); }, -1,
         [](Scene* s) {
             char c = 0;
             // This read is of another kind than the fault and goes through. Had the failed seek
             // moved to 2, it would give 'c'.
             EXPECT_EQ(dos_read(s->handle, &c, 1), 1);
             EXPECT_EQ(c, 'a') << "the position moved";
         }},
        {"close", FAULT_CLOSE, 0, [](Scene* s) { open_rw(s); },
         [](Scene* s) -> intptr_t { return dos_close(s->handle); }, -1,
         [](Scene* s) {
             HostFileInfo info;
             EXPECT_NE(host_info(s->handle, &info), HOST_OK) << "a failed close still releases the handle";
             // The handle is gone although dos_close gave -1, so the loop must not close it once
             // more.
             s->handle = -1;
         }},
        {"delete", FAULT_DELETE, 0, [](Scene*) {}, [](Scene*) -> intptr_t { return dos_delete("D:\\f.txt"); },
         -1, [](Scene*) {}},
        {"rename", FAULT_RENAME, 0, [](Scene*) {},
         [](Scene*) -> intptr_t { return dos_rename("D:\\f.txt", "D:\\g.txt"); }, -1,
         [](Scene* s) { EXPECT_EQ(test_host::kind_of(s->tree->at("g.txt")), test_host::Kind::None); }},
        {"commit", FAULT_COMMIT, 0, [](Scene* s) { open_rw(s); },
         [](Scene* s) -> intptr_t { return dos_commit(s->handle); }, -1, [](Scene*) {}},
        // (Read-only: on Windows another handle may lock the file only while
        // no handle has it open for writing.)
        {"lock", FAULT_LOCK, 0, [](Scene* s) { s->handle = dos_open("D:\\f.txt", DOS_READ); },
         [](Scene* s) -> intptr_t { return dos_lock(s->handle); }, -1,
         [](Scene*) {
             // A second handle finds out whether the lock is held: its own lock is call number 2,
             // past the fault, and can be refused only by a real lock.
             int other = dos_open("D:\\f.txt", DOS_READ);
             EXPECT_EQ(dos_lock(other), 0) << "the failed lock was taken";
             dos_close(other);
         }},
        {"truncate", FAULT_TRUNCATE, 0, [](Scene* s) { open_rw(s); },
         [](Scene* s) -> intptr_t { return dos_truncate(s->handle, 1); }, -1, [](Scene*) {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written afresh for each case, so that a case never starts from what the one before left.
        tree.write("f.txt", "abc");
        Scene scene{&tree};
        c.prepare(&scene);
        // Takes the calls of prepare out of the counts. In the read case the open would otherwise
        // count as 1 where the loop below expects 0.
        plat_fault_clear();
        ASSERT_TRUE(plat_fault_set(c.kind, 1, c.code));
        EXPECT_EQ(c.call(&scene), c.failed);
        // Read before check runs, since the calls made there may set an error of their own.
        EXPECT_EQ(dos_last_error(), c.code ? c.code : plat_fault_default_error(c.kind));
        // The failing call counts too, so the count is 1 and not 0.
        EXPECT_EQ(plat_fault_count(c.kind), 1u);
        // A call of one kind must not make host calls of another on the way, or a fault number
        // chosen for that other kind would be off by one.
        for (int k = 0; k < FAULT_KINDS; ++k) {
            if (k == c.kind) continue;
            EXPECT_EQ(plat_fault_count(FaultKind(k)), 0u) << plat_fault_name(FaultKind(k));
        }
        c.check(&scene);
        EXPECT_EQ(tree.read("f.txt"), "abc") << "the file was touched";
        if (scene.stream) ts_close(scene.stream);
        // Closed before the final clear, so these closes leave no count for the next case.
        if (scene.handle >= 0) dos_close(scene.handle);
        plat_fault_clear();
    }
}

// The error report names what an injected failure stands for.
TEST_F(FaultTest, TheErrorReportDescribesTheInjectedFailure) {
    // Set before the create, which is of another kind and so neither fails nor uses up the fault.
    ASSERT_TRUE(plat_fault_set(FAULT_WRITE, 1));
    int h = dos_create("D:\\f.txt");
    ASSERT_GE(h, 0);
    EXPECT_EQ(dos_write(h, "x", 1), 0);
    testing::internal::CaptureStderr();
    dos_perror("OUT");
    std::string line = testing::internal::GetCapturedStderr();
    // Windows: the system's text of ERROR_DISK_FULL.
    const std::string full = test_host::on_windows() ? test_host::system_message(112) : "No space left on device";
    // A search limited to position 0 makes this a test of the line's beginning; what follows the
    // description is left open.
    EXPECT_EQ(line.rfind(std::string("OUT: ") + full, 0), 0u) << line;
    dos_close(h);
}

// Five writes, the third chosen: alone, or with every one after it.
TEST_F(FaultTest, TheNthCallAloneOrFromItOn) {
    struct Case {
        bool onward;
        std::vector<int32_t> results;
        std::string file;
    } cases[] = {
        {false, {1, 1, 0, 1, 1}, "1245"},
        {true, {1, 1, 0, 0, 0}, "12"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.onward ? "onward" : "alone");
        // Creating the file again empties it, so the second case does not see the digits of the
        // first.
        int h = dos_create("D:\\f.txt");
        ASSERT_GE(h, 0);
        plat_fault_clear();
        ASSERT_TRUE(plat_fault_set(FAULT_WRITE, 3, 0, c.onward));
        std::vector<int32_t> results;
        // A failed write leaves the position alone. With only the third failing, '4' lands right
        // behind '2' and the file reads 1245 without a gap.
        for (char d = '1'; d <= '5'; ++d) results.push_back(dos_write(h, &d, 1));
        EXPECT_EQ(results, c.results);
        // Calls go on being counted after the fault has struck, failed ones included.
        EXPECT_EQ(plat_fault_count(FAULT_WRITE), 5u);
        plat_fault_clear();
        EXPECT_EQ(dos_close(h), 0);
        EXPECT_EQ(tree.read("f.txt"), c.file);
    }
}

// A fault by file counts that file's calls of the kind alone, whichever
// handle makes them (its name's letters compare without case); "<temp>" is
// the vanishing files'.
TEST_F(FaultTest, FaultsByFileCountThatFileAlone) {
    tree.write("a.txt", "abc");
    tree.write("b.txt", "abc");
    ASSERT_TRUE(plat_fault_set(FAULT_WRITE, 2, DOSERR_DISK_FULL, false, "B.TXT"));
    // This second fault stands beside the first and must not disturb it: the two differ in kind
    // and in file.
    ASSERT_TRUE(plat_fault_set(FAULT_READ, 1, 0, true, "<temp>"));
    int a = dos_open("D:\\a.txt", DOS_RDWR), b = dos_open("D:\\b.txt", DOS_RDWR);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(dos_write(a, "1", 1), 1);
    EXPECT_EQ(dos_write(b, "2", 1), 1);  // b.txt's first
    EXPECT_EQ(dos_close(b), 0);
    EXPECT_EQ(dos_write(a, "3", 1), 1);
    // The new handle starts at position 0 again, while the file's count goes on from 1.
    b = dos_open("D:\\b.txt", DOS_RDWR);
    ASSERT_GE(b, 0);
    EXPECT_EQ(dos_write(b, "4", 1), 0);  // its second, through another handle
    EXPECT_EQ(dos_last_error(), DOSERR_DISK_FULL);
    // The refused "4" did not move the position, so "5" overwrites the "2" at the start: 5bc.
    EXPECT_EQ(dos_write(b, "5", 1), 1);
    EXPECT_EQ(plat_fault_count(FAULT_WRITE), 5u);
    // Asked for in lower case though the fault was set as B.TXT. The count is 3: "2", the refused
    // "4" and "5".
    EXPECT_EQ(plat_fault_file_count("b.txt", FAULT_WRITE), 3u);
    EXPECT_EQ(plat_fault_file_count("A.TXT", FAULT_WRITE), 2u);
    EXPECT_EQ(plat_fault_calls(), 9u);  // three opens, five writes, a close
    for (int h : {a, b}) EXPECT_EQ(dos_close(h), 0);
    EXPECT_EQ(tree.read("a.txt"), "13c");
    EXPECT_EQ(tree.read("b.txt"), "5bc");
    // An entry may name a file before an @, but neither an empty name nor one with a directory is
    // accepted.
    EXPECT_NE(plat_fault_configure("@write:1"), nullptr);
    EXPECT_NE(plat_fault_configure("a/b@write:1"), nullptr);
    EXPECT_EQ(plat_fault_configure("LOG.TXT@write:1+:39,<temp>@seek:3,~QUILVEX.$$$@create:1"), nullptr);
}

// Calls of several threads share one count: the chosen number fails once.
TEST_F(FaultTest, CountsAreSharedByEveryThread) {
    constexpr int THREADS = 4, CALLS = 2000;
    tree.write("f.txt", "abc");
    // Four threads of 2000 seeks make 8000, so number 5000 is reached whichever way they
    // interleave, while no thread alone gets that far.
    ASSERT_TRUE(plat_fault_set(FAULT_SEEK, 5000, DOSERR_SEEK));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&failures] {
            int h = dos_open("D:\\f.txt", DOS_READ);
            for (int i = 0; i < CALLS; ++i)
                if (dos_seek(h, 1, DOS_SEEK_SET) != 1) {
                    // The last error belongs to the calling thread; the seeks that succeed
                    // elsewhere meanwhile must not change it.
                    EXPECT_EQ(dos_last_error(), DOSERR_SEEK);  // the failing thread's own error
                    ++failures;
                }
            dos_close(h);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 1);
    EXPECT_EQ(plat_fault_count(FAULT_SEEK), uint64_t(THREADS * CALLS));
    EXPECT_EQ(plat_fault_count(FAULT_OPEN), uint64_t(THREADS));
}

TEST_F(FaultTest, TestFailValues) {
    // An entry is a kind, a call number, an optional + for every later call, and an optional error
    // code. The longest number here is the largest that 64 bits hold.
    const char* good[] = {"write:17:39", "read:1,write:2+", "open:3:5,open:4", "lock:1:33",
                          "truncate:18446744073709551615", "commit:2+:29,close:1,delete:1,rename:1,seek:9,create:2"};
    for (const char* value : good) {
        SCOPED_TRACE(value);
        EXPECT_EQ(plat_fault_configure(value), nullptr);
    }
    // Near misses of the form: number 0, codes 0 and 256 (one outside each end of a byte's nonzero
    // range), a number one above 64 bits, capitals, blanks, empty entries, and nine entries at
    // once.
    const char* bad[] = {"", "write", "write:", "write:0", "write:x", "bogus:1", "WRITE:1", "write:1:0",
                         "write:1:256", "write:1:39,", ",write:1", "write:1 ", " write:1", "write:1:39:1",
                         "write:+", "write:1++", "write:-1", "write:18446744073709551616",
                         "read:1,read:2,read:3,read:4,read:5,read:6,read:7,read:8,read:9", "write:1\n"};
    for (const char* value : bad) {
        SCOPED_TRACE(value);
        const char* error = plat_fault_configure(value);
        ASSERT_NE(error, nullptr);
        std::string line = error;
        EXPECT_EQ(line.rfind("QUILVEX_TEST_FAIL: bad value", 0), 0u) << line;
        // One of the bad values ends in a line feed; the message must still be a single line.
        EXPECT_EQ(line.find('\n'), std::string::npos);
    }
    // A refused value sets nothing, not even its good entries.
    ASSERT_NE(plat_fault_configure("open:1,bogus:1"), nullptr);
    // This is the first open since then, so it would fail if "open:1" had been kept from the
    // refused value.
    EXPECT_GE(dos_open(test_host::null_device().c_str(), DOS_READ), 0);

    // What a good one sets: the first read fails with the default code, the
    // writes from the second on with 29, the others never.
    ASSERT_EQ(plat_fault_configure("read:1,write:2+:29"), nullptr);
    tree.write("f.txt", "abc");
    int h = dos_open("D:\\f.txt", DOS_RDWR);
    char buf[4];
    EXPECT_EQ(dos_read(h, buf, 1), -1);
    EXPECT_EQ(dos_last_error(), DOSERR_READ_FAULT);
    // The failed read did not move the position, so this one takes the 'a' and the next write goes
    // to the second byte.
    EXPECT_EQ(dos_read(h, buf, 1), 1);
    EXPECT_EQ(dos_write(h, "x", 1), 1);
    // Code 29 is a write fault and gives -1, unlike a full disk, which gives 0.
    EXPECT_EQ(dos_write(h, "y", 1), -1);
    EXPECT_EQ(dos_last_error(), DOSERR_WRITE_FAULT);
    EXPECT_EQ(dos_write(h, "z", 1), -1);
    EXPECT_EQ(dos_close(h), 0);
    EXPECT_EQ(tree.read("f.txt"), "axc");
}

TEST_F(FaultTest, TheEnvironmentIsReadAtStart) {
    env.set("QUILVEX_TEST_FAIL", "delete:1:5");
    EXPECT_EQ(faults_startup(), nullptr);
    tree.write("f.txt", "abc");
    EXPECT_EQ(dos_delete("D:\\f.txt"), -1);
    EXPECT_EQ(dos_last_error(), DOSERR_ACCESS_DENIED);
    // The same value with a trailing comma: the empty entry after it makes the whole value bad.
    env.set("QUILVEX_TEST_FAIL", "delete:1:5,");
    const char* error = faults_startup();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error).rfind("QUILVEX_TEST_FAIL: bad value \"delete:1:5,\"", 0), 0u) << error;
}

// A line per kind, every call's count, then each file's counts by kind.
TEST_F(FaultTest, CountsFileHasALinePerKind) {
    tree.write("f.txt", "abc");
    int h = dos_open("D:\\f.txt", DOS_READ);
    char buf[8];
    // The buffer is larger than the three bytes of the file, so a second host read is needed to
    // find the end.
    dos_read(h, buf, sizeof buf);  // two reads: the bytes, then the end
    dos_seek(h, 0, DOS_SEEK_SET);
    dos_close(h);
    ASSERT_EQ(plat_fault_write_counts(tree.at("calls.txt").c_str()), 0);
    // The calls line is the sum over the kinds, 1 + 2 + 1 + 1 = 5. The file's name is given in
    // capitals, and its kinds without a call get no line, while the totals above show their zeros.
    EXPECT_EQ(tree.read("calls.txt"),
              "open 1\ncreate 0\nread 2\nwrite 0\nseek 1\nclose 1\ndelete 0\nrename 0\ncommit 0\nlock 0\n"
              "truncate 0\nthread 0\ncalls 5\nF.TXT:open 1\nF.TXT:read 2\nF.TXT:seek 1\nF.TXT:close 1\n");
    EXPECT_EQ(plat_fault_count(FAULT_CREATE), 0u) << "writing the counts is no call of the program's";
    // The directory does not exist, so the counts cannot be written and the caller is told with
    // -1.
    EXPECT_EQ(plat_fault_write_counts(tree.at("nodir/calls.txt").c_str()), -1);
}

}  // namespace
