// The host charset's conversions: UTF-8 and code page 932 one into the other
// by the host's converter, with the same result on both hosts. The ten
// characters that glibc's CP932 and Windows' code page 932 take differently
// are refused on both: the nine glibc also encodes (¢ £ ¥ ¬ — ‖ ‾ − 〜) and
// the byte 80, which Windows reads as U+0080; their code page 932 forms
// (the full-width ￠ ￡ ￥ ￢ ― ∥ ￣ － ～) convert on both.
#include <gtest/gtest.h>

#include <string>

#include "platform/dos/plat_internal.h"
#include "platform_fixture.h"

namespace {

class CharsetTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("QUILVEX_CHARSET", "UTF-8");
        ASSERT_EQ(env.reload(), nullptr);
    }
    ScopedEnv env;
};

TEST_F(CharsetTest, TheTwoHostsConvertAlike) {
    struct Case {
        const char* utf8;
        const char* cp932;  // null: refused
    } cases[] = {
        {"\u00A2", nullptr},
        {"\u00A3", nullptr},
        {"\u00A5", nullptr},
        {"\u00AC", nullptr},
        {"\u2014", nullptr},
        {"\u2016", nullptr},
        {"\u203E", nullptr},
        {"\u2212", nullptr},
        {"\u301C", nullptr},
        {"\u0080", nullptr},
        {"\uFFE0", "\x81\x91"},
        {"\uFFE1", "\x81\x92"},
        {"\uFFE5", "\x81\x8F"},
        {"\uFFE2", "\x81\xCA"},
        {"\u2015", "\x81\x5C"},
        {"\u2225", "\x81\x61"},
        {"\uFFE3", "\x81\x50"},
        {"\uFF0D", "\x81\x7C"},
        {"\uFF5E", "\x81\x60"},
        {"会議室ログ", "\x89\xEF\x8B\x63\x8E\xBA\x83\x8D\x83\x4F"},
        {"ソース表", "\x83\x5C\x81\x5B\x83\x58\x95\x5C"},
        {"ｶﾅ", "\xB6\xC5"},
        {"a\u00A5b", nullptr},   // one refused character refuses the text
        {"caf\u00E9", nullptr},  // no form at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        std::string out;
        bool ok = host_to_cp932(c.utf8, &out);
        EXPECT_EQ(ok, c.cp932 != nullptr);
        if (ok && c.cp932) {
            EXPECT_EQ(out, c.cp932);
            std::string back;
            ASSERT_TRUE(cp932_to_host(out, &back));
            EXPECT_EQ(back, c.utf8) << "the way back";
        }
    }
    // Bytes that name no character, on either host, and the lone 80.
    for (const char* bytes : {"\x80", "a\x80", "\xA0", "\xFD", "\xFE", "\xFF", "\x81"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(bytes)));
        std::string out;
        EXPECT_FALSE(cp932_to_host(bytes, &out));
    }
    // As a second byte 80 belongs to a character: 81 80 is ÷.
    std::string out;
    ASSERT_TRUE(cp932_to_host("\x81\x80", &out));
    EXPECT_EQ(out, "\u00F7");
}

}  // namespace
