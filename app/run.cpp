// The run driver: reads the command line, starts the memory manager, runs
// analyse, sort and write, and makes sure that no way out of the run leaves
// the log truncated or half-written in place of the input.
#include "app/run.h"

#include <cstdlib>
#include <cstring>

#include "app/cmdline.h"
#include "app/console_texts.h"
#include "app/msgindex.h"
#include "app/stamps.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/textstream.h"
#include "vm/vm_dos.h"

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_VM_FAILED = 255;

// The manager: no start-up memory test, a ceiling of 128 KB, every swap store, 2 KB pages.
constexpr uint16_t VM_MIN_PARA = 0;
constexpr uint16_t VM_MAX_PARA = 8192;
constexpr uint16_t VM_STORES = VMF_XMS | VMF_EMS | VMF_DISK;
constexpr uint8_t VM_PAGE_K = 2;

constexpr uint32_t RESTORE_BLOCK = 32768;

const char* const MSG_ANALYSE = "★ 解析処理\n";
const char* const MSG_NOT_A_LOG = "×会議室ﾛｸﾞではありませんでした\n";
const char* const MSG_SORT = "★ ソート処理\n";
const char* const MSG_WRITE = "★ 書き込み処理\n";
const char* const MSG_OPEN_INPUT = "入力ﾌｧｲﾙｵｰﾌﾟﾝｴﾗｰ!(%s)";
const char* const MSG_OPEN_OUTPUT = "出力ﾌｧｲﾙｵｰﾌﾟﾝｴﾗｰ!(%s)";
const char* const MSG_READ_FAILED = "入力ﾌｧｲﾙ読み込みｴﾗｰ!(%s)";
const char* const MSG_WRITE_FAILED = "出力ﾌｧｲﾙ書き込みｴﾗｰ!(%s)";
const char* const MSG_LOG_KEPT = "元のﾛｸﾞは%sに残っています\n";

// What an exit from the middle of the run (the manager's fatal end) must
// undo: a copy being written is incomplete; an output being written over the
// input has cut the log, which the copy still holds whole.
enum RunStage { STAGE_IDLE, STAGE_COPYING, STAGE_REPLACING };
struct ExitGuard {
    RunStage stage;
    TextStream* copy;       // open while the copy is written
    TextStream* output;     // open while the sorted log replaces the input
    const char* copy_path;  // the backup or the work file
} guard;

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

// The former log back over the input from its byte-for-byte copy, with the
// input's former stamp. 0, or -1 when it could not be done completely.
int restore_input(const char* copy_path) {
    static char block[RESTORE_BLOCK];
    int from = dos_open(copy_path, DOS_READ);
    if (from < 0) return -1;
    int to = dos_create(input_file.path);
    if (to < 0) {
        dos_close(from);
        return -1;
    }
    int ok = 1;
    for (;;) {
        int32_t got = dos_read(from, block, RESTORE_BLOCK);
        if (got < 0) ok = 0;
        if (got <= 0) break;
        if (dos_write(to, block, static_cast<uint32_t>(got)) != got) {
            ok = 0;
            break;
        }
    }
    if (ok) dos_set_ftime(to, &input_file.stamp);
    if (dos_close(to) != 0) ok = 0;
    dos_close(from);
    return ok ? 0 : -1;
}

// After the output over the input was cut short: the input is made the
// former log again; a work file goes only once that has worked.
void put_back_input(const char* copy_path) {
    if (restore_input(copy_path) != 0) {
        con_out(msg_format(sjis(MSG_LOG_KEPT), copy_path));
        return;
    }
    if (opt_work) dos_delete(copy_path);
}

void undo_on_exit() {
    switch (guard.stage) {
    case STAGE_COPYING:
        ts_close(guard.copy);
        dos_delete(guard.copy_path);
        break;
    case STAGE_REPLACING:
        if (guard.output) ts_close(guard.output);
        put_back_input(guard.copy_path);
        break;
    case STAGE_IDLE:
        break;
    }
    guard.stage = STAGE_IDLE;
    con_flush();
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
        guard = {STAGE_COPYING, copy, nullptr, copy_file->path};
    }
    scan_log(input, copy);
    int read_failed = ts_error(input) != 0;
    int copy_failed = copy ? close_copy(copy, *copy_file) != 0 : 0;
    guard.stage = STAGE_IDLE;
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
    if (copy_file) guard = {STAGE_REPLACING, nullptr, nullptr, copy_file->path};
    TextStream* output = ts_open(output_file.path, "w");
    if (!output) {
        guard.stage = STAGE_IDLE;
        ts_close(source);
        return usage_error(MSG_OPEN_OUTPUT, output_file.path);
    }
    guard.output = output;
    write_conference_header(output);
    write_ordered(source, output);
    if (write_aborted) {
        ts_close(output);
        guard.stage = STAGE_IDLE;
        ts_close(source);
        if (copy_file) put_back_input(copy_file->path);
        return EXIT_VM_FAILED;
    }
    int failed = ts_error(output) != 0;
    if (!failed && apply_output_stamp(output) != 0) failed = 1;
    if (ts_close(output) != 0) failed = 1;
    guard.stage = STAGE_IDLE;
    ts_close(source);
    if (failed) {
        // The copy still holds the whole former log; it is kept for the user.
        usage_error(MSG_WRITE_FAILED, output_file.path);
        if (copy_file) con_out(msg_format(sjis(MSG_LOG_KEPT), copy_file->path));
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
    std::atexit(undo_on_exit);
    if (vm_init(VM_MIN_PARA, VM_MAX_PARA, VM_STORES, VM_PAGE_K, show_vm_error) != 0) return EXIT_VM_FAILED;
    int status = run_phases();
    vm_term();
    con_flush();
    return status;
}
