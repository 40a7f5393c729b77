// The console routines of the run: progress texts (silenced by -S), the
// usage text with its error line (never silenced) and the manager's errors.
#include "app/console_texts.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/cmdline.h"
#include "app/msgindex.h"
#include "platform/dos/console.h"
#include "vm/vm_dos.h"

namespace {

constexpr size_t MESSAGE_BUFFER_SIZE = 81;  // enough for every fixed text; grows for longer ones

char initial_buffer[MESSAGE_BUFFER_SIZE];
size_t message_capacity = MESSAGE_BUFFER_SIZE;

// The version is the build's (the project's one version, given by CMake).
#ifndef QUILVEX_VERSION
#error "QUILVEX_VERSION: the version is given by the build (CMakeLists.txt)"
#endif
const char* const BANNER = "QUILVEX Version " QUILVEX_VERSION "  会議室ﾛｸﾞ ｿｰﾄﾕｰﾃｨﾘﾃｨ\n\n";

const char* const USAGE_LINES[] = {
    " 使用方法 : QUILVEX [ｵﾌﾟｼｮﾝ] 入力ﾌｧｲﾙ名 [出力ﾌｧｲﾙ名]\n",
    "\n",
    "               出力ﾌｧｲﾙ名を省略すると置き換え処理\n",
    "\n",
    "       ｵﾌﾟｼｮﾝ\n",
    "        -S                  ﾒｯｾｰｼﾞ表示抑制\n",
    "        -B[ﾊﾞｯｸｱｯﾌﾟ作成先]  ﾊﾞｯｸｱｯﾌﾟ作成\n",
    "        -W作業ﾃﾞｨﾚｸﾄﾘ指定   置き換え処理時に使用する\n",
    "                            ﾃﾞｨﾚｸﾄﾘの指定\n",
    "\n",
    "        -C                  入力ﾌｧｲﾙからﾀｲﾑｽﾀﾝﾌﾟをｺﾋﾟｰする\n",
    "        -Dyyyy/mm/dd        出力ﾌｧｲﾙの日付を指定値にする\n",
    "        -Thh:mm:ss          出力ﾌｧｲﾙの時間を指定値にする\n",
    "        -Rﾌｧｲﾙ名            指定ﾌｧｲﾙのﾀｲﾑｽﾀﾝﾌﾟをｺﾋﾟｰする\n",
    "\n",
};

// The options that only --help names, after the usage text, in its columns.
const char* const HELP_LINES[] = {
    "        -L[ﾌｧｲﾙ名]          処理結果のﾚﾎﾟｰﾄを表示する\n",
    "                            (ﾌｧｲﾙ名を指定するとﾌｧｲﾙに出力)\n",
    "        -J                  複数のﾛｸﾞをつないで処理する\n",
    "                            (最後のﾌｧｲﾙ名が出力ﾌｧｲﾙ)\n",
    "\n",
};

// Error 0 of the manager: the index has no more room. Standard error says
// how many messages the index holds and why: no swap store could be used
// (the swap file's own report says why it could not be made), the stores'
// drivers gave no more, or every slot holds a page; then larger pages would
// hold more, up to the largest, beyond which no setting helps.
const char* const MSG_INDEX_FULL =
    "×索引用のﾒﾓﾘが一杯です(%lu件のﾒｯｾｰｼﾞを索引): 環境変数QUILVEX_PAGE_Kを%uより大きく(最大16)してください\n";
const char* const MSG_INDEX_FULL_LARGEST =
    "×索引用のﾒﾓﾘが一杯です(%lu件のﾒｯｾｰｼﾞを索引): ﾛｸﾞのﾒｯｾｰｼﾞがこのﾌﾟﾛｸﾞﾗﾑで索引できる数を超えています\n";
const char* const MSG_INDEX_NO_STORE =
    "×索引用のﾒﾓﾘが一杯です(%lu件のﾒｯｾｰｼﾞを索引): ｽﾜｯﾌﾟ先(XMS、EMS、ｽﾜｯﾌﾟﾌｧｲﾙ)がどれも使えません\n";
const char* const MSG_INDEX_STORES_FULL =
    "×索引用のﾒﾓﾘが一杯です(%lu件のﾒｯｾｰｼﾞを索引): ｽﾜｯﾌﾟ先(%s)が一杯です\n";
constexpr unsigned LARGEST_PAGE_K = 16;

char no_room_text[64];  // the manager's text of the error 0 held back

// The standard-error line of a full index, from what the stores say now.
void show_index_full() {
    auto count = static_cast<unsigned long>(entry_count);
    unsigned page_k = vm_pageSize() / 1024u;
    uint16_t open = vm_openStores();
    if (open == 0) {
        con_err(msg_format(sjis(MSG_INDEX_NO_STORE), count));
    } else if (vm_slotBound() != 0) {
        con_err(page_k < LARGEST_PAGE_K ? msg_format(sjis(MSG_INDEX_FULL), count, page_k)
                                        : msg_format(sjis(MSG_INDEX_FULL_LARGEST), count));
    } else {
        std::string names;
        const struct {
            uint16_t flag;
            const char* name;
        } stores[] = {{VMF_XMS, "XMS"}, {VMF_EMS, "EMS"}, {VMF_DISK, "ｽﾜｯﾌﾟﾌｧｲﾙ"}};
        for (const auto& st : stores)
            if (open & st.flag) names += std::string(names.empty() ? "" : "、") + st.name;
        con_err(msg_format(sjis(MSG_INDEX_STORES_FULL), count, sjis(names.c_str())));
    }
}

}  // namespace

char* message_buffer = initial_buffer;
int16_t banner_shown = 0;

const char* banner_text() { return sjis(BANNER); }

char* msg_format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    int need = std::vsnprintf(message_buffer, message_capacity, fmt, args);
    va_end(args);
    if (need >= 0 && static_cast<size_t>(need) >= message_capacity) {
        size_t capacity = static_cast<size_t>(need) + 1;
        char* grown = static_cast<char*>(std::malloc(capacity));
        if (grown) {  // without memory the text stays cut at the buffer's end
            std::vsnprintf(grown, capacity, fmt, again);
            if (message_buffer != initial_buffer) std::free(message_buffer);
            message_buffer = grown;
            message_capacity = capacity;
        }
    }
    va_end(again);
    return message_buffer;
}

void show_message(const char* text) {
    if (!opt_quiet) con_out(text);
}

namespace {

// The usage text; the message line, when there is one, is before, the host's
// bytes host_part (or none) and after.
void usage_text(int with_banner, const char* before, const char* host_part, const char* after) {
    if (with_banner) con_out(banner_text());
    if (before) {
        con_out(sjis("◆"));
        con_out(before);
        if (host_part) con_out_host(host_part);
        con_out(after);
        con_out(sjis("◆\n\n"));
    }
    for (const char* line : USAGE_LINES) con_out(sjis(line));
    con_flush();
}

}  // namespace

void show_usage(const char* message) { usage_text(!banner_shown, message, nullptr, ""); }

int usage_error(const char* message_utf8, const char* arg) {
    show_usage(msg_format(sjis(message_utf8), arg));
    return 1;
}

void show_usage_host_arg(const char* format, const char* host_arg) {
    const char* at = std::strstr(format, "%s");
    if (!at) {
        show_usage(format);
        return;
    }
    const char* before = msg_format("%.*s", static_cast<int>(at - format), format);
    usage_text(!banner_shown, before, host_arg, at + 2);
}

void show_help() {
    usage_text(1, nullptr, nullptr, nullptr);
    for (const char* line : HELP_LINES) con_out(sjis(line));
    con_flush();
}

void show_version() {
    const char* banner = banner_text();
    const char* end = std::strchr(banner, '\n');
    int len = end ? static_cast<int>(end - banner) + 1 : static_cast<int>(std::strlen(banner));
    con_out(msg_format("%.*s", len, banner));
    con_flush();
}

int16_t vm_room_recoverable = 0;
int16_t vm_no_room = 0;

int16_t show_vm_error(int16_t code, const char* text) {
    if (code == VME_MEMORY && vm_room_recoverable) {
        if (!vm_no_room && text) std::snprintf(no_room_text, sizeof no_room_text, "%s", text);
        vm_no_room = 1;
        return 1;
    }
    if (text) {
        con_out(text);
        con_out("\n");
    }
    if (code == VME_MEMORY) show_index_full();
    con_flush();
    return 0;
}

void show_no_room() {
    con_out(no_room_text);
    con_out("\n");
    show_index_full();
    con_flush();
}
