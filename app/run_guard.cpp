// The run's exit hook: a copy cut short is deleted; an output cut short over
// the input is replaced by the former log from the copy.
#include "app/run_guard.h"

#include <cstdlib>

#include "app/cmdline.h"
#include "app/console_texts.h"
#include "platform/console.h"
#include "platform/dos.h"

namespace {

constexpr uint32_t RESTORE_BLOCK = 32768;
const char* const MSG_LOG_KEPT = "元のﾛｸﾞは%sに残っています\n";

enum RunStage { STAGE_IDLE, STAGE_COPYING, STAGE_REPLACING };
struct ExitGuard {
    RunStage stage;
    TextStream* copy;       // open while the copy is written
    TextStream* output;     // open while the sorted log replaces the input
    const char* copy_path;  // the backup or the work file
} guard;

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

}  // namespace

void guard_install() {
    static int installed = 0;
    if (!installed) std::atexit(undo_on_exit);
    installed = 1;
}

void guard_copying(TextStream* copy, const char* copy_path) { guard = {STAGE_COPYING, copy, nullptr, copy_path}; }
void guard_replacing(const char* copy_path) { guard = {STAGE_REPLACING, nullptr, nullptr, copy_path}; }
void guard_output(TextStream* output) { guard.output = output; }
void guard_clear() { guard.stage = STAGE_IDLE; }

void show_log_kept(const char* copy_path) { con_out(msg_format(sjis(MSG_LOG_KEPT), copy_path)); }

void put_back_input(const char* copy_path) {
    if (restore_input(copy_path) != 0) {
        show_log_kept(copy_path);
        return;
    }
    if (opt_work) dos_delete(copy_path);
}
