// The host side of the tests, for files: temporary directories that are new,
// canonical and go away whole; bytes written and read back unchanged; file
// times to the second, far dates included; the environment and working
// directory of the test process; the DOS form of a host path; snapshots.
#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <stdexcept>
#include <string>

#include "e2e/driver_expect.h"
#include "support/test_host.h"

namespace {

using test_host::Kind;

TEST(HostTempDirs, AreNewCanonicalAndGoAwayWhole) {
    std::set<std::string> seen;
    std::string kept;
    for (int i = 0; i < 20; ++i) {
        TempDir dir;
        EXPECT_TRUE(seen.insert(dir.path()).second) << dir.path();
        EXPECT_EQ(test_host::kind_of(dir.path()), Kind::Directory);
        EXPECT_EQ(dir.list(), std::vector<std::string>{});
        kept = dir.path();
    }
    EXPECT_EQ(test_host::kind_of(kept), Kind::None);

    // The path names the directory as the program will see it as its
    // working directory, so expected DOS paths built from it match.
    const std::string home = test_host::current_dir();
    {
        TempDir dir;
        test_host::change_dir(dir.path());
        EXPECT_EQ(test_host::current_dir(), dir.path());
        test_host::change_dir(home);
    }
    EXPECT_EQ(test_host::current_dir(), home);
}

TEST(HostTempDirs, RemovalTakesNestedAndReadOnlyEntries) {
    std::string root;
    {
        TempDir dir;
        root = dir.path();
        dir.write("a/b/c/deep.txt", "deep");
        dir.write("a/one.txt", "1");
        dir.mkdir("empty/inner");
        dir.write("ro.txt", "read-only");
        std::filesystem::permissions(test_host::fs_path(dir.at("ro.txt")),
                                     std::filesystem::perms::owner_write, std::filesystem::perm_options::remove);
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"a", "empty", "ro.txt"}));
    }
    EXPECT_EQ(test_host::kind_of(root), Kind::None);
}

TEST(HostFiles, BytesGoOutAndComeBackUnchanged) {
    TempDir dir;
    std::string all;
    for (int c = 0; c < 256; ++c) all += char(c);
    const std::string cases[] = {
        "",
        "line\r\nnext\r\n",                   // CR LF stays CR LF
        "before\x1A" "after",                 // nothing ends at a Ctrl-Z
        std::string("a\0b\n\r\r\n", 7),       // NUL, lone CR, lone LF
        all,
        std::string(3 * 65536 + 17, 'x'),     // past one read's buffer
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes.size());
        dir.write("sub/f.bin", bytes);
        EXPECT_EQ(dir.read("sub/f.bin"), bytes);
        EXPECT_EQ(test_host::kind_of(dir.at("sub/f.bin")), Kind::File);
    }
    dir.write("sub/f.bin", "short");  // truncates what was longer
    EXPECT_EQ(dir.read("sub/f.bin"), "short");
    EXPECT_THROW(dir.read("missing.txt"), std::runtime_error);
    EXPECT_FALSE(dir.exists("missing.txt"));
    EXPECT_TRUE(dir.exists("sub"));
    EXPECT_THROW(test_host::write_file(dir.at("no/such/dir/f.txt"), "x"), std::runtime_error);
}

TEST(HostFiles, NamesListInByteOrder) {
    TempDir dir;
    const std::vector<std::string> names = {"B.TXT", "a.txt", "~QUILVEX.$$$", "LOG.BAK", "with space.log",
                                            "会議室.log"};
    for (const std::string& n : names) dir.write(n, n);
    dir.mkdir("DIR");
    std::vector<std::string> expected = names;
    expected.push_back("DIR");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.list(), expected);
    for (const std::string& n : names) EXPECT_EQ(dir.read(n), n);
    EXPECT_THROW(dir.list("missing"), std::exception);
}

// Host times through the same local-time conversion the program uses; the
// far ends of the DOS range included (a 2107 stamp is beyond what some C
// runtime calls can read back).
TEST(HostFiles, ModificationTimesRoundTrip) {
    TempDir dir;
    dir.write("f.txt", "x");
    struct Case {
        int y, mo, d, h, mi, s;
    } cases[] = {
        {1980, 1, 1, 0, 0, 0}, {1993, 5, 12, 23, 5, 30}, {2000, 2, 29, 12, 0, 1},
        {2038, 1, 19, 3, 14, 8}, {2107, 12, 31, 23, 59, 58},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.mo) + "-" + std::to_string(c.d));
        set_mtime(dir.at("f.txt"), c.y, c.mo, c.d, c.h, c.mi, c.s);
        std::tm t = test_host::local_time(test_host::mtime(dir.at("f.txt")));
        EXPECT_EQ(t.tm_year + 1900, c.y);
        EXPECT_EQ(t.tm_mon + 1, c.mo);
        EXPECT_EQ(t.tm_mday, c.d);
        EXPECT_EQ(t.tm_hour, c.h);
        EXPECT_EQ(t.tm_min, c.mi);
        EXPECT_EQ(t.tm_sec, c.s);
        EXPECT_EQ(dos_stamp_of(dir.at("f.txt")), make_stamp(c.y, c.mo, c.d, c.h, c.mi, c.s));
    }
    // Seconds since 1970, exactly, both ways.
    for (std::time_t t : {std::time_t(0), std::time_t(315532800), std::time_t(4354819199LL)}) {
        test_host::set_mtime(dir.at("f.txt"), t);
        EXPECT_EQ(test_host::mtime(dir.at("f.txt")), t);
    }
    EXPECT_THROW(test_host::mtime(dir.at("missing")), std::runtime_error);
    EXPECT_EQ(dos_stamp_of(dir.at("missing")), (PackedStamp{0xFFFF, 0xFFFF}));
    EXPECT_THROW(test_host::set_mtime(dir.at("missing"), 0), std::runtime_error);
}

// Local fields to seconds and back: valid times come back as they were,
// impossible fields are normalised as mktime normalises them.
TEST(HostFiles, LocalTimesNormaliseAndComeBack) {
    struct Case {
        int y, mo, d, h, mi, s;     // given
        int ey, emo, ed, eh, emi, es;  // read back
    } cases[] = {
        {1993, 5, 12, 23, 5, 30, 1993, 5, 12, 23, 5, 30},
        {2107, 12, 31, 23, 59, 58, 2107, 12, 31, 23, 59, 58},
        {1993, 13, 1, 12, 0, 0, 1994, 1, 1, 12, 0, 0},    // month 13
        {1993, 5, 12, 24, 0, 0, 1993, 5, 13, 0, 0, 0},    // hour 24
        {1993, 2, 30, 12, 60, 0, 1993, 3, 2, 13, 0, 0},   // 30 February, minute 60
        {1993, 6, 0, 12, 1, 62, 1993, 5, 31, 12, 2, 2},   // day 0, second 62
        {2000, 2, 29, 0, 0, 0, 2000, 2, 29, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.mo) + "-" + std::to_string(c.d) + " " +
                     std::to_string(c.h) + ":" + std::to_string(c.mi) + ":" + std::to_string(c.s));
        std::tm in{};
        in.tm_year = c.y - 1900, in.tm_mon = c.mo - 1, in.tm_mday = c.d;
        in.tm_hour = c.h, in.tm_min = c.mi, in.tm_sec = c.s;
        std::tm out = test_host::local_time(test_host::from_local(in));
        EXPECT_EQ(out.tm_year + 1900, c.ey);
        EXPECT_EQ(out.tm_mon + 1, c.emo);
        EXPECT_EQ(out.tm_mday, c.ed);
        EXPECT_EQ(out.tm_hour, c.eh);
        EXPECT_EQ(out.tm_min, c.emi);
        EXPECT_EQ(out.tm_sec, c.es);
    }
    // A day of local time is 86400 seconds away from the next, whatever the zone.
    std::tm a{}, b{};
    a.tm_year = b.tm_year = 101, a.tm_mon = b.tm_mon = 0, a.tm_mday = 10, b.tm_mday = 11, a.tm_hour = b.tm_hour = 12;
    EXPECT_EQ(test_host::from_local(b) - test_host::from_local(a), 86400);
}

TEST(HostEnvironment, SetEmptyAndUnsetAreThreeStates) {
    const std::string name = "QUILVEX_HELPER_PROBE";
    std::string v = "untouched";
    test_host::unset_env(name);
    EXPECT_FALSE(test_host::get_env(name, &v));
    test_host::set_env(name, "value 1");
    ASSERT_TRUE(test_host::get_env(name, &v));
    EXPECT_EQ(v, "value 1");
    test_host::set_env(name, "");
    ASSERT_TRUE(test_host::get_env(name, &v));
    EXPECT_EQ(v, "");
    test_host::set_env(name, "会議室");
    ASSERT_TRUE(test_host::get_env(name, &v));
    EXPECT_EQ(v, "会議室");
    test_host::unset_env(name);
    EXPECT_FALSE(test_host::get_env(name, &v));
    test_host::unset_env(name);  // twice is no error
}

TEST(HostPaths, DosFormOfAHostPath) {
    TempDir dir;
    const std::string dos = dos_path(dir.path());
    EXPECT_EQ(dos.find('/'), std::string::npos);
    ASSERT_GE(dos.size(), 3u);
    EXPECT_EQ(dos.substr(1, 2), ":\\");
#ifdef _WIN32
    EXPECT_EQ(dos_path("D:/logs/forum.log"), "D:\\logs\\forum.log");
    EXPECT_EQ(dos_path("C:\\users\\u"), "C:\\users\\u");
#else
    EXPECT_EQ(dos_path("/home/u/logs"), "C:\\home\\u\\logs");
    EXPECT_EQ(dos_path("/"), "C:\\");
#endif
}

TEST(HostSnapshots, SeeEveryChange) {
    TempDir dir;
    dir.write("LOG.TXT", "log");
    dir.write("sub/A.TXT", "a");
    dir.mkdir("empty");
    const auto before = snapshot(dir.path());
    EXPECT_EQ(before, (std::map<std::string, std::string>{
                          {"LOG.TXT", "log"}, {"empty", "<dir>"}, {"sub", "<dir>"}, {"sub/A.TXT", "a"}}));
    struct Change {
        const char* what;
        void (*make)(const TempDir&);
    } changes[] = {
        {"bytes of a file", [](const TempDir& d) { d.write("sub/A.TXT", "b"); }},
        {"a new file", [](const TempDir& d) { d.write("empty/NEW", ""); }},
        {"a new directory", [](const TempDir& d) { d.mkdir("sub/deeper"); }},
        {"a file gone", [](const TempDir& d) { std::filesystem::remove(test_host::fs_path(d.at("LOG.TXT"))); }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        auto was = snapshot(dir.path());
        c.make(dir);
        EXPECT_NE(snapshot(dir.path()), was);
    }
}

}  // namespace
