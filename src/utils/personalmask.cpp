#include "utils/personalmask.h"

#include "utils/perthread.h"
#include "utils/secretmatch.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>

namespace utils {
namespace {

enum class Kind { Name, Number };

// Personal field names, lower case, without "_" and "-".
const QHash<QString, Kind>& personalFields()
{
    // Never destroyed: a wave still running while exit() runs the static destructors uses it.
    static const auto* fields = new QHash<QString, Kind>{
        {QStringLiteral("realname"), Kind::Name},  {QStringLiteral("name"), Kind::Name},
        {QStringLiteral("username"), Kind::Name},  {QStringLiteral("truename"), Kind::Name},
        {QStringLiteral("fullname"), Kind::Name},  {QStringLiteral("idcard"), Kind::Number},
        {QStringLiteral("idno"), Kind::Number},    {QStringLiteral("idcardno"), Kind::Number},
        {QStringLiteral("idnumber"), Kind::Number}, {QStringLiteral("certno"), Kind::Number},
        {QStringLiteral("mobile"), Kind::Number},  {QStringLiteral("mobileno"), Kind::Number},
        {QStringLiteral("phone"), Kind::Number},   {QStringLiteral("phoneno"), Kind::Number},
        {QStringLiteral("tel"), Kind::Number},     {QStringLiteral("bankcard"), Kind::Number},
        {QStringLiteral("bankcardno"), Kind::Number}, {QStringLiteral("cardno"), Kind::Number},
        {QStringLiteral("accountno"), Kind::Number}, {QStringLiteral("acctno"), Kind::Number},
    };
    return *fields;
}

const Kind* fieldKind(QStringView name)
{
    QString key = name.toString().toLower();
    key.remove(QLatin1Char('_'));
    key.remove(QLatin1Char('-'));
    const auto& fields = personalFields();
    const auto it = fields.constFind(key);
    return it == fields.constEnd() ? nullptr : &*it;
}

bool isDigit(QChar c)
{
    return c.unicode() >= '0' && c.unicode() <= '9';
}

// The text with full-width forms (U+FF01..U+FF5E) and the ideographic blank as their ASCII
// counterparts, one for one, so that positions stay: an input method in full-width mode
// types "１３８１２３４５６７８" or "１１０…００２Ｘ", often mixed with ASCII digits.
QString narrowed(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        if (u >= 0xFF01 && u <= 0xFF5E)
            c = QChar(char16_t(u - 0xFEE0));
        else if (u == 0x3000)
            c = QLatin1Char(' ');
    }
    return out;
}

bool isAsciiAlnum(QChar c)
{
    const char16_t u = c.unicode();
    return isDigit(c) || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

// Each thread its own compiled patterns; a pattern object is not shared across threads.
struct JsonMember {
    const QRegularExpression re{QStringLiteral(R"re("([A-Za-z][A-Za-z0-9_\-]{0,31})"\s*:\s*"((?:[^"\\]|\\.)*)")re")};
};
const QRegularExpression& jsonMember()
{
    return PerThread<JsonMember>().re;
}

struct FormParameter {
    const QRegularExpression re{
        QStringLiteral(R"re((?<![A-Za-z0-9_\-])([A-Za-z][A-Za-z0-9_\-]{0,31})=([^&\s"',;\]\)}]*))re")};
};
const QRegularExpression& formParameter()
{
    return PerThread<FormParameter>().re;
}

// The values of this thread's record scopes, innermost last.
QList<SecretMask>& recordValues()
{
    return PerThread<QList<SecretMask>>();
}

QString maskValue(Kind kind, const QString& raw)
{
    const QString value = DecodeEchoed(raw);
    return kind == Kind::Name ? MaskName(value) : MaskNumber(value);
}

// Replaces the value (capture 2) of every match whose name (capture 1) is a personal field.
QString maskFields(const QString& text, const QRegularExpression& re)
{
    QString out;
    qsizetype at = 0;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const Kind* kind = fieldKind(m.capturedView(1));
        if (!kind || m.capturedLength(2) == 0)
            continue;
        out += QStringView(text).mid(at, m.capturedStart(2) - at);
        out += maskValue(*kind, m.captured(2));
        at = m.capturedEnd(2);
    }
    if (at == 0)
        return text;
    out += QStringView(text).mid(at);
    return out;
}

// Where the number starting at i ends, or -1 when no personal number starts there. On -1,
// *scanned is where a run of groups examined from i ended (else i): no number starts at a
// group inside it either, so the caller goes on from there and the whole pass stays linear.
qsizetype numberEnd(const QString& t, qsizetype i, qsizetype* scanned)
{
    *scanned = i;
    const qsizetype n = t.size();
    auto digitsFrom = [&](qsizetype k) {
        qsizetype e = k;
        while (e < n && isDigit(t.at(e)))
            ++e;
        return e - k;
    };
    // The end must not run on into a word or a decimal fraction.
    auto clearEnd = [&](qsizetype e) {
        if (e >= n)
            return true;
        if (isAsciiAlnum(t.at(e)))
            return false;
        return !(t.at(e) == QLatin1Char('.') && e + 1 < n && isDigit(t.at(e + 1)));
    };
    auto withCheckLetter = [&](qsizetype e, qsizetype digits) {
        return digits == 17 && e < n && (t.at(e) == QLatin1Char('X') || t.at(e) == QLatin1Char('x')) ? e + 1 : e;
    };

    const qsizetype first = digitsFrom(i);
    if (first >= 11) {
        const qsizetype e = withCheckLetter(i + first, first);
        return clearEnd(e) ? e : -1;
    }
    if (first < 3 || first > 4)
        return -1;
    // Groups joined by one kind of separator.
    const qsizetype afterFirst = i + first;
    if (afterFirst + 1 >= n)
        return -1;
    const QChar sep = t.at(afterFirst);
    if (sep != QLatin1Char(' ') && sep != QLatin1Char('-'))
        return -1;
    qsizetype e = afterFirst, total = first, groups = 1;
    while (e + 1 < n && t.at(e) == sep && isDigit(t.at(e + 1))) {
        const qsizetype g = digitsFrom(e + 1);
        if (g > 4)
            break;
        e += 1 + g;
        total += g;
        ++groups;
        if (g < 3)
            break;  // only the last group may be short
    }
    *scanned = e;
    if (groups < 3 || total < 11)
        return -1;
    e = withCheckLetter(e, 17);  // "X" ends a grouped identity number as well
    return clearEnd(e) ? e : -1;
}

// Numbers are found in the narrowed text and masked in the text as it is.
QString maskNumbers(const QString& text)
{
    const QString t = narrowed(text);
    QString out;
    qsizetype at = 0;
    const qsizetype n = t.size();
    for (qsizetype i = 0; i < n;) {
        if (!isDigit(t.at(i))) {
            ++i;
            continue;
        }
        const bool clearStart = i == 0
                                || (!isAsciiAlnum(t.at(i - 1))
                                    && !(t.at(i - 1) == QLatin1Char('.') && i >= 2 && isDigit(t.at(i - 2))));
        qsizetype scanned = i;
        const qsizetype e = clearStart ? numberEnd(t, i, &scanned) : -1;
        if (e < 0) {
            if (scanned > i) {
                i = scanned;
                continue;
            }
            while (i < n && isAsciiAlnum(t.at(i)))
                ++i;
            continue;
        }
        out += QStringView(text).mid(at, i - at);
        out += MaskNumber(text.mid(i, e - i));
        at = i = e;
    }
    if (at == 0)
        return text;
    out += QStringView(text).mid(at);
    return out;
}

}  // namespace

QString MaskName(const QString& name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return trimmed;
    const qsizetype firstLength = trimmed.at(0).isHighSurrogate() && trimmed.size() > 1 ? 2 : 1;
    qsizetype rest = 0;
    for (qsizetype i = firstLength; i < trimmed.size(); ++i)
        if (!trimmed.at(i).isLowSurrogate())
            ++rest;
    if (rest == 0)
        return QStringLiteral("*");
    return trimmed.left(firstLength) + QString(rest, QLatin1Char('*'));
}

QString MaskNumber(const QString& number)
{
    auto separator = [](QChar c) {
        const char16_t u = c.unicode();
        return u == ' ' || u == '-' || u == 0x3000 || u == 0xFF0D;  // also the full-width blank and hyphen
    };
    qsizetype significant = 0;
    for (QChar c : number)
        if (!separator(c) && !c.isLowSurrogate())
            ++significant;
    const qsizetype keepHead = significant >= 8 ? 3 : 0;
    const qsizetype keepTail = significant >= 8 ? 4 : 0;
    QString out;
    out.reserve(number.size());
    qsizetype seen = 0;
    for (QChar c : number) {
        if (separator(c)) {
            out += c;
            continue;
        }
        if (c.isLowSurrogate()) {
            if (seen <= keepHead || seen > significant - keepTail)
                out += c;
            continue;
        }
        ++seen;
        out += seen <= keepHead || seen > significant - keepTail ? c : QLatin1Char('*');
    }
    return out;
}

RecordScope::RecordScope(const QStringList& names, const QStringList& numbers)
{
    auto add = [this](const QString& value, qsizetype shortest, const QString& mask) {
        if (value.trimmed().size() < shortest)
            return;
        recordValues().append({value.trimmed(), mask});
        ++m_added;
    };
    for (const QString& name : names)
        add(name, 2, MaskName(name));
    // A short number (a damaged cell) would turn every such count in the line into stars.
    for (const QString& number : numbers)
        add(number, 6, MaskNumber(number.trimmed()));
}

RecordScope RecordScope::FromParameters(const QMap<QString, QString>& params)
{
    QStringList names, numbers;
    for (auto it = params.constBegin(); it != params.constEnd(); ++it)
        if (const Kind* kind = fieldKind(it.key()))
            (*kind == Kind::Name ? names : numbers) << it.value();
    return RecordScope(names, numbers);
}

RecordScope::~RecordScope()
{
    recordValues().resize(recordValues().size() - m_added);
}

QString MaskPersonal(const QString& text)
{
    QString out = text;
    if (!recordValues().isEmpty()) {
        QList<SecretMask> values = recordValues();  // longest first: "张三丰" before "张三"
        std::stable_sort(values.begin(), values.end(),
                         [](const SecretMask& a, const SecretMask& b) { return a.secret.size() > b.secret.size(); });
        out = ReplaceSecretForms(out, values);
    }
    if (out.contains(QLatin1Char('"')))
        out = maskFields(out, jsonMember());
    if (out.contains(QLatin1Char('=')))
        out = maskFields(out, formParameter());
    return maskNumbers(out);
}

}  // namespace utils
