// Output time stamps in the packed DOS form only: the options set words of
// requested_stamp, and the output receives them just before it is closed.
#include "app/stamps.h"

#include "app/cmdline.h"

namespace {

// The forms of the values after "-D" and "-T": "#" is a digit, anything else
// stands for itself. The fields are read from these positions.
const char* const DATE_FORM = "####/##/##";
const char* const TIME_FORM = "##:##:##";
constexpr int DATE_YEAR_AT = 0, DATE_MONTH_AT = 5, DATE_DAY_AT = 8;
constexpr int TIME_HOUR_AT = 0, TIME_MINUTE_AT = 3, TIME_SECOND_AT = 6;
constexpr int OPTION_VALUE_AT = 2;  // past "-D" or "-T"

// The range of the date word: year - 1980 in 7 bits.
constexpr int DOS_YEAR_FIRST = 1980, DOS_YEAR_LAST = 2107;
constexpr int LAST_HOUR = 23, LAST_MINUTE = 59, LAST_SECOND = 59;

int is_digit(char c) { return c >= '0' && c <= '9'; }

// 1 when text is exactly of the form.
int matches_form(const char* text, const char* form) {
    for (; *form; ++text, ++form) {
        if (*form == '#' ? !is_digit(*text) : *text != *form) return 0;
    }
    return *text == '\0';
}

// The number that the first `digits` decimal digits of text spell.
int field(const char* text, int digits) {
    int value = 0;
    for (int i = 0; i < digits; ++i) value = value * 10 + (text[i] - '0');
    return value;
}

int is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
    static const int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : DAYS[month - 1];
}

}  // namespace

int stamp_set_date(const char* arg, DosStamp* stamp) {
    const char* value = arg + OPTION_VALUE_AT;
    if (!matches_form(value, DATE_FORM)) return -1;
    int year = field(value + DATE_YEAR_AT, 4);
    int month = field(value + DATE_MONTH_AT, 2);
    int day = field(value + DATE_DAY_AT, 2);
    if (year < DOS_YEAR_FIRST || year > DOS_YEAR_LAST || month < 1 || month > 12) return -1;
    if (day < 1 || day > days_in_month(year, month)) return -1;
    stamp->date = static_cast<uint16_t>((year - DOS_YEAR_FIRST) << 9 | month << 5 | day);
    return 0;
}

int stamp_set_time(const char* arg, DosStamp* stamp) {
    const char* value = arg + OPTION_VALUE_AT;
    if (!matches_form(value, TIME_FORM)) return -1;
    int hours = field(value + TIME_HOUR_AT, 2);
    int minutes = field(value + TIME_MINUTE_AT, 2);
    int seconds = field(value + TIME_SECOND_AT, 2);
    if (hours > LAST_HOUR || minutes > LAST_MINUTE || seconds > LAST_SECOND) return -1;
    // Two-second steps: an odd second is rounded down to the even one.
    stamp->time = static_cast<uint16_t>(hours << 11 | minutes << 5 | seconds / 2);
    return 0;
}

int stamp_read_file(const char* path, DosStamp* stamp) {
    int handle = dos_open(path, DOS_READ);
    if (handle < 0) return -1;
    dos_get_ftime(handle, stamp);
    dos_close(handle);
    return 0;
}

void apply_output_stamp(int handle) {
    if (!opt_copy_stamp && !opt_ref_stamp && !opt_time && !opt_date) return;
    dos_get_ftime(handle, &run.output_file.stamp);
    if (opt_copy_stamp || opt_ref_stamp) run.output_file.stamp = requested_stamp;
    else if (opt_time) run.output_file.stamp.time = requested_stamp.time;
    else run.output_file.stamp.date = requested_stamp.date;
    dos_set_ftime(handle, &run.output_file.stamp);
}
