// The run driver: reads the command line, starts the memory manager, runs
// analyse, sort and write, and makes sure that no way out of the run leaves
// the log truncated or half-written in place of the input.
#include "app/run.h"

#include <cstdlib>
#include <cstring>

#include "app/cmdline.h"
#include "app/console_texts.h"
#include "app/msgindex.h"
#include "app/run_guard.h"
#include "app/stamps.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/settings.h"
#include "platform/textstream.h"
#include "vm/vm_dos.h"

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_VM_FAILED = 255;

// The manager: no start-up memory test, a ceiling of 128 KB, every swap store,
// pages of QUILVEX_PAGE_K KB (2 unless it is set).
constexpr uint16_t VM_MIN_PARA = 0;
constexpr uint16_t VM_MAX_PARA = 8192;
constexpr uint16_t VM_STORES = VMF_XMS | VMF_EMS | VMF_DISK;

const char* const MSG_ANALYSE = "★ 解析処理\n";
const char* const MSG_NOT_A_LOG = "×会議室ﾛｸﾞではありませんでした\n";
const char* const MSG_SORT = "★ ソート処理\n";
const char* const MSG_WRITE = "★ 書き込み処理\n";
const char* const MSG_OPEN_INPUT = "入力ﾌｧｲﾙｵｰﾌﾟﾝｴﾗｰ!(%s)";
const char* const MSG_OPEN_OUTPUT = "出力ﾌｧｲﾙｵｰﾌﾟﾝｴﾗｰ!(%s)";
const char* const MSG_READ_FAILED = "入力ﾌｧｲﾙ読み込みｴﾗｰ!(%s)";
const char* const MSG_WRITE_FAILED = "出力ﾌｧｲﾙ書き込みｴﾗｰ!(%s)";

// The copy of an in-place run, or null for a new output file.
const PathRecord* copy_record() {
    if (opt_backup) return &backup_file;
    if (opt_work) return &work_file;
    return nullptr;
}

int usage_error(const char* message_utf8, const char* path) {
    show_usage(msg_format(sjis(message_utf8), path));
    return EXIT_FAILED;
}

// Flushes and closes the copy, the backup with the input's former stamp.
// 0 when the copy holds the whole log, byte for byte.
int close_copy(TextStream* copy, const PathRecord& record) {
    int failed = ts_error(copy) != 0;
    if (ts_flush(copy) != 0) failed = 1;
    if (opt_backup) dos_set_ftime(ts_handle(copy), &input_file.stamp);
    if (ts_close(copy) != 0) failed = 1;
    if (failed) return -1;
    int handle = dos_open(record.path, DOS_READ);
    if (handle < 0) return -1;
    int32_t length = dos_filelength(handle);
    dos_close(handle);
    return length == input_file.size ? 0 : -1;
}

// The conference header is a line of its own, also when it was cut short.
void write_conference_header(TextStream* output) {
    size_t len = std::strlen(conference_header);
    if (len == 0) return;
    ts_puts(conference_header, output);
    if (conference_header[len - 1] != '\n') ts_puts("\n", output);
}

// Analyse: the index, and the copy of an in-place run. EXIT_OK to go on.
int analyse(const PathRecord* copy_file) {
    show_message(sjis(MSG_ANALYSE));
    TextStream* input = ts_open(input_file.path, "r");
    if (!input) return usage_error(MSG_OPEN_INPUT, input_file.path);
    TextStream* copy = nullptr;
    if (copy_file) {
        copy = ts_open(copy_file->path, "wb");
        if (!copy) {
            ts_close(input);
            return usage_error(MSG_OPEN_OUTPUT, copy_file->path);
        }
        guard_copying(copy, copy_file->path);
    }
    scan_log(input, copy);
    int read_failed = ts_error(input) != 0;
    int copy_failed = copy ? close_copy(copy, *copy_file) != 0 : 0;
    guard_clear();
    ts_close(input);
    int status = EXIT_OK;
    if (copy_failed) {  // the scan may have stopped on it too
        status = usage_error(MSG_WRITE_FAILED, copy_file->path);
    } else if (scan_aborted) {
        status = EXIT_VM_FAILED;  // "vm_alloc error!" or "vm_lock error!" has been shown
    } else if (read_failed) {
        status = usage_error(MSG_READ_FAILED, input_file.path);
    } else if (entry_count == 0) {
        show_message(sjis(MSG_NOT_A_LOG));
        status = EXIT_FAILED;
    }
    if (status != EXIT_OK && copy_file) dos_delete(copy_file->path);
    return status;
}

// Write: the ordered messages from the source to the output.
int write_phase(const PathRecord* copy_file) {
    show_message(sjis(MSG_WRITE));
    const char* source_path = copy_file ? copy_file->path : input_file.path;
    TextStream* source = ts_open(source_path, "r");
    if (!source) return usage_error(MSG_OPEN_INPUT, source_path);
    // From the open on, the input of an in-place run is no longer the log.
    if (copy_file) guard_replacing(copy_file->path);
    TextStream* output = ts_open(output_file.path, "w");
    if (!output) {
        guard_clear();
        ts_close(source);
        return usage_error(MSG_OPEN_OUTPUT, output_file.path);
    }
    guard_output(output);
    write_conference_header(output);
    write_ordered(source, output);
    if (write_aborted) {
        ts_close(output);
        guard_clear();
        ts_close(source);
        if (copy_file) put_back_input(copy_file->path);
        return EXIT_VM_FAILED;
    }
    int failed = ts_error(output) != 0;
    if (!failed && apply_output_stamp(output) != 0) failed = 1;
    if (ts_close(output) != 0) failed = 1;
    guard_clear();
    ts_close(source);
    if (failed) {
        // The copy still holds the whole former log; it is kept for the user.
        usage_error(MSG_WRITE_FAILED, output_file.path);
        if (copy_file) show_log_kept(copy_file->path);
        return EXIT_FAILED;
    }
    if (opt_work) dos_delete(work_file.path);
    return EXIT_OK;
}

int run_phases() {
    const PathRecord* copy_file = copy_record();
    int status = analyse(copy_file);
    if (status != EXIT_OK) return status;
    show_message(sjis(MSG_SORT));
    sort_entries();
    return write_phase(copy_file);
}

}  // namespace

int quilvex_run(int argc, char** argv) {
    parse_command_line(argc, argv);
    show_message(banner_text());
    if (!opt_quiet) banner_shown = 1;
    guard_install();
    if (vm_init(VM_MIN_PARA, VM_MAX_PARA, VM_STORES, plat_page_k(), show_vm_error) != 0) return EXIT_VM_FAILED;
    int status = run_phases();
    vm_term();
    con_flush();
    return status;
}
