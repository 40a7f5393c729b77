// Console routines of the run driver, used by every phase, and the table of
// the program's texts.
#pragma once
#include <cstdint>

// The program's texts, in their source form (UTF-8; sjis() gives the bytes
// of code page 932 the console shows). A usage error's message quotes one
// argument, path or drive (%s) and is shown by usage_error.
// The command line.
inline constexpr const char* MSG_BAD_PARAMETER = "ﾊﾟﾗﾒﾀの指定がおかしい(%s)";
inline constexpr const char* MSG_BAD_BACKUP_DIR = "ﾊﾞｯｸｱｯﾌﾟ先の指定がおかしい(%s)";
inline constexpr const char* MSG_BAD_WORK_DIR = "作業ﾃﾞｨﾚｸﾄﾘの指定がおかしい(%s)";
inline constexpr const char* MSG_BAD_REF_FILE = "ﾀｲﾑｽﾀﾝﾌﾟを読み取るﾌｧｲﾙ名の指定がおかしい(%s)";
inline constexpr const char* MSG_BAD_INPUT_NAME = "入力ﾌｧｲﾙ名の指定がおかしい(%s)";
inline constexpr const char* MSG_NO_INPUT = "入力ﾌｧｲﾙが存在しません(%s)";
inline constexpr const char* MSG_BAD_OUTPUT_NAME = "出力ﾌｧｲﾙ名の指定がおかしい(%s)";
inline constexpr const char* MSG_BAD_REPORT_NAME = "ﾚﾎﾟｰﾄﾌｧｲﾙ名の指定がおかしい(%s)";
inline constexpr const char* MSG_NO_WORK_ROOM = "ﾜｰｸﾃﾞｨﾚｸﾄﾘの容量が足りません(%s)";
inline constexpr const char* MSG_SAME_AS_INPUT = "入力ﾌｧｲﾙと同じﾌｧｲﾙは指定できません(%s)";
inline constexpr const char* MSG_JOIN_FEW = "つなげる入力ﾌｧｲﾙが足りません(%s)";
// The files of the run, from the command line on.
inline constexpr const char* MSG_OPEN_INPUT = "入力ﾌｧｲﾙｵｰﾌﾟﾝｴﾗｰ!(%s)";
inline constexpr const char* MSG_OPEN_OUTPUT = "出力ﾌｧｲﾙｵｰﾌﾟﾝｴﾗｰ!(%s)";
inline constexpr const char* MSG_READ_FAILED = "入力ﾌｧｲﾙ読み込みｴﾗｰ!(%s)";
inline constexpr const char* MSG_WRITE_FAILED = "出力ﾌｧｲﾙ書き込みｴﾗｰ!(%s)";
inline constexpr const char* MSG_IN_USE = "入力ﾌｧｲﾙは他で使用中です(%s)";
inline constexpr const char* MSG_TOO_BIG = "入力ﾌｧｲﾙが大きすぎます(%s)";
inline constexpr const char* MSG_NO_ROOM = "出力先の容量が足りません(%s)";
inline constexpr const char* MSG_WORK_LEFT = "前回の作業ﾌｧｲﾙが残っています(%s)";
inline constexpr const char* MSG_OPEN_REPORT = "ﾚﾎﾟｰﾄﾌｧｲﾙｵｰﾌﾟﾝｴﾗｰ!(%s)";
inline constexpr const char* MSG_WRITE_REPORT = "ﾚﾎﾟｰﾄﾌｧｲﾙ書き込みｴﾗｰ!(%s)";
// The phases, through show_message (silenced by -S) unless said otherwise.
inline constexpr const char* MSG_ANALYSE = "★ 解析処理\n";
inline constexpr const char* MSG_NOT_A_LOG = "×会議室ﾛｸﾞではありませんでした\n";
inline constexpr const char* MSG_SORT = "★ ソート処理\n";
inline constexpr const char* MSG_WRITE = "★ 書き込み処理\n";
inline constexpr const char* MSG_DONE = " →処理完了\n";
inline constexpr const char* MSG_DONE_NUMBERS = " →処理完了（#%05ld～#%05ld）\n";
inline constexpr const char* MSG_INDEX_AGAIN = "※ﾒｯｾｰｼﾞが多いのでﾍﾟｰｼﾞを%dKBにして解析し直します\n";
inline constexpr const char* MSG_SEVERAL_ROOMS = "※複数の会議室のﾒｯｾｰｼﾞがあります(重なる番号%ld件)\n";
// Shown whatever -S says: text the sorted log lacks, and what a way out left.
inline constexpr const char* MSG_TEXT_AFTER_EOF = "ﾌｧｲﾙ終端(1Ah)以降の%ldﾊﾞｲﾄは処理していません\n";
inline constexpr const char* MSG_LOG_KEPT = "元のﾛｸﾞは%sに残っています\n";
inline constexpr const char* MSG_NOT_REMOVED = "%sを削除できませんでした\n";
inline constexpr const char* MSG_INTERRUPTED = "×中断しました\n";
// A phase cut short: the manager gave no block, or could not lock one.
inline constexpr const char* MSG_VM_ALLOC = "vm_alloc error!\n";
inline constexpr const char* MSG_VM_LOCK = "vm_lock error!\n";
// Error 0 of the manager: the index has no more room. Standard error
// (show_no_room) says how many messages the index holds and why: no swap
// store could be used (the swap file's own report says why it could not be
// made), the stores' drivers gave no more, or every slot holds a page; then
// larger pages would hold more, up to the largest, beyond which no setting
// helps.
inline constexpr const char* MSG_INDEX_FULL =
    "×索引用のﾒﾓﾘが一杯です(%lu件のﾒｯｾｰｼﾞを索引): 環境変数QUILVEX_PAGE_Kを%uより大きく(最大16)してください\n";
inline constexpr const char* MSG_INDEX_FULL_LARGEST =
    "×索引用のﾒﾓﾘが一杯です(%lu件のﾒｯｾｰｼﾞを索引): ﾛｸﾞのﾒｯｾｰｼﾞがこのﾌﾟﾛｸﾞﾗﾑで索引できる数を超えています\n";
inline constexpr const char* MSG_INDEX_NO_STORE =
    "×索引用のﾒﾓﾘが一杯です(%lu件のﾒｯｾｰｼﾞを索引): ｽﾜｯﾌﾟ先(XMS、EMS、ｽﾜｯﾌﾟﾌｧｲﾙ)がどれも使えません\n";
inline constexpr const char* MSG_INDEX_STORES_FULL =
    "×索引用のﾒﾓﾘが一杯です(%lu件のﾒｯｾｰｼﾞを索引): ｽﾜｯﾌﾟ先(%s)が一杯です\n";

// Every console text is formatted into message_buffer first, through
// msg_format, which grows the buffer to the text: a message that quotes an
// argument or a path of any length is shown whole and never overruns it.
extern char* message_buffer;
extern int16_t banner_shown;   // 1 once the start-up banner has been shown

const char* banner_text();               // the start-up banner, code page 932
char* msg_format(const char* fmt, ...);  // formats into message_buffer, returns it
void show_message(const char* text);     // unless -S
// Progress of the sort and the write-out: step of entry_count, shown as
// " %2ld%\r" whenever the percentage differs from the last one shown.
void show_percent(uint32_t step, int32_t* last_shown);
// The end of a phase's progress, " →処理完了"; the scan's names the range of
// the numbers it read when it read any (with_numbers 1).
void show_phase_done(int with_numbers = 0, int32_t lowest = 0, int32_t highest = 0);
// A block of the index that could not be locked: "vm_lock error!", shown
// whatever -S says.
void show_lock_error();
void show_usage(const char* message);
// show_usage with the message (source text, one %s) formatted with arg; the
// exit status of such an error, 1.
int usage_error(const char* message_utf8, const char* arg);    // banner if not shown yet, "◆%s◆" line if given, usage text
// show_usage with the message format (code page 932, not message_buffer) whose
// %s is an argument that has no code page 932 form: the argument's bytes go
// out as the host gave them, never read as code page 932.
void show_usage_host_arg(const char* format, const char* host_arg);
void show_help();                        // banner, usage text and the options it lacks; whatever -S says
void show_version();                     // the banner's first line
int16_t show_vm_error(int16_t code, const char* text);  // the manager's handler: shows the text, returns 0
// While vm_room_recoverable is 1, the manager's error 0 (no room for a page
// or a block) is the caller's to answer: the handler shows nothing, sets
// vm_no_room and lets the manager go on, so that the allocation returns 0.
// Every other error, and error 0 while it is 0, ends the program as before.
extern int16_t vm_room_recoverable;
extern int16_t vm_no_room;
// What the handler would have shown for the error 0 it held back: the
// manager's text, and on standard error why the index has no more room.
void show_no_room();
