#pragma once
// Date and time sections of a number format ("yyyy/m/d", "h:mm AM/PM", "[h]:mm:ss",
// "上午/下午h"时"mm"分"", "[$-404]ge"年"m"月"d"日" aaaa"): which section is one, how it
// reads, and the text it gives for a serial day number of either date system. Names of
// weekdays, months and eras follow the section's locale tag ([$-804], [$-404], [$-409],
// [$-411]); an untagged section reads as zh-CN. Also the native numerals of [DBNum1]-
// [DBNum3], which number sections use too. Pure functions; any thread.
#include <QString>
#include <QStringView>

#include <vector>

namespace utils::xlsx {

// The languages a locale tag selects names in; any other tag reads as zh-CN.
enum class FormatLanguage { ZhCN, ZhTW, English, Japanese };

// What a section's brackets say besides colours and conditions: [$sym-LCID] and [DBNumN].
struct SectionTags {
    FormatLanguage language = FormatLanguage::ZhCN;
    int dbnum = 0;  // 1: 一二三, 2: 壹贰叁, 3: full-width digits, 4: Hangul (ko only); 0: none
    bool traditional = false;  // zh-TW, zh-HK, zh-MO: 貳參, 萬億
    int primaryLanguage = 0;   // the tag's language id (LCID & 0x3FF): 0x11 ja, 0x12 ko
    // A calendar LibreOffice switches to: [~name], or a tag's calendar byte of 5-8 or 0x17.
    // LibreOffice cannot read it on a section of digit places and shows General.
    bool calendar = false;
    // A locale it cannot read, written by name ([$-th-TH]) or with more than eight hex
    // digits, without a currency: the whole code shows General.
    bool unreadable = false;
};
// Reads one bracket's inner text into tags; returns the currency text of a [$sym-LCID]
// ("" for none), which the section shows where the bracket stands.
QString ReadSectionTag(QStringView inner, SectionTags* tags);

// Writes the digit runs of a formatted number in the tags' native numerals, as LibreOffice
// 7.4 does: integer runs as numbers of the language (一百二十三, 壹佰贰拾叁; Japanese
// 百二十三, 壱阡; Korean 일백이십삼, １백２십３), the digits after a point one by one,
// full-width digits for Chinese and Japanese [DBNum3]; the point and the minus sign as the
// language writes them. General keeps its hyphen. Where LibreOffice has no such numerals
// ([DBNum4] outside Korean) the text stays as it is.
QString NativeNumerals(const QString& text, const SectionTags& tags, bool general = false);

// More places than a code of the spreadsheet's length limit can hold.
constexpr int kMaxFormatPlaces = 255;

struct DateToken {
    enum Kind {
        Literal, Year, Month, Day, Hour, Minute, Second, ElapsedH, ElapsedM, ElapsedS, AmPm, FracSec,
        Weekday,       // aaa / aaaa
        Era,           // g, gg, ggg
        EraYear,       // e, ee
        BuddhistYear,  // bb, bbbb
        Quarter,       // q, qq
        DayName,       // NN, NNN, NNNN (LibreOffice): the weekday, NNNN with a separator
        Week,          // WW (LibreOffice): the ISO 8601 week of the year
    };
    Kind kind = Literal;
    int width = 0;
    QString text;  // literal text, or the AM/PM pair "AM/PM" / "A/P" / "上午/下午"
};

struct DateFormat {
    std::vector<DateToken> tokens;
    int fracDigits = 0;        // places of a second computed (at most 9)
    bool unreadable = false;   // a code the spreadsheet cannot read: General instead
    bool twelveHour = false;
    bool hijri = false;        // B2: the year, month and day of the Hijri calendar, its
                               // month names in Arabic
    bool tagged = false;       // a locale tag was given
    SectionTags tags;
};

// The length of the General keyword at i: "General", or "G/通用格式" as Chinese
// spreadsheets write it; 0 for none.
qsizetype GeneralKeywordAt(QStringView sec, qsizetype i);

// True when the section (colours, conditions and locales included) shows a date or time.
bool IsDateSection(QStringView section);
DateFormat ParseDateFormat(QStringView section);
// The text for serial (days since the epoch of the date system, fraction = time of day),
// or "" when the serial lies outside the calendar (negative, past 9999-12-31).
// calendarDays: in the 1900 system, serial counts the days from 1899-12-30 without the
// system's phantom 29 February (a date cell written as an ISO date, which may be any day).
QString RenderDate(const DateFormat& f, double serial, bool date1904, bool calendarDays = false);

}  // namespace utils::xlsx
