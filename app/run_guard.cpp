// Undoing a run cut short. Everything here works on the run's handles, not
// on its streams: it may run in the middle of any stream call, from the exit
// hook or from the interruption handler, and the program ends right after.
#include "app/run_guard.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/cmdline.h"
#include "app/console_texts.h"
#include "app/paths.h"
#include "app/report.h"
#include "platform/dos/console.h"
#include "platform/dos/dos.h"
#include "platform/streams/textstream.h"

RunFiles run_files = {STAGE_IDLE, -1, -1, -1, 0, 0, 0, 0, 0, nullptr, nullptr};

namespace {

constexpr uint32_t RESTORE_BLOCK = 256 * 1024;
const char* const MSG_LOG_KEPT = "元のﾛｸﾞは%sに残っています\n";
const char* const MSG_NOT_REMOVED = "%sを削除できませんでした\n";
const char* const MSG_INTERRUPTED = "×中断しました\n";

void close_handle(int* handle) {
    if (*handle >= 0) dos_close(*handle);
    *handle = -1;
}

// A file this run made and must not leave behind; named when it stays.
void remove_made(const char* path) {
    if (dos_delete(path) != 0) con_out(msg_format(sjis(MSG_NOT_REMOVED), path));
}

// The former log back over the input from its byte-for-byte copy, cut to its
// length, with its former stamp, on stable storage. 0, or -1 when it could
// not be done completely.
int restore_input() {
    static char block[RESTORE_BLOCK];
    int from = run_files.copy;
    int to = run_files.input;
    if (from < 0 || to < 0) return -1;
    if (dos_seek(from, 0, DOS_SEEK_SET) != 0 || dos_seek(to, 0, DOS_SEEK_SET) != 0) return -1;
    int64_t total = 0;
    for (;;) {
        int32_t got = dos_read(from, block, RESTORE_BLOCK);
        if (got < 0) return -1;
        if (got == 0) break;
        if (dos_write(to, block, static_cast<uint32_t>(got)) != got) return -1;
        total += got;
    }
    if (total != input_file.size) return -1;
    if (dos_truncate(to, input_file.size) != 0) return -1;
    dos_set_ftime(to, &input_file.stamp);
    return dos_commit(to);
}

// Ctrl-C and the like: the same undoing as a fatal error, one line to say
// so, and the end that the interruption itself would have made.
void on_break(int how) {
    undo_run();
    con_out(sjis(MSG_INTERRUPTED));
    con_flush();
    dos_break_exit(how);
}

// A copy kept after the sorted log is in place takes its log's name (of a
// log read from a pipe: the sorted log's) with the work file's extension,
// beside the work file, never replacing a file there: so it stands in no
// later run's way, on this log or another. Where that name is taken it
// stays where it is. The name it has now.
char kept[PATH_FIELD];  // the name a kept copy takes

// The kept copy's own name: its log's (of a log read once, the sorted
// log's) with the work file's extension, beside the work file. 0, or -1
// when it would be too long.
int kept_name() {
    const char* stem = input_is_stream ? output_file.name : input_file.name;
    return merge_path(kept, work_file.drive, work_file.dir, stem, work_file.ext);
}

// A name given (dos_rename_new, dos_name_new's 0), or one whose directory
// could not be committed, which has still moved the name.
int named(int result) { return result == 0 || dos_last_error() == DOSERR_WRITE_FAULT; }

const char* name_kept_copy() {
    if (kept_name() == 0 && named(dos_rename_new(run_files.copy_path, kept))) return kept;
    return run_files.copy_path;
}

// A copy without a name (of a log read once) that must stay takes the name
// of the sorted log it was made for with the work file's extension, beside
// the work file, or where that is taken the work file's name or the next of
// a run's copy names that is free (never replacing). The name, or null when
// it could not have one.
const char* name_unnamed_copy() {
    if (kept_name() == 0 && named(dos_name_new(run_files.copy, kept))) return kept;
    for (int k = 0; k < COPY_NAMES; ++k) {
        if (copy_name(k, work_file.ext, kept) != 0) return nullptr;
        if (named(dos_name_new(run_files.copy, kept))) return kept;
        if (dos_last_error() != DOSERR_FILE_EXISTS) return nullptr;
    }
    return nullptr;
}

}  // namespace

int copy_name(int k, const char* ext, char* path) {
    char stem[NAME_FIELD];
    std::strcpy(stem, work_file.name);
    if (k > 0) {
        // The number takes the stem's last characters: ~QUILVE1, ~QUILV99.
        char digits[4];
        size_t n = static_cast<size_t>(std::snprintf(digits, sizeof digits, "%d", k));
        size_t len = std::strlen(stem);
        std::strcpy(stem + (len > n ? len - n : 0), digits);
    }
    return merge_path(path, work_file.drive, work_file.dir, stem, ext);
}

void guard_install() {
    static int installed = 0;
    if (installed) return;
    installed = 1;
    std::atexit(undo_run);
    dos_set_break_handler(on_break);
}

void show_log_kept(const char* copy_path) { con_out(msg_format(sjis(MSG_LOG_KEPT), copy_path)); }

int settle_copy() {
    if (run_files.copy_unnamed) {
        // A copy without a name vanishes with its handle, unless it is kept.
        const char* kept = run_files.keep_copy ? name_unnamed_copy() : nullptr;
        close_handle(&run_files.copy);
        run_files.copy_unnamed = 0;
        if (!run_files.keep_copy) return 0;
        show_log_kept(kept ? kept : run_files.copy_path);
        return kept ? 0 : -1;
    }
    close_handle(&run_files.copy);
    if (run_files.keep_copy) {
        run_files.copy_made = 0;
        show_log_kept(name_kept_copy());
        return 0;
    }
    int failed = opt_backup ? dos_rename(run_files.copy_path, backup_file.path) != 0
                            : dos_delete(run_files.copy_path) != 0;
    run_files.copy_made = 0;
    if (!failed) return 0;
    // A rename whose directories could not be committed has still moved the
    // name: the former log is then under the backup's.
    const char* kept = opt_backup && !dos_exists(run_files.copy_path) ? backup_file.path : run_files.copy_path;
    show_log_kept(kept);
    return -1;
}

void undo_run() {
    // Interruptions wait until everything is undone (the copy back over the
    // input, the files removed): the handler then finds nothing left to undo
    // and ends the program. Undoing is never begun again from inside itself
    // (an exit on the way: the exit hook).
    static int undoing = 0;
    if (undoing) return;
    undoing = 1;
    dos_hold_break(1);
    // The streams' copying thread writes into the output: it stops first.
    ts_abort_copies();
    report_abandon();  // a report is written only after a complete run
    // The stage names what is left to undo until that is done.
    switch (run_files.stage) {
    case STAGE_SETTLING:
        settle_copy();
        break;
    case STAGE_REPLACING:
        if (restore_input() == 0) {
            run_files.keep_copy = 0;  // the input holds all of it again
            run_files.stage = STAGE_SETTLING;
            settle_copy();
        } else {
            close_handle(&run_files.copy);
            run_files.copy_made = 0;
            show_log_kept(run_files.copy_path);
        }
        break;
    case STAGE_COPYING:
    case STAGE_WRITING:
        close_handle(&run_files.output);
        if (run_files.output_made) remove_made(run_files.output_path);
        run_files.output_made = 0;
        close_handle(&run_files.copy);
        run_files.copy_unnamed = 0;  // gone with its handle
        if (run_files.copy_made) remove_made(run_files.copy_path);
        run_files.copy_made = 0;
        break;
    case STAGE_IDLE:
        break;
    }
    run_files.stage = STAGE_IDLE;
    con_flush();
    undoing = 0;
    dos_hold_break(0);  // an interruption held meanwhile is answered now
}
