#pragma once
// Date and time sections of a number format ("yyyy/m/d", "h:mm AM/PM", "[h]:mm:ss",
// "上午/下午h"时"mm"分""): which section is one, how it reads, and the text it gives for a
// serial day number of either date system. Pure functions; any thread.
#include <QString>
#include <QStringView>

#include <vector>

namespace utils::xlsx {

struct DateToken {
    enum Kind { Literal, Year, Month, Day, Hour, Minute, Second, ElapsedH, ElapsedM, ElapsedS, AmPm, FracSec };
    Kind kind = Literal;
    int width = 0;
    QString text;  // literal text, or the AM/PM pair "AM/PM" / "A/P" / "上午/下午"
};

struct DateFormat {
    std::vector<DateToken> tokens;
    int fracDigits = 0;
    bool twelveHour = false;
};

// True when the section (colours, conditions and locales included) shows a date or time.
bool IsDateSection(QStringView section);
DateFormat ParseDateFormat(QStringView section);
// The text for serial (days since the epoch of the date system, fraction = time of day),
// or "" when the serial lies outside the calendar (negative, past 9999-12-31).
QString RenderDate(const DateFormat& f, double serial, bool date1904);

}  // namespace utils::xlsx
