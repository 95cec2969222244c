/*
 * Checks the cells of a freshly imported sheet and builds a report of the records unlikely to
 * match. CheckImportedSheet walks the data rows once: each cell goes through SurfaceIssues, then
 * through Clean if that found something, and then meets the check that its column's header calls
 * for. Hits land in one Tally per column and Slot, while a hash of each record is kept aside to
 * find repeated rows afterwards. The tallies then become findings in a fixed order, which Text and
 * Log render. Nothing defined here keeps state between calls.
 */
#include "model/recordcheck.h"

#include "model/database.h"
#include "model/fields.h"
#include "utils/log.h"

#include <QHash>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace model {

namespace {

// ASCII only, unlike QChar::isDigit, which also accepts full-width digits and those of other
// scripts. IdcardCheckChar subtracts '0' from characters that passed this test, so a wider test
// would feed wrong values into its sum.
bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// An empty view gives true, so the callers test the length as well.
bool allDigits(QStringView v)
{
    for (QChar c : v)
        if (!isAsciiDigit(c))
            return false;
    return true;
}

// Printable ASCII is answered at once, the rest by Unicode category. Tab and DEL are control
// characters and count; a space such as U+00A0 is Separator_Space and does not.
bool isNonPrintable(char32_t c)
{
    if (c >= 0x20 && c < 0x7F)
        return false;
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_NotAssigned:
    case QChar::Other_PrivateUse:
    case QChar::Other_Surrogate:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

// Digits, capitals and small letters, each exactly 0xFEE0 above its ASCII twin. Clean relies on
// that one offset, so a range added here must share it.
bool isFullWidthAlnum(char32_t c)
{
    return (c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A);
}

// Calls fn(code point, index, length in UTF-16 units) for each code point; a lone
// surrogate comes as itself, which counts as not printable.
template <typename Fn>
void forEachCodePoint(QStringView v, Fn fn)
{
    const qsizetype n = v.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = v[i];
        // The bound is tested before v[i + 1] is read, so a high surrogate at the very end goes to
        // the other branch as a lone one.
        if (c.isHighSurrogate() && i + 1 < n && v[i + 1].isLowSurrogate()) {
            fn(QChar::surrogateToUcs4(c, v[i + 1]), i, 2);
            i += 2;
        } else {
            fn(char32_t(c.unicode()), i, 1);
            ++i;
        }
    }
}

// A spreadsheet keeps 15 significant digits of a number. An 18-digit text that is that
// rounding (shown under format "0": ...000) or the binary double of it written out in full
// (...992) came from a number cell, not from the operator.
bool looksRoundedTo15(QStringView digits)
{
    // The length test comes first, so front() never meets an empty view. A number has no leading
    // zero, so text that starts with one was not made from a number cell.
    if (digits.size() <= 15 || digits.size() > 19 || digits.front() == QLatin1Char('0'))
        return false;
    bool ok = false;
    const quint64 v = digits.toULongLong(&ok);
    // An identity number ending in X fails the conversion here and so never counts as rounded. Up
    // to 19 digits always fit into quint64.
    if (!ok)
        return false;
    // The weight of the digits after the 15th: 1000 for 18 digits, 10000 for 19.
    quint64 unit = 1;
    for (qsizetype i = 15; i < digits.size(); ++i)
        unit *= 10;
    if (v % unit == 0)
        return true;
    // Rounds to 15 digits, then asks whether v is the nearest double of that. For
    // 110101199003076992 the remainder 992 rounds up to 110101199003077000; doubles of that size
    // lie 16 apart, and the nearest one is 110101199003076992 again, so the text came from a
    // number.
    const quint64 rounded = (v / unit + (v % unit >= unit / 2 ? 1 : 0)) * unit;
    return v == quint64(double(rounded));
}

// Counts every hit but keeps only the first kReportRows row numbers. They are the lowest ones
// because add() is called in ascending row order, for cells as well as for repeats.
struct Tally {
    qint64 count = 0;
    QList<qint64> rows;
    void add(qint64 row)
    {
        ++count;
        if (rows.size() < kReportRows)
            rows.append(row);
    }
};

// Findings of one column, in the order the report lists them.
enum Slot {
    kIdDigitsLost,
    kIdOldFormat,
    kIdBadCheck,
    kIdBadBirth,
    kIdBadFormat,
    kMobileBad,
    kCardDigitsLost,
    kCardBad,
    // Not a finding but a boundary: slots before it belong to one kind of field, those from it on
    // apply to any column. kBlankSlot takes the same value, so the numbering has no gap. The
    // report loops split here, so a new slot must go on the right side.
    kFieldSlots,
    kBlankSlot = kFieldSlots,
    kFullWidthSlot,
    kNonPrintableSlot,
    kSlots
};

QString sentenceFor(int slot, const QString& column)
{
    switch (slot) {
    case kIdDigitsLost:
    case kCardDigitsLost:
        return QStringLiteral("%1末几位已丢失（表格把它存成了数字，须以文本格式保存）").arg(column);
    case kIdOldFormat:
        return QStringLiteral("%1是15位旧号码").arg(column);
    case kIdBadCheck:
        return QStringLiteral("%1校验位不对").arg(column);
    case kIdBadBirth:
        return QStringLiteral("%1中的出生日期不存在或晚于今天").arg(column);
    case kIdBadFormat:
        return QStringLiteral("%1不是18位（17位数字加校验位）").arg(column);
    case kMobileBad:
        return QStringLiteral("%1不是以1开头的11位数字").arg(column);
    case kCardBad:
        return QStringLiteral("%1不是12到19位数字").arg(column);
    case kBlankSlot:
        return QStringLiteral("%1首尾有空格").arg(column);
    case kFullWidthSlot:
        return QStringLiteral("%1含全角数字或字母").arg(column);
    case kNonPrintableSlot:
        return QStringLiteral("%1含不可见字符").arg(column);
    default:
        return column;
    }
}

// Gives -1 for None, which the caller tests before indexing a tally. A new IdcardIssue without a
// case here would also end as -1 and go unreported.
int idcardSlot(IdcardIssue issue)
{
    switch (issue) {
    case IdcardIssue::DigitsLost: return kIdDigitsLost;
    case IdcardIssue::OldFormat: return kIdOldFormat;
    case IdcardIssue::BadCheck: return kIdBadCheck;
    case IdcardIssue::BadBirthDate: return kIdBadBirth;
    case IdcardIssue::BadFormat: return kIdBadFormat;
    case IdcardIssue::None: break;
    }
    return -1;
}


QString rowList(const ImportFinding& f)
{
    QStringList numbers;
    for (qint64 r : f.rows)
        numbers << QString::number(r);
    return numbers.join(QStringLiteral("、"));
}

}  // namespace

// Weighted sum of the digits modulo 11, used as an index into kChars. For 11010119900307000 the
// sum is 152, 152 % 11 is 9 and kChars[9] is '3'.
char IdcardCheckChar(QStringView digits17)
{
    if (digits17.size() != 17 || !allDigits(digits17))
        return '\0';
    static constexpr int kWeights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    static constexpr char kChars[11] = {'1', '0', 'X', '9', '8', '7', '6', '5', '4', '3', '2'};
    int sum = 0;
    for (int i = 0; i < 17; ++i)
        sum += (digits17[i].unicode() - '0') * kWeights[i];
    return kChars[sum % 11];
}

// The first issue found wins, so the order matters. Scientific text is tested first because it
// would otherwise end as BadFormat, and the 15-digit form before the length test that refuses it.
// An empty value is BadFormat.
IdcardIssue CheckIdcard(QStringView v, QDate today)
{
    if (IsScientific(v))
        return IdcardIssue::DigitsLost;
    if (v.size() == 15 && allDigits(v))
        return IdcardIssue::OldFormat;
    if (v.size() != 18 || !allDigits(v.first(17)))
        return IdcardIssue::BadFormat;
    // A small x is accepted as the check character; only this copy is changed, not the value.
    QChar last = v[17];
    if (last == QLatin1Char('x'))
        last = QLatin1Char('X');
    if (!isAsciiDigit(last) && last != QLatin1Char('X'))
        return IdcardIssue::BadFormat;
    // A wrong check character is blamed on lost digits when the number looks rounded.
    // 110101199003070000 ends in 0 where 3 is due, and its last three digits are zeros, so it is
    // DigitsLost and not BadCheck.
    if (last != QLatin1Char(IdcardCheckChar(v.first(17))))
        return looksRoundedTo15(v) ? IdcardIssue::DigitsLost : IdcardIssue::BadCheck;
    // Year, month and day stand at indexes 6 to 13, already known to be digits. QDate is invalid
    // for a day that does not exist, such as 0230.
    const QDate birth(v.sliced(6, 4).toInt(), v.sliced(10, 2).toInt(), v.sliced(12, 2).toInt());
    if (!birth.isValid() || birth.year() < 1900 || birth > today)
        return IdcardIssue::BadBirthDate;
    return IdcardIssue::None;
}

// The length is compared before front(), which must not be called on an empty view.
bool IsMobile(QStringView v)
{
    return v.size() == 11 && v.front() == QLatin1Char('1') && allDigits(v);
}

bool IsBankcard(QStringView v)
{
    return v.size() >= 12 && v.size() <= 19 && allDigits(v);
}

// Accepts an optional sign, digits, an optional fraction, E or e, an optional sign and digits,
// with nothing after them. "1.1E+17" and "12e5" pass; "123" lacks the exponent, and "1.E5" lacks
// digits after the point.
bool IsScientific(QStringView v)
{
    qsizetype i = 0;
    const qsizetype n = v.size();
    // Moves i past a run of digits and tells whether there was at least one.
    auto digits = [&] {
        const qsizetype start = i;
        while (i < n && isAsciiDigit(v[i]))
            ++i;
        return i > start;
    };
    if (i < n && (v[i] == QLatin1Char('+') || v[i] == QLatin1Char('-')))
        ++i;
    if (!digits())
        return false;
    if (i < n && v[i] == QLatin1Char('.')) {
        ++i;
        if (!digits())
            return false;
    }
    if (i >= n || (v[i] != QLatin1Char('E') && v[i] != QLatin1Char('e')))
        return false;
    ++i;
    if (i < n && (v[i] == QLatin1Char('+') || v[i] == QLatin1Char('-')))
        ++i;
    return digits() && i == n;
}

int SurfaceIssues(QStringView v)
{
    int issues = 0;
    // A tab at either end sets two bits: it is whitespace here and a control character in the loop
    // below.
    if (!v.isEmpty() && (v.front().isSpace() || v.back().isSpace()))
        issues |= kBlankEnds;
    for (QChar c : v) {
        const char16_t u = c.unicode();
        if (u >= 0x20 && u < 0x7F)
            continue;
        if (isFullWidthAlnum(u))
            issues |= kFullWidth;
        else if (c.isSurrogate() || isNonPrintable(u))
            issues |= kNonPrintable;
    }
    // Surrogates need their pair: a paired one is an ordinary supplementary character.
    if (issues & kNonPrintable) {
        // The loop above took any surrogate as a suspicion. The bit is cleared and decided again
        // by whole code points, so a rare ideograph outside the basic plane in a name is not
        // reported, while a lone surrogate still is.
        issues &= ~kNonPrintable;
        forEachCodePoint(v, [&](char32_t cp, qsizetype, qsizetype) {
            if (isNonPrintable(cp))
                issues |= kNonPrintable;
        });
    }
    return issues;
}

// Only the ends lose their spaces; a space inside the value stays. Full-width U+FF11 less 0xFEE0
// is 0x31, the ASCII '1'.
QString Clean(QStringView v)
{
    const QStringView trimmed = v.trimmed();
    QString out;
    out.reserve(trimmed.size());
    forEachCodePoint(trimmed, [&](char32_t cp, qsizetype at, qsizetype len) {
        if (isFullWidthAlnum(cp))
            out.append(QChar(char16_t(cp - 0xFEE0)));
        else if (!isNonPrintable(cp))
            out.append(trimmed.sliced(at, len));
    });
    return out;
}

namespace {

QString precisionSentence(const utils::PrecisionNote& note)
{
    return QStringLiteral("%1的号码是超过15位的数字：表格文件只保存前15位，后面几位不在文件中，已按表格显示的文本导入"
                          "（须把该列设为文本格式，重新录入号码后再导入）")
        .arg(note.columns.join(QStringLiteral("、")));
}

}  // namespace

ImportReport CheckImportedSheet(const utils::Sheet& sheet, QDate today)
{
    ImportReport report;
    const qsizetype width = sheet.columnCount;
    if (sheet.rows.isEmpty() || width <= 0)
        return report;
    const QStringList& header = sheet.rows.first();
    QList<QString> titles;
    // The field each column holds by its header, nullptr where it names none.
    QList<const RecordField*> fields;
    // value(c) gives an empty string past the end of a short header, so titles and fields both get
    // exactly width entries and can be indexed by column.
    for (qsizetype c = 0; c < width; ++c) {
        titles << header.value(c);
        fields << FieldForHeader(header.value(c));
    }
    // One set of tallies per column, so two columns with the same header are counted apart.
    QList<std::array<Tally, kSlots>> tallies(width);
    // Each record's row index by the hash of its cells; repeats are found by sorting this
    // list, not by a copy of every record in a hash table.
    std::vector<std::pair<size_t, qsizetype>> hashes;
    hashes.reserve(size_t(sheet.rows.size()));

    for (qsizetype r = 1; r < sheet.rows.size(); ++r) {
        const QStringList& row = sheet.rows.at(r);
        // A skipped row is neither judged nor hashed, but it still takes up its number, since
        // rowNumber comes from the index.
        if (!IsRecordRow(row, width))
            continue;
        const qint64 rowNumber = r + 1;
        const qsizetype cells = std::min(row.size(), width);
        for (qsizetype c = 0; c < cells; ++c) {
            const QString& raw = row.at(c);
            const int surface = SurfaceIssues(raw);
            auto& t = tallies[c];
            if (surface & kBlankEnds)
                t[kBlankSlot].add(rowNumber);
            if (surface & kFullWidth)
                t[kFullWidthSlot].add(rowNumber);
            if (surface & kNonPrintable)
                t[kNonPrintableSlot].add(rowNumber);
            // Cleaned only when something was found, which spares a copy of the ordinary cell.
            // Surface issues are counted in every column, field checks run only where the header
            // names a field.
            const QString value = surface ? Clean(raw) : raw;
            const RecordField* field = fields.at(c);
            if (!field)
                continue;
            switch (field->id) {
            case FieldId::Idcard:
                if (const int slot = idcardSlot(CheckIdcard(value, today)); slot >= 0)
                    t[slot].add(rowNumber);
                break;
            case FieldId::Mobile:
                if (!IsMobile(value))
                    t[kMobileBad].add(rowNumber);
                break;
            case FieldId::Bankcard:
                // Tested before the length and digits, because scientific text would otherwise be
                // reported as a malformed card number.
                if (IsScientific(value))
                    t[kCardDigitsLost].add(rowNumber);
                else if (!IsBankcard(value))
                    t[kCardBad].add(rowNumber);
                break;
            case FieldId::Realname:  // a name is free text
                break;
            }
        }
        // The raw cells are hashed, not the cleaned ones: two rows that differ only in a trailing
        // space are not repeats.
        hashes.emplace_back(qHashRange(row.cbegin(), row.cbegin() + cells), r);
    }

    // Equal hashes end up side by side, in row order; a row repeats when it equals an
    // earlier row of its run (a hash collision alone is not a repeat).
    std::sort(hashes.begin(), hashes.end());
    std::vector<qsizetype> repeats;
    const qsizetype cells = width;
    auto same = [&sheet, cells](qsizetype a, qsizetype b) {
        const QStringList& x = sheet.rows.at(a);
        const QStringList& y = sheet.rows.at(b);
        return std::equal(x.cbegin(), x.cbegin() + cells, y.cbegin(), y.cbegin() + cells);
    };
    for (size_t begin = 0; begin < hashes.size();) {
        size_t end = begin + 1;
        while (end < hashes.size() && hashes[end].first == hashes[begin].first)
            ++end;
        // Each row is compared with the earlier ones of its run and leaves at the first match, so
        // it is listed once at most. Three equal rows give two repeats: the first is the original.
        for (size_t i = begin + 1; i < end; ++i)
            for (size_t j = begin; j < i; ++j)
                if (same(hashes[j].second, hashes[i].second)) {
                    repeats.push_back(hashes[i].second);
                    break;
                }
        begin = end;
    }
    // The runs came in hash order. Sorting restores row order, so that the tally keeps the first
    // repeats of the sheet.
    std::sort(repeats.begin(), repeats.end());
    Tally duplicates;
    for (qsizetype r : repeats)
        duplicates.add(r + 1);

    // Cells the file holds as numbers with more digits than a spreadsheet keeps: the reader
    // counted them, so that note leads the report and stands for the "digits lost" findings
    // of the same columns (one cell is told once).
    const utils::PrecisionNote& note = sheet.precision;
    if (note.any()) {
        QList<qint64> rows;
        for (int r : note.firstRows)
            rows << r;
        report.findings.append({precisionSentence(note), note.cells, rows});
    }
    auto appendFinding = [&report](const QString& sentence, const Tally& t) {
        if (t.count > 0)
            report.findings.append({sentence, t.count, t.rows});
    };
    // Field findings are grouped by column, with the slots in enum order inside each. The loops
    // below are nested the other way round, so surface findings are grouped by kind.
    for (qsizetype c = 0; c < width; ++c)
        for (int slot = 0; slot < kFieldSlots; ++slot) {
            // Only the two "digits lost" slots are dropped, and only for columns the note names by
            // title; other findings of those columns still appear.
            const bool toldByNote = (slot == kIdDigitsLost || slot == kCardDigitsLost) && note.columns.contains(titles.at(c));
            if (!toldByNote)
                appendFinding(sentenceFor(slot, titles.at(c)), tallies.at(c)[slot]);
        }
    for (int slot = kFieldSlots; slot < kSlots; ++slot)
        for (qsizetype c = 0; c < width; ++c)
            appendFinding(sentenceFor(slot, titles.at(c)), tallies.at(c)[slot]);
    appendFinding(QStringLiteral("与前面某行完全相同（每条都会再次计费）"), duplicates);
    return report;
}

QString ImportReport::Text() const
{
    if (findings.isEmpty())
        return {};
    QString text = QStringLiteral("导入报告：以下记录很可能无法核验成功，开始后仍会照常提交并计费。\n");
    // The suffix after the row numbers shows that the list is cut short: with 8 records and 5 rows
    // listed it is added, with 3 and 3 it is not.
    for (const ImportFinding& f : findings) {
        text += QStringLiteral("\n• %1：%2条").arg(f.sentence).arg(f.count);
        if (!f.rows.isEmpty())
            text += QStringLiteral("，第%1行%2").arg(rowList(f), f.count > f.rows.size() ? QStringLiteral("等") : QString());
    }
    text += QStringLiteral("\n\n如需改正：先清空数据，改好原表后重新导入。");
    return text;
}

// The row list holds at most what the finding kept, so count may be larger than the number of rows
// logged.
void ImportReport::Log() const
{
    for (const ImportFinding& f : findings) {
        QStringList rows;
        for (qint64 r : f.rows)
            rows << QString::number(r);
        utils::Log({QStringLiteral("导入报告："), f.sentence, QStringLiteral("count=%1").arg(f.count),
                    QStringLiteral("rows=%1").arg(rows.join(QLatin1Char(',')))});
    }
}

}  // namespace model
