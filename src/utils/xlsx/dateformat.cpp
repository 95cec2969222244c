#include "utils/xlsx/dateformat.h"

#include <QDate>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace utils::xlsx {
namespace {

QString pad(qint64 v, int width) { return QString::number(v).rightJustified(width, u'0'); }

// A system of native numerals as LibreOffice 7.4 writes it: the digits, the units of a
// group (tens, hundreds, thousands), the names of the groups of four, and the language's
// habits: whether a run of zeros inside shows as one zero, before which units a leading
// one is dropped, the point and the minus sign.
struct Numerals {
    const char16_t* digits;  // 0-9; digits[0] is the zero written digit by digit and alone
    const char16_t* units;   // 十百千, or nullptr: the number is written digit by digit
    const char16_t* groups[5];
    bool zeros;              // 一万〇一十 (Chinese, Korean [DBNum2]) or 一万十
    bool dropOne;            // 百二十三 and 十 (Japanese): no 一 before 十 and 百
    char16_t point, minus;
    bool plainDates;         // years, months and days in plain digits (Korean [DBNum4])
};

const Numerals kZh1{u"〇一二三四五六七八九", u"十百千", {u"", u"万", u"亿", u"万亿"}, true, false, u'．', u'－', false};
const Numerals kZh1Tw{u"〇一二三四五六七八九", u"十百千", {u"", u"萬", u"億", u"萬億"}, true, false, u'．', u'－', false};
const Numerals kZh2{u"零壹贰叁肆伍陆柒捌玖", u"拾佰仟", {u"", u"万", u"亿", u"万亿"}, true, false, u'点', u'负', false};
// (偩 for the minus sign is what LibreOffice 7.4 writes for zh-TW.)
const Numerals kZh2Tw{u"零壹貳參肆伍陸柒捌玖", u"拾佰仟", {u"", u"萬", u"億", u"萬億"}, true, false, u'點', u'偩', false};
const Numerals kFullWidth{u"０１２３４５６７８９", nullptr, {}, false, false, u'．', u'－', false};
const Numerals kJa1{u"〇一二三四五六七八九", u"十百千", {u"", u"万", u"億", u"兆", u"京"}, false, true, u'・', u'−', false};
const Numerals kJa2{u"零壱弐参四伍六七八九", u"拾百阡", {u"", u"萬", u"億", u"兆", u"京"}, false, true, u'・', u'−', false};
const Numerals kKo1{u"零一二三四五六七八九", u"十百千", {u"", u"万", u"億", u"兆"}, false, false, u'．', u'－', false};
const Numerals kKo2{u"零壹貳參四伍六七八九", u"拾佰阡", {u"", u"萬", u"億", u"兆"}, true, false, u'點', u'－', false};
const Numerals kKo3{u"０１２３４５６７８９", u"십백천", {u"", u"만", u"억", u"조"}, false, false, u'．', u'－', false};
const Numerals kKo4{u"영일이삼사오육칠팔구", u"십백천", {u"", u"만", u"억", u"조"}, false, false, u'점', u'－', true};

// The numerals the tags ask for; nullptr where LibreOffice writes plain digits.
const Numerals* numeralsOf(const SectionTags& tags)
{
    switch (tags.primaryLanguage) {
    case 0x11: {
        static const Numerals* const ja[] = {&kJa1, &kJa2, &kFullWidth};
        return tags.dbnum >= 1 && tags.dbnum <= 3 ? ja[tags.dbnum - 1] : nullptr;
    }
    case 0x12: {
        static const Numerals* const ko[] = {&kKo1, &kKo2, &kKo3, &kKo4};
        return tags.dbnum >= 1 && tags.dbnum <= 4 ? ko[tags.dbnum - 1] : nullptr;
    }
    default:
        switch (tags.dbnum) {
        case 1: return tags.traditional ? &kZh1Tw : &kZh1;
        case 2: return tags.traditional ? &kZh2Tw : &kZh2;
        case 3: return &kFullWidth;
        default: return nullptr;
        }
    }
}

QString digitByDigit(QStringView digits, const Numerals& sys)
{
    QString out;
    out.reserve(digits.size());
    for (QChar c : digits) {
        const int d = c.unicode() - u'0';
        out += d < 0 || d > 9 ? c : QChar(sys.digits[d]);
    }
    return out;
}

// A digit string read out as a number: 10010 -> 一万〇一十. Months and days drop the 一
// of a leading 一十 (十二月, 三十一日), as spreadsheets write them; numbers and times keep
// it (一十五, 一十四时) except in Japanese, which never writes it before 十 and 百.
QString spelledNumber(QStringView digits, const Numerals& sys, bool dateStyle)
{
    qsizetype first = 0;
    while (first + 1 < digits.size() && digits[first] == u'0')
        ++first;
    digits = digits.mid(first);
    const qsizetype named = 4 * qsizetype(std::count_if(std::begin(sys.groups), std::end(sys.groups),
                                                        [](const char16_t* g) { return g != nullptr; }));
    if (!sys.units || digits.size() > named)  // past the named groups: one digit after another
        return digitByDigit(digits, sys);
    if (digits == u"0")
        return QString(QChar(sys.digits[0]));
    QString out;
    bool pendingZero = false;
    const qsizetype n = digits.size();
    for (qsizetype i = 0; i < n; ++i) {
        const int d = digits[i].unicode() - u'0';
        const qsizetype place = n - 1 - i;
        if (d == 0) {
            pendingZero = sys.zeros && !out.isEmpty();
        } else {
            if (pendingZero)
                out += QChar(sys.digits[0]);
            pendingZero = false;
            const bool dropOne = d == 1
                && ((sys.dropOne && (place % 4 == 1 || place % 4 == 2))
                    || (dateStyle && place % 4 == 1 && out.isEmpty()));
            if (!dropOne)
                out += QChar(sys.digits[d]);
            if (place % 4)
                out += QChar(sys.units[place % 4 - 1]);
        }
        if (place % 4 == 0 && place > 0) {
            // A group's name follows it when the group holds a digit.
            const qsizetype from = std::max<qsizetype>(0, i - 3);
            const QStringView group = digits.mid(from, i - from + 1);
            if (std::any_of(group.begin(), group.end(), [](QChar c) { return c != u'0'; })) {
                out += QString::fromUtf16(sys.groups[place / 4]);
                pendingZero = false;
            }
        }
    }
    return out;
}

// A date field's number in the section's numerals; monthOrDay drops the 一 of 一十.
// Chinese and Japanese [DBNum3] write every field digit by digit.
QString field(qint64 v, int width, const SectionTags& tags, bool monthOrDay = false)
{
    const QString plain = pad(v, width);
    const Numerals* sys = numeralsOf(tags);
    if (!sys || (monthOrDay && sys->plainDates))
        return plain;
    const bool byDigit = sys == &kFullWidth || (sys == &kKo3 && monthOrDay);
    return byDigit ? digitByDigit(plain, *sys) : spelledNumber(plain, *sys, monthOrDay);
}

// A year and the like, digit by digit in the section's numerals.
QString digits(const QString& plain, const SectionTags& tags)
{
    const Numerals* sys = numeralsOf(tags);
    return sys && !sys->plainDates ? digitByDigit(plain, *sys) : plain;
}

// The tabular (Kuwaiti) Hijri calendar, as spreadsheets use it for B2.
void hijriFromJulianDay(qint64 jd, int* year, int* month, int* day)
{
    qint64 l = jd - 1948440 + 10632;
    const qint64 n = (l - 1) / 10631;
    l = l - 10631 * n + 354;
    const qint64 j = ((10985 - l) / 5316) * ((50 * l) / 17719) + (l / 5670) * ((43 * l) / 15238);
    l = l - ((30 - j) / 15) * ((17719 * j) / 50) - (j / 16) * ((15238 * j) / 43) + 29;
    const qint64 m = (24 * l) / 709;
    *day = int(l - (709 * m) / 24);
    *month = int(m);
    *year = int(30 * n + j - 30);
}

struct Era {
    QString name;
    int year;  // the year within the era
};

// The era of a date in the language's calendar: the Republic of China's for zh-TW, the
// Japanese eras for ja; elsewhere the common era, whose name is not written.
Era eraOf(FormatLanguage lang, const QDate& date, int year, int width)
{
    if (lang == FormatLanguage::ZhTW) {
        if (year >= 1912)
            return {width >= 3 ? QStringLiteral("中華民國") : QStringLiteral("民國"), year - 1911};
        return {width >= 3 ? QStringLiteral("中華民國前") : QStringLiteral("民國前"), 1912 - year};
    }
    if (lang == FormatLanguage::Japanese && date.isValid()) {
        struct JaEra { QDate from; const char16_t* abbr; const char16_t* one; const char16_t* full; };
        static const JaEra eras[] = {
            {QDate(2019, 5, 1), u"R", u"令", u"令和"}, {QDate(1989, 1, 8), u"H", u"平", u"平成"},
            {QDate(1926, 12, 25), u"S", u"昭", u"昭和"}, {QDate(1912, 7, 30), u"T", u"大", u"大正"},
            {QDate(1868, 9, 8), u"M", u"明", u"明治"}};
        for (const JaEra& e : eras) {
            if (date >= e.from) {
                const char16_t* name = width >= 3 ? e.full : width == 2 ? e.one : e.abbr;
                return {QString::fromUtf16(name), year - e.from.year() + 1};
            }
        }
    }
    if (lang == FormatLanguage::ZhCN && width >= 3)
        return {QStringLiteral("公元"), year};
    return {QString(), year};
}

QString monthName(FormatLanguage lang, int month, int width)
{
    static const char* const en[] = {"January", "February", "March", "April", "May", "June", "July",
                                     "August", "September", "October", "November", "December"};
    static const char16_t* const zh[] = {u"一月", u"二月", u"三月", u"四月", u"五月", u"六月",
                                         u"七月", u"八月", u"九月", u"十月", u"十一月", u"十二月"};
    if (lang == FormatLanguage::English) {
        const QString name = QString::fromLatin1(en[month - 1]);
        return width == 3 ? name.left(3) : width == 4 ? name : name.left(1);
    }
    if (width == 3 || (lang == FormatLanguage::Japanese && width == 4))
        return QString::number(month) + u'月';
    const QString name = QString::fromUtf16(zh[month - 1]);
    return width == 4 ? name : name.left(1);
}

// The months of the Hijri calendar as LibreOffice 7.4 names them (in Arabic, whatever the
// tag's language); mmmmm writes the first letter.
QString hijriMonthName(int month, int width)
{
    static const char16_t* const names[] = {
        u"محرم", u"صفر", u"ربيع الأول", u"ربيع الآخر", u"جمادى الأولى", u"جمادى الآخرة",
        u"رجب", u"شعبان", u"رمضان", u"شوال", u"ذو القعدة", u"ذو الحجة"};
    const QString name = QString::fromUtf16(names[month - 1]);
    return width >= 5 ? name.left(1) : name;
}

// weekday: 1 = Monday ... 7 = Sunday.
QString weekdayName(FormatLanguage lang, int weekday, bool full)
{
    static const char* const en[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
    static const char16_t zh[] = u"一二三四五六日";
    static const char16_t ja[] = u"月火水木金土日";
    switch (lang) {
    case FormatLanguage::English: {
        const QString name = QString::fromLatin1(en[weekday - 1]);
        return full ? name : name.left(3);
    }
    case FormatLanguage::Japanese: {
        const QString d{QChar(ja[weekday - 1])};
        return full ? d + QStringLiteral("曜日") : d;
    }
    default: {
        const QString d{QChar(zh[weekday - 1])};
        return full ? QStringLiteral("星期") + d : d;
    }
    }
}

// The time of a serial: the day, and the time of day in units of 10^-fracDigits seconds.
bool serialToDate(double serial, bool date1904, bool calendarDays, int fracDigits, QDate* date, qint64* days,
                  qint64* unitsOfDay)
{
    if (!(serial >= 0) || serial > 2958466.0)
        return false;
    qint64 unit = 1;
    for (int k = 0; k < fracDigits; ++k)
        unit *= 10;
    // Round to the shown precision first, so 23:59:59.6 carries into the next day. The
    // whole seconds are split off before, so that nine places stay within 64 bits.
    const double seconds = serial * 86400.0;
    const double whole = std::floor(seconds);
    qint64 frac = qint64(std::llround((seconds - whole) * double(unit)));
    qint64 total = qint64(whole);
    if (frac >= unit) {
        ++total;
        frac -= unit;
    }
    *days = total / 86400;
    *unitsOfDay = total % 86400 * unit + frac;
    const qint64 day = *days;
    if (date1904) {
        *date = QDate(1904, 1, 1).addDays(day);
    } else if (calendarDays) {
        *date = QDate(1899, 12, 30).addDays(day);
    } else if (day == 60) {
        *date = QDate();  // the 1900 calendar's phantom 29 February
    } else if (day == 0) {
        *date = QDate(1899, 12, 30);  // day 0, a time alone: LibreOffice's zero date
    } else if (day < 60) {
        *date = QDate(1899, 12, 31).addDays(day);
    } else {
        *date = QDate(1899, 12, 30).addDays(day);
    }
    return true;
}


}  // namespace

QString ReadSectionTag(QStringView inner, SectionTags* tags)
{
    if (inner.startsWith(u"DBNum", Qt::CaseInsensitive)) {
        const int n = inner.mid(5).toInt();
        tags->dbnum = n >= 1 && n <= 4 ? n : 0;
        return {};
    }
    if (inner.startsWith(u'~')) {
        tags->calendar = true;
        return {};
    }
    if (!inner.startsWith(u'$'))
        return {};
    const qsizetype dash = inner.indexOf(u'-');
    const QString symbol = inner.mid(1, dash < 0 ? inner.size() - 1 : dash - 1).toString();
    if (dash >= 0) {
        qsizetype end = dash + 1;
        const auto hex = [](QChar h) {
            return (h >= u'0' && h <= u'9') || (h >= u'a' && h <= u'f') || (h >= u'A' && h <= u'F');
        };
        while (end < inner.size() && end - dash <= 8 && hex(inner[end]))
            ++end;
        if (symbol.isEmpty() && end < inner.size())
            tags->unreadable = true;
        bool ok = false;
        const uint full = inner.mid(dash + 1, end - dash - 1).toUInt(&ok, 16);
        const uint lcid = full & 0xFFFF;
        const uint calendar = (full >> 16) & 0xFF;
        if (ok && ((calendar >= 5 && calendar <= 8) || calendar == 0x17))
            tags->calendar = true;
        // The top byte names a numeral system: 0x1B-0x26 are the native numerals of
        // Japanese, simplified and traditional Chinese and Korean, three each (LibreOffice
        // saves [DBNum1][$-804] as [$-1E000804]).
        const uint numerals = full >> 24;
        if (ok && numerals >= 0x1B && numerals <= 0x26)
            tags->dbnum = int((numerals - 0x1B) % 3) + 1;
        if (ok) {
            tags->primaryLanguage = int(lcid & 0x3FF);
            switch (lcid & 0x3FF) {
            case 0x04:
                tags->language = lcid == 0x404 ? FormatLanguage::ZhTW : FormatLanguage::ZhCN;
                tags->traditional = lcid == 0x404 || lcid == 0xC04 || lcid == 0x1404;
                break;
            case 0x09: tags->language = FormatLanguage::English; break;
            case 0x11: tags->language = FormatLanguage::Japanese; break;
            default: tags->language = FormatLanguage::ZhCN; break;
            }
        }
    }
    return symbol;
}

QString NativeNumerals(const QString& text, const SectionTags& tags, bool general)
{
    const Numerals* sys = numeralsOf(tags);
    if (!sys)
        return text;
    QString out;
    out.reserve(text.size() * 2);
    bool afterPoint = false;
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text[i];
        if (c.isDigit() && c.unicode() < 0x80) {
            // A number spelled out has no group separators: 1,234 is read as 1234.
            QString run;
            qsizetype j = i;
            for (; j < text.size(); ++j) {
                const bool digit = text[j].isDigit() && text[j].unicode() < 0x80;
                const bool separator = sys->units && !afterPoint && text[j] == u',' && j + 1 < text.size()
                                       && text[j + 1].isDigit() && text[j + 1].unicode() < 0x80;
                if (!digit && !separator)
                    break;
                if (digit)
                    run += text[j];
            }
            out += afterPoint ? digitByDigit(run, *sys) : spelledNumber(run, *sys, false);
            i = j;
            continue;
        }
        if (c == u'.')
            afterPoint = true;
        else if (c != u',')
            afterPoint = afterPoint && c == u'E';
        // The point and the sign as the native numbers are written; General keeps its hyphen.
        // Digits written one by one keep their grouping, in full width.
        out += c == u'.' ? QChar(sys->point) : c == u'-' && !general ? QChar(sys->minus)
             : c == u',' && !sys->units ? QChar(u'，') : c;
        ++i;
    }
    return out;
}

namespace {

bool startsAmPm(QStringView sec, qsizetype i, qsizetype* len)
{
    if (sec.mid(i, 5).compare(u"AM/PM", Qt::CaseInsensitive) == 0 || sec.mid(i, 5) == u"上午/下午") {
        *len = 5;
        return true;
    }
    if (sec.mid(i, 3).compare(u"A/P", Qt::CaseInsensitive) == 0) {
        *len = 3;
        return true;
    }
    return false;
}

qsizetype runOf(QStringView sec, qsizetype i, QChar lower)
{
    qsizetype n = 0;
    while (i + n < sec.size() && sec[i + n].toLower() == lower)
        ++n;
    return n;
}

// 'e' is the era year unless it is a scientific exponent (E+, e-).
bool isEraYear(QStringView sec, qsizetype i)
{
    return i + 1 >= sec.size() || (sec[i + 1] != u'+' && sec[i + 1] != u'-');
}

}  // namespace

qsizetype GeneralKeywordAt(QStringView sec, qsizetype i)
{
    if (sec.mid(i, 7).compare(u"General", Qt::CaseInsensitive) == 0)
        return 7;
    if (sec.mid(i, 6).compare(u"G/通用格式", Qt::CaseInsensitive) == 0)
        return 6;
    return 0;
}

bool IsDateSection(QStringView sec)
{
    // The keywords only dates know (weekday, era, era year, Buddhist year) make a date
    // only where no digit place says number: "0.0 kg" stays a number with a stray letter.
    bool quoted = false, weak = false, places = false;
    for (qsizetype i = 0; i < sec.size(); ++i) {
        const QChar c = sec[i];
        if (quoted) {
            if (c == u'"')
                quoted = false;
            continue;
        }
        qsizetype len = 0;
        if (c == u'"') {
            quoted = true;
        } else if (c == u'\\' || c == u'_' || c == u'*') {
            ++i;
        } else if (c == u'[') {
            const qsizetype end = sec.indexOf(u']', i);
            if (end < 0)
                return false;
            const QString inner = sec.mid(i + 1, end - i - 1).toString().toLower();
            if (!inner.isEmpty() && (inner.count(inner[0]) == inner.size())
                && (inner[0] == u'h' || inner[0] == u'm' || inner[0] == u's'))
                return true;
            i = end;
        } else if (const qsizetype general = GeneralKeywordAt(sec, i)) {
            i += general - 1;
        } else if (startsAmPm(sec, i, &len)) {
            return true;
        } else {
            const QChar l = c.toLower();
            if (l == u'y' || l == u'm' || l == u'd' || l == u'h' || l == u's')
                return true;
            places = places || c == u'0' || c == u'#' || c == u'?';
            weak = weak || l == u'g' || (l == u'a' && runOf(sec, i, l) >= 3) || (l == u'e' && isEraYear(sec, i))
                   || ((l == u'n' || l == u'w') && runOf(sec, i, l) >= 2)
                   || (l == u'b' && (runOf(sec, i, l) >= 2 || (i + 1 < sec.size() && (sec[i + 1] == u'1' || sec[i + 1] == u'2'))));
        }
    }
    return weak && !places;
}

DateFormat ParseDateFormat(QStringView sec)
{
    // The system's long date and time ([$-F800], [$-F400], and their newer names): shown
    // as zh-CN writes them, whatever pattern the file keeps beside the tag.
    if (sec.contains(u"[$-F800]", Qt::CaseInsensitive) || sec.contains(u"[$-x-sysdate]", Qt::CaseInsensitive))
        return ParseDateFormat(u"yyyy\"年\"m\"月\"d\"日\"\u3000dddd");
    if (sec.contains(u"[$-F400]", Qt::CaseInsensitive) || sec.contains(u"[$-x-systime]", Qt::CaseInsensitive))
        return ParseDateFormat(u"h:mm:ss");
    DateFormat f;
    auto literal = [&](const QString& s) {
        if (!f.tokens.empty() && f.tokens.back().kind == DateToken::Literal)
            f.tokens.back().text += s;
        else
            f.tokens.push_back({DateToken::Literal, 0, s});
    };
    auto add = [&](DateToken::Kind k, qsizetype width) { f.tokens.push_back({k, int(std::min<qsizetype>(width, 9)), {}}); };
    for (qsizetype i = 0; i < sec.size();) {
        const QChar c = sec[i];
        const QChar l = c.toLower();
        qsizetype len = 0;
        if (c == u'"') {
            const qsizetype end = sec.indexOf(u'"', i + 1);
            literal(sec.mid(i + 1, (end < 0 ? sec.size() : end) - i - 1).toString());
            i = end < 0 ? sec.size() : end + 1;
        } else if (c == u'\\') {
            if (i + 1 < sec.size())
                literal(sec.mid(i + 1, 1).toString());
            i += 2;
        } else if (c == u'_') {
            literal(QStringLiteral(" "));
            i += 2;
        } else if (c == u'*') {
            i += 2;
        } else if (c == u'[') {
            const qsizetype end = sec.indexOf(u']', i);
            const QStringView raw = sec.mid(i + 1, (end < 0 ? sec.size() : end) - i - 1);
            const QString inner = raw.toString().toLower();
            if (!inner.isEmpty() && inner.count(inner[0]) == inner.size()
                && (inner[0] == u'h' || inner[0] == u'm' || inner[0] == u's')) {
                add(inner[0] == u'h' ? DateToken::ElapsedH : inner[0] == u'm' ? DateToken::ElapsedM : DateToken::ElapsedS,
                    inner.size());
            } else {
                // Locale and numerals; a currency text shows where it stands. Colours and
                // conditions are not shown.
                const FormatLanguage before = f.tags.language;
                const QString symbol = ReadSectionTag(raw, &f.tags);
                f.tagged = f.tagged || raw.startsWith(u'$') || before != f.tags.language;
                f.unreadable = f.unreadable || f.tags.unreadable;
                if (!symbol.isEmpty())
                    literal(symbol);
            }
            i = end < 0 ? sec.size() : end + 1;
        } else if (startsAmPm(sec, i, &len)) {
            const QString marker = sec.mid(i, len).toString();
            f.tokens.push_back({DateToken::AmPm, 0, len == 3 ? marker : marker.toUpper()});
            f.twelveHour = true;
            i += len;
        } else if (l == u'b' && i + 1 < sec.size() && (sec[i + 1] == u'1' || sec[i + 1] == u'2')) {
            f.hijri = sec[i + 1] == u'2';  // B1 is the Gregorian calendar, as without it
            i += 2;
        } else if (l == u'y' || l == u'm' || l == u'd' || l == u'h' || l == u's') {
            const qsizetype n = runOf(sec, i, l);
            add(l == u'y' ? DateToken::Year : l == u'm' ? DateToken::Month : l == u'd' ? DateToken::Day
                : l == u'h' ? DateToken::Hour : DateToken::Second, n);
            i += n;
        } else if (l == u'a' && runOf(sec, i, l) >= 3) {
            const qsizetype n = runOf(sec, i, l);
            add(DateToken::Weekday, n);
            i += n;
        } else if ((l == u'n' || l == u'w') && runOf(sec, i, l) >= 2) {
            // LibreOffice's own keywords: NN, NNN, NNNN (NNNNN reads as NNNN) and WW.
            const qsizetype n = runOf(sec, i, l);
            add(l == u'n' ? DateToken::DayName : DateToken::Week, std::min<qsizetype>(n, 4));
            i += n;
        } else if (l == u'g' || l == u'q' || (l == u'e' && isEraYear(sec, i)) || (l == u'b' && runOf(sec, i, l) >= 2)) {
            const qsizetype n = runOf(sec, i, l);
            add(l == u'g' ? DateToken::Era : l == u'q' ? DateToken::Quarter : l == u'e' ? DateToken::EraYear
                                                                                      : DateToken::BuddhistYear, n);
            i += n;
        } else if (c == u'.' && i + 1 < sec.size() && sec[i + 1] == u'0' && !f.tokens.empty()
                   && (f.tokens.back().kind == DateToken::Second || f.tokens.back().kind == DateToken::ElapsedS
                       || f.tokens.back().kind == DateToken::Hour || f.tokens.back().kind == DateToken::Minute
                       || f.tokens.back().kind == DateToken::ElapsedH || f.tokens.back().kind == DateToken::ElapsedM
                       || (f.tokens.back().kind == DateToken::Month && f.tokens.back().width <= 2))) {
            // Fractions of a second, after seconds or (as spreadsheets allow) any time field.
            qsizetype n = 0;
            while (i + 1 + n < sec.size() && sec[i + 1 + n] == u'0')
                ++n;
            const int shown = int(std::min<qsizetype>(n, kMaxFormatPlaces));
            f.tokens.push_back({DateToken::FracSec, shown, {}});
            f.fracDigits = std::max(f.fracDigits, std::min(shown, 9));
            i += 1 + n;
        } else {
            // A '0' that is no place of a second (after text, "hh .000", or a date field)
            // is a code LibreOffice cannot read: it shows the number in General.
            if (c == u'0')
                f.unreadable = true;
            // So is a slash before any date or time field ("b/m/d", "/m/d", "x/hh:mm"),
            // unless a calendar is named: only literals are behind it while they stay
            // merged in one token.
            if (c == u'/' && !f.tags.calendar
                && (f.tokens.empty() || (f.tokens.size() == 1 && f.tokens[0].kind == DateToken::Literal)))
                f.unreadable = true;
            literal(QString(c));
            ++i;
        }
    }
    // "m" next to an hour or a second is minutes.
    auto neighbour = [&](size_t from, int step) -> DateToken::Kind {
        for (long j = long(from) + step; j >= 0 && j < long(f.tokens.size()); j += step) {
            const DateToken::Kind k = f.tokens[size_t(j)].kind;
            if (k != DateToken::Literal && k != DateToken::FracSec)
                return k;
        }
        return DateToken::Literal;
    };
    for (size_t i = 0; i < f.tokens.size(); ++i) {
        if (f.tokens[i].kind != DateToken::Month || f.tokens[i].width > 2)
            continue;
        const DateToken::Kind prev = neighbour(i, -1), next = neighbour(i, 1);
        if (prev == DateToken::Hour || prev == DateToken::ElapsedH || next == DateToken::Second
            || next == DateToken::ElapsedS)
            f.tokens[i].kind = DateToken::Minute;
    }
    return f;
}

QString RenderDate(const DateFormat& f, double serial, bool date1904, bool calendarDays)
{
    QDate date;
    qint64 days = 0, units = 0;
    // A code without a time field rounds the time at a millisecond, as LibreOffice does:
    // 23:59:59.9 is still that day, not the next one.
    const bool clock = std::any_of(f.tokens.begin(), f.tokens.end(), [](const DateToken& t) {
        switch (t.kind) {
        case DateToken::Hour: case DateToken::Minute: case DateToken::Second: case DateToken::ElapsedH:
        case DateToken::ElapsedM: case DateToken::ElapsedS: case DateToken::AmPm: case DateToken::FracSec:
            return true;
        default:
            return false;
        }
    });
    const int places = clock ? f.fracDigits : 3;
    if (!serialToDate(serial, date1904, calendarDays, places, &date, &days, &units))
        return {};
    qint64 unit = 1;
    for (int k = 0; k < places; ++k)
        unit *= 10;
    // Phantom 1900-02-29 has no QDate; show it the way spreadsheets do.
    const bool phantom = !date.isValid();
    int year = phantom ? 1900 : date.year();
    int month = phantom ? 2 : date.month();
    int day = phantom ? 29 : date.day();
    const int weekday = phantom ? 3 : date.dayOfWeek();  // 1900-02-29 would be a Wednesday
    const int gregorianYear = year;
    if (f.hijri && !phantom)
        hijriFromJulianDay(date.toJulianDay(), &year, &month, &day);
    const qint64 secs = units / unit;
    const qint64 total = days * 86400 + secs;  // elapsed seconds
    const int hour = int(secs / 3600), minute = int(secs / 60 % 60), second = int(secs % 60);
    const FormatLanguage lang = f.tags.language;
    QString out;
    for (const DateToken& t : f.tokens) {
        switch (t.kind) {
        case DateToken::Literal: out += t.text; break;
        case DateToken::Year: {
            const QString y = t.width <= 2 ? pad(year % 100, 2) : pad(year, 4);
            out += digits(y, f.tags);
            break;
        }
        case DateToken::Month:
            if (t.width <= 2)
                out += field(month, t.width, f.tags, true);
            else if (f.hijri)
                out += hijriMonthName(month, t.width);
            else
                out += monthName(lang, month, t.width);
            break;
        case DateToken::Day:
            if (t.width <= 2)
                out += field(day, t.width, f.tags, true);
            else
                out += weekdayName(lang, weekday, t.width >= 4);
            break;
        case DateToken::Weekday:
            // LibreOffice 7.4 names the weekdays of a Korean tag's aaa/aaaa in Japanese.
            out += weekdayName(f.tags.primaryLanguage == 0x12 ? FormatLanguage::Japanese : lang, weekday, t.width >= 4);
            break;
        case DateToken::DayName:
            // NN short, NNN long, NNNN long with the separator the language's long date
            // puts after it (none in Chinese and Korean).
            if (f.tags.primaryLanguage == 0x12)
                out += QString(QChar(u"월화수목금토일"[weekday - 1])) + (t.width >= 3 ? QStringLiteral("요일") : QString());
            else
                out += weekdayName(lang, weekday, t.width >= 3);
            if (t.width >= 4 && (lang == FormatLanguage::English || lang == FormatLanguage::Japanese))
                out += QStringLiteral(", ");
            break;
        case DateToken::Week: {
            // The 1900 calendar's phantom 29 February lies in the week of the 28th.
            const int week = phantom ? QDate(1900, 2, 28).weekNumber() : date.weekNumber();
            out += digits(QString::number(week), f.tags);
            break;
        }
        case DateToken::Era: out += eraOf(lang, date, gregorianYear, t.width).name; break;
        case DateToken::EraYear: {
            const Era era = eraOf(lang, date, gregorianYear, 1);
            const QString y = pad(era.year, era.name.isEmpty() ? 4 : std::min(t.width, 2));
            out += digits(y, f.tags);
            break;
        }
        case DateToken::BuddhistYear: {
            const int y = gregorianYear + 543;
            const QString text = t.width <= 2 ? pad(y % 100, 2) : pad(y, 4);
            out += digits(text, f.tags);
            break;
        }
        case DateToken::Quarter: {
            const int q = (date.isValid() ? date.month() - 1 : 1) / 3 + 1;
            if (t.width >= 2)
                out += lang == FormatLanguage::English ? QStringLiteral("Quarter %1").arg(q)
                                                       : QStringLiteral("第%1季度").arg(q);
            else
                out += u'Q' + QString::number(q);
            break;
        }
        case DateToken::Hour: {
            int h = hour;
            if (f.twelveHour) {
                h %= 12;
                if (h == 0)
                    h = 12;
            }
            out += field(h, std::min(t.width, 2), f.tags);
            break;
        }
        case DateToken::Minute: out += field(minute, std::min(t.width, 2), f.tags); break;
        case DateToken::Second: out += field(second, std::min(t.width, 2), f.tags); break;
        case DateToken::ElapsedH: out += field(total / 3600, t.width, f.tags); break;
        case DateToken::ElapsedM: out += field(total / 60, t.width, f.tags); break;
        case DateToken::ElapsedS: out += field(total, t.width, f.tags); break;
        case DateToken::FracSec: {
            // Nine places are computed; any further ones are zeros, as LibreOffice shows them.
            const int computed = std::min(t.width, f.fracDigits);
            qint64 frac = units % unit;
            for (int k = f.fracDigits; k > computed; --k)
                frac /= 10;
            out += u'.' + digits(pad(frac, computed) + QString(t.width - computed, u'0'), f.tags);
            break;
        }
        case DateToken::AmPm: {
            const bool pm = hour >= 12;
            if (t.text.size() == 3) {  // A/P, a/p: the letter as written
                out += pm ? t.text.mid(2, 1) : t.text.left(1);
            } else if (t.text == u"上午/下午"
                       || (f.tagged && (lang == FormatLanguage::ZhCN || lang == FormatLanguage::ZhTW))) {
                out += pm ? QStringLiteral("下午") : QStringLiteral("上午");
            } else if (f.tagged && lang == FormatLanguage::Japanese) {
                out += pm ? QStringLiteral("午後") : QStringLiteral("午前");
            } else {
                // Untagged AM/PM stays as written, as the operators' spreadsheet shows it.
                out += pm ? QStringLiteral("PM") : QStringLiteral("AM");
            }
            break;
        }
        }
    }
    return out;
}

}  // namespace utils::xlsx
