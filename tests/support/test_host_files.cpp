// The host side of the tests, for files: temporary directories that are new,
// canonical and go away whole; bytes written and read back unchanged; file
// times to the second, far dates included; the environment and working
// directory of the test process; the DOS form of a host path; snapshots.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <set>
#include <stdexcept>
#include <string>

#include "e2e/driver_expect.h"
#include "support/test_host.h"

namespace {

using test_host::Kind;

// A local date and time, field by field.
struct Fields {
    int y, mo, d, h, mi, s;
};

std::string text_of(const Fields& f) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", f.y, f.mo, f.d, f.h, f.mi, f.s);
    return buf;
}

std::tm tm_of(const Fields& f) {
    std::tm t{};
    t.tm_year = f.y - 1900, t.tm_mon = f.mo - 1, t.tm_mday = f.d;
    t.tm_hour = f.h, t.tm_min = f.mi, t.tm_sec = f.s;
    return t;
}

void expect_fields(const std::tm& t, const Fields& f) {
    EXPECT_EQ(text_of({t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec}), text_of(f));
}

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
    const Fields cases[] = {
        {1980, 1, 1, 0, 0, 0}, {1993, 5, 12, 23, 5, 30}, {2000, 2, 29, 12, 0, 1},
        {2038, 1, 19, 3, 14, 8}, {2107, 12, 31, 23, 59, 58},
    };
    for (const Fields& c : cases) {
        SCOPED_TRACE(text_of(c));
        set_mtime(dir.at("f.txt"), c.y, c.mo, c.d, c.h, c.mi, c.s);
        expect_fields(test_host::local_time(test_host::mtime(dir.at("f.txt"))), c);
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
        Fields given, back;
    } cases[] = {
        {{1993, 5, 12, 23, 5, 30}, {1993, 5, 12, 23, 5, 30}},
        {{2107, 12, 31, 23, 59, 58}, {2107, 12, 31, 23, 59, 58}},
        {{1993, 13, 1, 12, 0, 0}, {1994, 1, 1, 12, 0, 0}},     // month 13
        {{1993, 5, 12, 24, 0, 0}, {1993, 5, 13, 0, 0, 0}},     // hour 24
        {{1993, 2, 30, 12, 60, 0}, {1993, 3, 2, 13, 0, 0}},    // 30 February, minute 60
        {{1993, 6, 0, 12, 1, 62}, {1993, 5, 31, 12, 2, 2}},    // day 0, second 62
        {{2000, 2, 29, 0, 0, 0}, {2000, 2, 29, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(text_of(c.given));
        expect_fields(test_host::local_time(test_host::from_local(tm_of(c.given))), c.back);
    }
    // A day of local time is 86400 seconds away from the next, whatever the zone.
    EXPECT_EQ(test_host::from_local(tm_of({2001, 1, 11, 12, 0, 0})) - test_host::from_local(tm_of({2001, 1, 10, 12, 0, 0})),
              86400);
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
    if (test_host::on_windows()) {
        EXPECT_EQ(dos_path("D:/logs/forum.log"), "D:\\logs\\forum.log");
        EXPECT_EQ(dos_path("C:\\users\\u"), "C:\\users\\u");
    } else {
        EXPECT_EQ(dos_path("/home/u/logs"), "C:\\home\\u\\logs");
        EXPECT_EQ(dos_path("/"), "C:\\");
    }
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
