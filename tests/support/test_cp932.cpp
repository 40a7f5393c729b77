// Code page 932 forms of the expected texts: the host's converter gives the
// bytes the program writes, and a text whose bytes would differ between the
// two hosts' converters is refused on both.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "e2e/run_helper.h"

namespace {

TEST(HostCp932, TextsOfTheConsole) {
    struct Case {
        const char* utf8;
        std::string bytes;
    } cases[] = {
        {"", ""},
        {"plain ASCII\\", "plain ASCII\\"},
        {"ﾊﾟﾗﾒﾀ", "\xCA\xDF\xD7\xD2\xC0"},        // half-width katakana: one byte each
        {"会議室", "\x89\xEF\x8B\x63\x8E\xBA"},
        {"ソ表", "\x83\x5C\x95\x5C"},              // second bytes that are "\"
        {"～→◆★×", "\x81\x60\x81\xA8\x81\x9F\x81\x9A\x81\x7E"},
        {"（#00001～#00002）", "\x81\x69#00001\x81\x60#00002\x81\x6A"},
        {"￥￢∥－―", "\x81\x8F\x81\xCA\x81\x61\x81\x7C\x81\x5C"},
        {"①ⅰ", "\x87\x40\xFA\x40"},               // NEC and IBM extensions
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(cp932(c.utf8), c.bytes);
    }
    EXPECT_EQ(cp932_console("a\nb\r\n"), "a\r\nb\r\r\n");  // each LF, even after a CR
    EXPECT_EQ(cp932_console("◆\n\n"), "\x81\x9F\r\n\r\n");
}

TEST(HostCp932, RefusesWhatHasNoFormOrTwo) {
    const char* const cases[] = {
        "¥", "¢", "£", "¬", "—", "‖", "‾", "−", "〜",  // glibc maps these, Windows does not
        "한국어", "€", "😀",                           // no form in code page 932
        "\xFF\xFE",                                      // not UTF-8
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        EXPECT_THROW(cp932(c), std::runtime_error);
        EXPECT_THROW(cp932_console(std::string("ok ") + c), std::runtime_error);
    }
}

}  // namespace
