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

// The run's state lives with its undo, which must find it whole at any moment.
RunState run = {MODE_NEW_FILE, {}, {}, {}, {}, 0, STAGE_IDLE, -1, -1, -1, 0, 0, 0, 0, 0, nullptr, nullptr};

namespace {

constexpr uint32_t RESTORE_BLOCK = 256 * 1024;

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
    int from = run.copy;
    int to = run.input;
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
    if (total != run.input_file.size) return -1;
    if (dos_truncate(to, run.input_file.size) != 0) return -1;
    dos_set_ftime(to, &run.input_file.stamp);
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
    const char* stem = run.input_is_stream ? run.output_file.name : run.input_file.name;
    return merge_path(kept, run.work_file.drive, run.work_file.dir, stem, run.work_file.ext);
}

const char* name_kept_copy() {
    if (kept_name() == 0 && name_moved(dos_rename_new(run.copy_path, kept))) return kept;
    return run.copy_path;
}

// A copy without a name (of a log read once) that must stay takes the name
// of the sorted log it was made for with the work file's extension, beside
// the work file, or where that is taken the work file's name or the next of
// a run's copy names that is free (never replacing). The name, or null when
// it could not have one.
const char* name_unnamed_copy() {
    if (kept_name() == 0 && name_moved(dos_name_new(run.copy, kept))) return kept;
    for (int k = 0; k < COPY_NAMES; ++k) {
        if (copy_name(k, run.work_file.ext, kept) != 0) return nullptr;
        if (name_moved(dos_name_new(run.copy, kept))) return kept;
        if (dos_last_error() != DOSERR_FILE_EXISTS) return nullptr;
    }
    return nullptr;
}

}  // namespace

int name_moved(int result) { return result == 0 || dos_last_error() == DOSERR_WRITE_FAULT; }

int copy_name(int k, const char* ext, char* path) {
    char stem[NAME_FIELD];
    std::strcpy(stem, run.work_file.name);
    if (k > 0) {
        // The number takes the stem's last characters: ~QUILVE1, ~QUILV99.
        char digits[4];
        size_t n = static_cast<size_t>(std::snprintf(digits, sizeof digits, "%d", k));
        size_t len = std::strlen(stem);
        std::strcpy(stem + (len > n ? len - n : 0), digits);
    }
    return merge_path(path, run.work_file.drive, run.work_file.dir, stem, ext);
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
    if (run.copy_unnamed) {
        // A copy without a name vanishes with its handle, unless it is kept.
        const char* kept = run.keep_copy ? name_unnamed_copy() : nullptr;
        close_handle(&run.copy);
        run.copy_unnamed = 0;
        if (!run.keep_copy) return 0;
        show_log_kept(kept ? kept : run.copy_path);
        return kept ? 0 : -1;
    }
    // A work file goes while this run still holds it where the host lets
    // an open file be removed: closed first, it would stand at its name for
    // a moment held by no run, and a run starting beside this one would
    // take it for a leftover. Where the host refuses, it goes once closed.
    int removed = run.mode != MODE_BACKUP && !run.keep_copy && dos_delete(run.copy_path) == 0;
    close_handle(&run.copy);
    if (run.keep_copy) {
        run.copy_made = 0;
        show_log_kept(name_kept_copy());
        return 0;
    }
    int failed = run.mode == MODE_BACKUP ? dos_rename(run.copy_path, run.backup_file.path) != 0
                            : !removed && dos_delete(run.copy_path) != 0;
    run.copy_made = 0;
    if (!failed) return 0;
    // A rename whose directories could not be committed has still moved the
    // name: the former log is then under the backup's.
    const char* kept =
        run.mode == MODE_BACKUP && !dos_exists(run.copy_path) ? run.backup_file.path : run.copy_path;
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
    switch (run.stage) {
    case STAGE_SETTLING:
        settle_copy();
        break;
    case STAGE_REPLACING:
        if (restore_input() == 0) {
            run.keep_copy = 0;  // the input holds all of it again
            run.stage = STAGE_SETTLING;
            settle_copy();
        } else {
            close_handle(&run.copy);
            run.copy_made = 0;
            show_log_kept(run.copy_path);
        }
        break;
    case STAGE_COPYING:
    case STAGE_WRITING:
        close_handle(&run.output);
        if (run.output_made) remove_made(run.output_path);
        run.output_made = 0;
        close_handle(&run.copy);
        run.copy_unnamed = 0;  // gone with its handle
        if (run.copy_made) remove_made(run.copy_path);
        run.copy_made = 0;
        break;
    case STAGE_IDLE:
        break;
    }
    run.stage = STAGE_IDLE;
    con_flush();
    undoing = 0;
    dos_hold_break(0);  // an interruption held meanwhile is answered now
}
