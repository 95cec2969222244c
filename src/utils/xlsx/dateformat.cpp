#include "utils/xlsx/dateformat.h"

#include <QDate>

#include <algorithm>
#include <cmath>

namespace utils::xlsx {
namespace {

QString pad(qint64 v, int width) { return QString::number(v).rightJustified(width, u'0'); }

bool serialToDate(double serial, bool date1904, int fracDigits, QDate* date, qint64* msOfDay, qint64* totalMs)
{
    if (!(serial >= 0) || serial > 2958466.0)
        return false;
    qint64 unit = 1;
    for (int k = 0; k < fracDigits; ++k)
        unit *= 10;
    // Round to the shown precision first, so 23:59:59.6 carries into the next day.
    const qint64 units = qint64(std::llround(serial * 86400.0 * double(unit)));
    const qint64 perDay = 86400 * unit;
    const qint64 days = units / perDay;
    const qint64 rem = units % perDay;
    *msOfDay = rem * 1000 / unit;
    *totalMs = units * 1000 / unit;
    if (date1904) {
        *date = QDate(1904, 1, 1).addDays(days);
    } else if (days == 60) {
        *date = QDate();  // the 1900 calendar's phantom 29 February
    } else if (days < 60) {
        *date = QDate(1899, 12, 31).addDays(days);
    } else {
        *date = QDate(1899, 12, 30).addDays(days);
    }
    return true;
}


}  // namespace

bool IsDateSection(QStringView sec)
{
    bool quoted = false;
    for (int i = 0; i < sec.size(); ++i) {
        const QChar c = sec[i];
        if (quoted) {
            if (c == u'"')
                quoted = false;
            continue;
        }
        if (c == u'"') {
            quoted = true;
        } else if (c == u'\\' || c == u'_' || c == u'*') {
            ++i;
        } else if (c == u'[') {
            const int end = sec.indexOf(u']', i);
            if (end < 0)
                return false;
            const QString inner = sec.mid(i + 1, end - i - 1).toString().toLower();
            if (!inner.isEmpty() && (inner.count(inner[0]) == inner.size())
                && (inner[0] == u'h' || inner[0] == u'm' || inner[0] == u's'))
                return true;
            i = end;
        } else {
            const QChar l = c.toLower();
            if (l == u'y' || l == u'm' || l == u'd' || l == u'h' || l == u's')
                return true;
        }
    }
    return false;
}

DateFormat ParseDateFormat(QStringView sec)
{
    DateFormat f;
    auto literal = [&](const QString& s) {
        if (!f.tokens.empty() && f.tokens.back().kind == DateToken::Literal)
            f.tokens.back().text += s;
        else
            f.tokens.push_back({DateToken::Literal, 0, s});
    };
    for (int i = 0; i < sec.size();) {
        const QChar c = sec[i];
        const QChar l = c.toLower();
        auto run = [&](QChar ch) {
            int n = 0;
            while (i + n < sec.size() && sec[i + n].toLower() == ch)
                ++n;
            return n;
        };
        if (c == u'"') {
            const int end = sec.indexOf(u'"', i + 1);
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
            const int end = sec.indexOf(u']', i);
            const QString inner = sec.mid(i + 1, (end < 0 ? sec.size() : end) - i - 1).toString().toLower();
            if (!inner.isEmpty() && inner.count(inner[0]) == inner.size()) {
                if (inner[0] == u'h')
                    f.tokens.push_back({DateToken::ElapsedH, int(inner.size()), {}});
                else if (inner[0] == u'm')
                    f.tokens.push_back({DateToken::ElapsedM, int(inner.size()), {}});
                else if (inner[0] == u's')
                    f.tokens.push_back({DateToken::ElapsedS, int(inner.size()), {}});
            }
            i = end < 0 ? sec.size() : end + 1;  // colours, locales, conditions: not shown
        } else if (sec.mid(i, 5).compare(u"AM/PM", Qt::CaseInsensitive) == 0) {
            f.tokens.push_back({DateToken::AmPm, 0, QStringLiteral("AM/PM")});
            f.twelveHour = true;
            i += 5;
        } else if (sec.mid(i, 3).compare(u"A/P", Qt::CaseInsensitive) == 0) {
            f.tokens.push_back({DateToken::AmPm, 0, sec.mid(i, 3).toString()});
            f.twelveHour = true;
            i += 3;
        } else if (sec.mid(i, 5) == u"上午/下午") {
            f.tokens.push_back({DateToken::AmPm, 0, QStringLiteral("上午/下午")});
            f.twelveHour = true;
            i += 5;
        } else if (l == u'y' || l == u'm' || l == u'd' || l == u'h' || l == u's') {
            const int n = run(l);
            DateToken::Kind k = l == u'y' ? DateToken::Year
                              : l == u'm' ? DateToken::Month
                              : l == u'd' ? DateToken::Day
                              : l == u'h' ? DateToken::Hour
                                          : DateToken::Second;
            f.tokens.push_back({k, n, {}});
            i += n;
        } else if (c == u'.' && i + 1 < sec.size() && sec[i + 1] == u'0' && !f.tokens.empty()
                   && (f.tokens.back().kind == DateToken::Second || f.tokens.back().kind == DateToken::ElapsedS)) {
            int n = 0;
            while (i + 1 + n < sec.size() && sec[i + 1 + n] == u'0')
                ++n;
            n = std::min(n, 3);
            f.tokens.push_back({DateToken::FracSec, n, {}});
            f.fracDigits = std::max(f.fracDigits, n);
            i += 1 + n;
        } else {
            literal(QString(c));
            ++i;
        }
    }
    // "m" next to an hour or a second is minutes.
    auto neighbour = [&](size_t from, int step) -> DateToken::Kind {
        for (long j = long(from) + step; j >= 0 && j < long(f.tokens.size()); j += step) {
            if (f.tokens[size_t(j)].kind != DateToken::Literal)
                return f.tokens[size_t(j)].kind;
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


QString RenderDate(const DateFormat& f, double serial, bool date1904)
{
    QDate date;
    qint64 ms = 0, total = 0;
    if (!serialToDate(serial, date1904, f.fracDigits, &date, &ms, &total))
        return {};
    // Phantom 1900-02-29 has no QDate; show it the way spreadsheets do.
    const bool phantom = !date.isValid();
    const int year = phantom ? 1900 : date.year();
    const int month = phantom ? 2 : date.month();
    const int day = phantom ? 29 : date.day();
    const int weekday = phantom ? 3 : date.dayOfWeek();  // 1900-02-29 would be a Wednesday
    const qint64 secs = ms / 1000;
    const int hour = int(secs / 3600), minute = int(secs / 60 % 60), second = int(secs % 60);
    static const char* const months[] = {"January", "February", "March", "April", "May", "June", "July",
                                         "August", "September", "October", "November", "December"};
    static const char* const days[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
    QString out;
    for (const DateToken& t : f.tokens) {
        switch (t.kind) {
        case DateToken::Literal: out += t.text; break;
        case DateToken::Year: out += t.width <= 2 ? pad(year % 100, 2) : pad(year, 4); break;
        case DateToken::Month:
            if (t.width <= 2)
                out += pad(month, t.width);
            else if (t.width == 3)
                out += QString::fromLatin1(months[month - 1]).left(3);
            else if (t.width == 4)
                out += QString::fromLatin1(months[month - 1]);
            else
                out += QString::fromLatin1(months[month - 1]).left(1);
            break;
        case DateToken::Day:
            if (t.width <= 2)
                out += pad(day, t.width);
            else if (t.width == 3)
                out += QString::fromLatin1(days[weekday - 1]).left(3);
            else
                out += QString::fromLatin1(days[weekday - 1]);
            break;
        case DateToken::Hour: {
            int h = hour;
            if (f.twelveHour) {
                h %= 12;
                if (h == 0)
                    h = 12;
            }
            out += pad(h, std::min(t.width, 2));
            break;
        }
        case DateToken::Minute: out += pad(minute, std::min(t.width, 2)); break;
        case DateToken::Second: out += pad(second, std::min(t.width, 2)); break;
        case DateToken::ElapsedH: out += pad(total / 3600000, t.width); break;
        case DateToken::ElapsedM: out += pad(total / 60000, t.width); break;
        case DateToken::ElapsedS: out += pad(total / 1000, t.width); break;
        case DateToken::FracSec: {
            qint64 frac = ms % 1000;
            for (int k = 3; k > t.width; --k)
                frac /= 10;
            out += u'.' + pad(frac, t.width);
            break;
        }
        case DateToken::AmPm: {
            const bool pm = hour >= 12;
            if (t.text == u"AM/PM")
                out += pm ? QStringLiteral("PM") : QStringLiteral("AM");
            else if (t.text == u"上午/下午")
                out += pm ? QStringLiteral("下午") : QStringLiteral("上午");
            else
                out += pm ? t.text.mid(2, 1) : t.text.left(1);
            break;
        }
        }
    }
    return out;
}

}  // namespace utils::xlsx
