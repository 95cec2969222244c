#include "utils/xlsx/sheetbuilder.h"

#include <QDate>
#include <QDateTime>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace utils::xlsx {
namespace {

// Raw bytes one cell's text may take before decoding: a character written as the longest
// character reference ("&#1114111;") takes 10.
constexpr size_t kMaxRawCell = size_t(kMaxCellChars) * 10;
constexpr int kNotedRows = 5;
constexpr int kNotedColumns = 4;
// Shared strings are stored in blocks of this many; the reader is told of new ones in
// batches, so the writer takes the lock rarely.
constexpr qint64 kStringBlock = 4096;
constexpr qint64 kPublishEvery = 256;
// A reader that caught up sleeps until this many more are there (or all are): waking it
// for every batch would cost more than it gains.
constexpr qint64 kReaderLead = 4096;
// The shortest item ("<si/>") takes 5 bytes of the part.
constexpr qint64 kMaxSharedStrings = kSharedStringsCap / 5;

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(std::string_view v)
{
    while (!v.empty() && isSpace(v.front()))
        v.remove_prefix(1);
    while (!v.empty() && isSpace(v.back()))
        v.remove_suffix(1);
    return v;
}

QString rawToQString(std::string_view v) { return QString::fromUtf8(v.data(), qsizetype(std::min<size_t>(v.size(), 64))); }

QString entityError() { return QStringLiteral("工作簿内容格式错误（无效的实体引用）"); }

QString columnLetters(int col)
{
    QString s;
    for (; col > 0; col = (col - 1) / 26)
        s.prepend(QChar(u'A' + (col - 1) % 26));
    return s;
}

// Undoes the _xHHHH_ escapes that spreadsheet files use for control characters.
QString decodeEscapes(const QString& s)
{
    if (!s.contains(u"_x"))
        return s;
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] == u'_' && i + 6 < s.size() && s[i + 1] == u'x' && s[i + 6] == u'_') {
            bool ok = false;
            const uint code = QStringView(s).mid(i + 2, 4).toUInt(&ok, 16);
            if (ok) {
                out += QChar(char16_t(code));
                i += 6;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

void appendRaw(std::string* to, std::string_view piece, bool cdata)
{
    if (!cdata || piece.find('&') == std::string_view::npos) {
        to->append(piece);
        return;
    }
    for (char c : piece) {
        if (c == '&')
            to->append("&amp;");
        else
            to->push_back(c);
    }
}

inline bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Parses "AB12" into a 1-based column (and row when present). Returns false on junk.
bool parseCellRef(std::string_view ref, int* col)
{
    size_t i = 0;
    qint64 c = 0;
    while (i < ref.size() && isAsciiLetter(ref[i])) {
        c = std::min<qint64>(c * 26 + ((ref[i] & ~0x20) - 'A' + 1), 1000000);
        ++i;
    }
    if (i == 0)
        return false;
    while (i < ref.size() && ref[i] >= '0' && ref[i] <= '9')
        ++i;
    if (i != ref.size())
        return false;
    *col = int(c);
    return true;
}

// Reads a decimal index as std::from_chars does, with a plain loop for the usual short run
// of digits: the library call cost more than all the rest of a shared-string cell.
bool parseIndex(std::string_view v, qint64* out)
{
    qint64 n = 0;
    bool plain = !v.empty() && v.size() <= 18;
    for (size_t i = 0; plain && i < v.size(); ++i) {
        plain = v[i] >= '0' && v[i] <= '9';
        if (plain)
            n = n * 10 + (v[i] - '0');
    }
    if (plain) {
        *out = n;
        return true;
    }
    const auto r = std::from_chars(v.data(), v.data() + v.size(), *out);
    return r.ec == std::errc() && r.ptr == v.data() + v.size();
}

// True when the number's text in the file is a plain integer that num holds exactly: from
// 2^53 on a double skips integers, so only the text can tell that no digit was changed.
bool fileHoldsExactly(std::string_view v, double num)
{
    const double a = std::fabs(num);
    if (!(a >= 9007199254740992.0) || a >= 1e300)
        return false;
    if (!v.empty() && (v.front() == '-' || v.front() == '+'))
        v.remove_prefix(1);
    while (v.size() > 1 && v.front() == '0')
        v.remove_prefix(1);
    if (v.empty() || v.size() > 40 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::fixed, 0);
    return std::string_view(buf, size_t(r.ptr - buf)) == v;
}

char cellTypeOf(std::string_view t)
{
    if (t == "s") return 's';
    if (t == "inlineStr") return 'i';
    if (t == "str") return 'f';
    if (t == "b") return 'b';
    if (t == "e") return 'e';
    if (t == "d") return 'd';
    return 'n';
}

QString tooLongText(qint64 chars, const QString& where)
{
    return QStringLiteral("%1的文本长 %2 个字符，超过单元格 %3 个字符的上限").arg(where).arg(chars).arg(kMaxCellChars);
}

class SharedStringsHandler : public XmlHandler {
public:
    explicit SharedStringsHandler(SharedStrings* out) : m_out(out) {}
    QString error;
    bool start(std::string_view n, const std::vector<XmlAttr>& attrs) override
    {
        if (n == "si") {
            m_inItem = true;
        } else if (m_inItem) {
            m_item.start(n);
        }
        return true;
    }
    bool end(std::string_view n) override
    {
        if (n == "si") {
            m_inItem = false;
            QString s;
            switch (m_item.take(&s)) {
            case StringItem::Ok: break;
            case StringItem::BadEntity: error = entityError(); return false;
            case StringItem::TooLong:
                error = tooLongText(s.size(), QStringLiteral("共享字符串第 %1 项").arg(m_out->written() + 1));
                return false;
            }
            if (!m_out->append(std::move(s))) {
                error = QStringLiteral("共享字符串超过 %1 项").arg(kMaxSharedStrings);
                return false;
            }
        } else if (m_inItem) {
            m_item.end(n);
        }
        return true;
    }
    bool text(std::string_view piece, bool cdata) override
    {
        if (m_inItem)
            m_item.text(piece, cdata);
        return true;
    }

private:
    SharedStrings* m_out;
    StringItem m_item;
    bool m_inItem = false;
};

}  // namespace

void StringItem::start(std::string_view n)
{
    if (n == "t")
        ++inT;
    else if (n == "rPh")
        ++inPhonetic;
}

void StringItem::end(std::string_view n)
{
    if (n == "t")
        --inT;
    else if (n == "rPh")
        --inPhonetic;
}

void StringItem::text(std::string_view piece, bool cdata)
{
    if (inT <= 0 || inPhonetic > 0 || tooLong)
        return;
    appendRaw(&raw, piece, cdata);
    tooLong = raw.size() > kMaxRawCell;
}

StringItem::Outcome StringItem::take(QString* out)
{
    Outcome r = Ok;
    if (tooLong) {
        *out = QString(qsizetype(raw.size()), u' ');  // only its length is reported
        r = TooLong;
    } else if (!DecodeXmlText(raw, out)) {
        r = BadEntity;
    } else {
        if (raw.find("_x") != std::string::npos)
            *out = decodeEscapes(*out);
        if (out->size() > kMaxCellChars)
            r = TooLong;
    }
    raw.clear();
    inT = inPhonetic = 0;
    tooLong = false;
    return r;
}

SharedStrings::SharedStrings() : m_blocks(size_t(kMaxSharedStrings / kStringBlock + 1)) {}

SharedStrings::~SharedStrings() = default;

QString* SharedStrings::slot(qint64 i) const
{
    return &m_blocks[size_t(i / kStringBlock)][size_t(i % kStringBlock)];
}

bool SharedStrings::append(QString s)
{
    if (m_written >= kMaxSharedStrings)
        return false;
    if (m_written % kStringBlock == 0)
        m_blocks[size_t(m_written / kStringBlock)].reset(new QString[size_t(kStringBlock)]);
    *slot(m_written) = std::move(s);
    ++m_written;
    if (m_written % kPublishEvery == 0)
        publish(false);
    return true;
}

void SharedStrings::finish()
{
    publish(true);
}

void SharedStrings::publish(bool done)
{
    bool wake = false;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_published.store(m_written, std::memory_order_release);
        if (done)
            m_done.store(true, std::memory_order_relaxed);
        wake = m_wanted > 0 && (done || m_written >= m_wanted);
    }
    if (wake)
        m_more.notify_all();
}

const QString* SharedStrings::at(qint64 i)
{
    if (i < 0)
        return nullptr;
    if (i >= m_published.load(std::memory_order_acquire)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wanted = i + kReaderLead;
        m_more.wait(lock, [&] {
            return m_published.load(std::memory_order_relaxed) >= m_wanted || m_done.load(std::memory_order_relaxed);
        });
        m_wanted = 0;
        if (i >= m_published.load(std::memory_order_relaxed))
            return nullptr;
    }
    return slot(i);
}

QString ReadSharedStrings(ZipArchive& zip, const QString& part, SharedStrings* out)
{
    SharedStringsHandler h(out);
    const QString err = ScanPart(zip, part, kSharedStringsCap, h);
    return err.isEmpty() ? h.error : err;
}

bool SheetBuilder::text(std::string_view piece, bool cdata)
{
    if (m_inValue) {
        if (!m_valueTooLong) {
            appendRaw(&m_value, piece, cdata);
            m_valueTooLong = m_value.size() > kMaxRawCell;
        }
    } else if (m_inInline) {
        m_inline.text(piece, cdata);
    }
    return true;
}

bool SheetBuilder::start(std::string_view n, const std::vector<XmlAttr>& attrs)
{
    if (m_inCell) {
        if (n == "v") {
            m_inValue = true;
            m_value.clear();
            m_valueTooLong = false;
        } else if (n == "is") {
            m_inInline = true;
            m_hasInline = true;
        } else if (m_inInline) {
            m_inline.start(n);
        }
        return true;
    }
    if (n == "c" && m_inRow) {
        // One pass over the attributes for the three a cell uses (the first of each counts).
        std::string_view r, t, s;
        bool hasR = false, hasT = false, hasS = false;
        for (const XmlAttr& a : attrs) {
            if (a.name.size() != 1)
                continue;
            if (a.name[0] == 'r' && !hasR)
                r = a.value, hasR = true;
            else if (a.name[0] == 't' && !hasT)
                t = a.value, hasT = true;
            else if (a.name[0] == 's' && !hasS)
                s = a.value, hasS = true;
        }
        int col = m_lastCol + 1;
        if (!r.empty() && !parseCellRef(r, &col))
            return fail(QStringLiteral("工作表中的单元格引用无效：%1").arg(rawToQString(r)));
        if (col > kMaxColumns)
            return fail(QStringLiteral("工作表第 %1 行超过 %2 列的上限").arg(m_rowNumber).arg(kMaxColumns));
        m_lastCol = col;
        m_inCell = true;
        m_hasInline = false;
        m_value.clear();
        m_valueTooLong = false;
        m_cellType = cellTypeOf(t);
        m_style = 0;
        std::from_chars(s.data(), s.data() + s.size(), m_style);
        maxCellColumn = std::max(maxCellColumn, col);
        return true;
    }
    if (n == "row" && m_inSheetData) {
        const std::string_view r = trimmed(XmlAttrValue(attrs, "r"));
        int number = m_rowNumber + 1;
        if (!r.empty()) {
            qint64 v = 0;
            const auto res = std::from_chars(r.data(), r.data() + r.size(), v);
            if (res.ec == std::errc::result_out_of_range)
                v = qint64(kMaxRows) + 1;
            else if (res.ec != std::errc() || res.ptr != r.data() + r.size() || v < 1)
                return fail(QStringLiteral("工作表中的行号无效：%1").arg(rawToQString(r)));
            number = int(std::min<qint64>(v, qint64(kMaxRows) + 1));
        }
        if (number > kMaxRows)
            return fail(QStringLiteral("工作表超过 %1 行的上限").arg(kMaxRows));
        m_rowNumber = number;
        m_inRow = true;
        m_lastCol = 0;
        m_row.clear();
        m_row.reserve(std::min(maxCellColumn, 64));  // rows are mostly as wide as the last
        return true;
    }
    if (n == "sheetData") {
        m_inSheetData = true;
    } else if (n == "dimension") {
        const std::string_view ref = XmlAttrValue(attrs, "ref");
        const size_t colon = ref.find(':');
        int last = 0;
        if (colon != std::string_view::npos && colon > 0 && parseCellRef(ref.substr(colon + 1), &last)) {
            if (last > kMaxColumns)
                return fail(QStringLiteral("工作表超过 %1 列的上限").arg(kMaxColumns));
            dimensionColumns = last;
        }
    }
    return true;
}

bool SheetBuilder::end(std::string_view n)
{
    if (m_inCell) {
        if (n == "v") {
            m_inValue = false;
        } else if (n == "is") {
            m_inInline = false;
        } else if (n == "c") {
            m_inCell = false;
            QString text;
            if (!cellText(&text))
                return false;
            if (text.size() > kMaxCellChars)
                return fail(tooLongText(text.size(), where()));
            if (!text.isEmpty())
                return place(std::move(text));
        } else if (m_inInline) {
            m_inline.end(n);
        }
        return true;
    }
    if (n == "row" && m_inRow) {
        m_inRow = false;
        return storeRow();
    }
    if (n == "sheetData")
        m_inSheetData = false;
    return true;
}

bool SheetBuilder::fail(const QString& e)
{
    error = e;
    return false;
}

QString SheetBuilder::where() const
{
    return QStringLiteral("工作表 %1%2 单元格").arg(columnLetters(m_lastCol)).arg(m_rowNumber);
}

bool SheetBuilder::place(QString text)
{
    const qsizetype idx = m_lastCol - 1;
    if (idx < m_row.size()) {
        m_row[idx] = std::move(text);
        return true;
    }
    m_slots += idx + 1 - m_row.size();
    if (m_slots > kMaxCellSlots)
        return fail(QStringLiteral("工作表单元格过多（超过 %1 个）").arg(kMaxCellSlots));
    while (m_row.size() < idx)
        m_row.append(QString());
    m_row.append(std::move(text));
    return true;
}

bool SheetBuilder::storeRow()
{
    const qsizetype idx = m_rowNumber - 1;
    if (idx >= rows.size()) {
        m_slots += idx - rows.size();
        if (m_slots > kMaxCellSlots)
            return fail(QStringLiteral("工作表单元格过多（超过 %1 个）").arg(kMaxCellSlots));
        while (rows.size() < idx)
            rows.append(QStringList());
        rows.append(std::move(m_row));
    } else {
        // A row given twice or out of order: merge its cells into the one already read.
        QStringList& target = rows[idx];
        for (qsizetype i = 0; i < m_row.size(); ++i) {
            if (m_row[i].isEmpty())
                continue;
            while (target.size() <= i)
                target.append(QString());
            target[i] = m_row[i];
        }
    }
    m_row = QStringList();
    return true;
}

bool SheetBuilder::decoded(QString* out)
{
    if (m_valueTooLong)
        return fail(tooLongText(qint64(m_value.size()), where()));
    if (!DecodeXmlText(m_value, out))
        return fail(entityError());
    return true;
}

// Whether a number of 16 digits or more may have lost its last ones before it reached
// the file: a spreadsheet keeps 15 significant digits and writes zeros after them, and a
// double from 2^53 on no longer holds every integer. One whose file text is exact with a
// digit past the 15th that is not zero was written by something that kept them all.
bool mayHaveLostDigits(double v, bool exact)
{
    const double a = std::fabs(v);
    if (a < 1e15)
        return false;
    if (a != std::floor(a) || (a >= 9007199254740992.0 && !exact))
        return true;
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::fixed, 0);
    const std::string_view digits(buf, size_t(r.ptr - buf));
    return digits.substr(15).find_first_not_of('0') == std::string_view::npos;
}

void SheetBuilder::notePrecision(double v, bool exact, const QString& shown)
{
    // Past 15 integer digits the last ones may not be in the file. A digit-string column
    // showing a number in scientific form lost them too.
    bool lost = mayHaveLostDigits(v, exact);
    QString header = rows.isEmpty() || m_rowNumber <= 1 ? QString() : rows.first().value(m_lastCol - 1);
    if (!lost && shown.contains(u'E'))
        lost = m_digitColumns.contains(header);
    if (!lost || m_rowNumber <= 1)
        return;
    ++precision.cells;
    if (header.isEmpty())
        header = columnLetters(m_lastCol);
    if (!precision.columns.contains(header) && precision.columns.size() < kNotedColumns)
        precision.columns << header;
    if (precision.firstRows.size() < kNotedRows && !precision.firstRows.contains(m_rowNumber))
        precision.firstRows << m_rowNumber;
}

bool SheetBuilder::numberText(std::string_view raw, const NumberFormat* f, QString* out)
{
    const std::string_view v = trimmed(raw);
    if (v.empty())
        return true;
    double num = 0;
    const auto res = std::from_chars(v.data(), v.data() + v.size(), num);
    if (res.ec != std::errc() || res.ptr != v.data() + v.size())
        return decoded(out);  // not a number after all: show what is there
    const bool exact = fileHoldsExactly(v, num);
    *out = f ? f->formatNumber(num, m_date1904, exact) : GeneralText(num, exact);
    notePrecision(num, exact, *out);
    return true;
}

bool SheetBuilder::cellText(QString* out)
{
    const NumberFormat* f = (m_style >= 0 && size_t(m_style) < m_xf.size()) ? m_xf[size_t(m_style)].get() : nullptr;
    switch (m_cellType) {
    case 's': {
        const std::string_view v = trimmed(m_value);
        if (v.empty())
            return true;
        qint64 i = -1;
        const QString* item = parseIndex(v, &i) ? m_sst.at(i) : nullptr;
        if (!item)
            return fail(QStringLiteral("工作表引用了不存在的共享字符串 %1").arg(rawToQString(v)));
        *out = f ? f->formatText(*item) : *item;
        return true;
    }
    case 'i':
        if (m_hasInline) {
            switch (m_inline.take(out)) {
            case StringItem::Ok: break;
            case StringItem::BadEntity: return fail(entityError());
            case StringItem::TooLong: return fail(tooLongText(out->size(), where()));
            }
            if (f)
                *out = f->formatText(*out);
            return true;
        }
        [[fallthrough]];
    case 'f':
        if (!decoded(out))
            return false;
        if (m_value.find("_x") != std::string::npos)
            *out = decodeEscapes(*out);
        if (f)
            *out = f->formatText(*out);
        return true;
    case 'e':
        return decoded(out);
    case 'b':
        if (!trimmed(m_value).empty())
            *out = trimmed(m_value) == "0" ? QStringLiteral("FALSE") : QStringLiteral("TRUE");
        return true;
    case 'd': {
        QString iso;
        if (!decoded(&iso))
            return false;
        const QDateTime dt = QDateTime::fromString(iso.trimmed(), Qt::ISODateWithMs);
        if (!dt.isValid()) {
            *out = iso;
            return true;
        }
        // Calendar days from 1899-12-30, not serials: the 1900 system's serials skip
        // 1899-12-31 and count a phantom 29 February, so they would move every day before
        // March 1900 and put 1899-12-30 outside the calendar.
        const QDate base = m_date1904 ? QDate(1904, 1, 1) : QDate(1899, 12, 30);
        const double serial = double(base.daysTo(dt.date())) + dt.time().msecsSinceStartOfDay() / 86400000.0;
        static const DateFormat isoDate = ParseDateFormat(u"yyyy-mm-dd");
        static const DateFormat isoDateTime = ParseDateFormat(u"yyyy-mm-dd hh:mm:ss");
        const bool ownDate = f && f->isDate();
        *out = ownDate ? f->formatNumber(serial, m_date1904, false, true)
                       : RenderDate(dt.time().msecsSinceStartOfDay() == 0 ? isoDate : isoDateTime, serial, m_date1904, true);
        return true;
    }
    default:
        return numberText(m_value, f, out);
    }
}

}  // namespace utils::xlsx
