/*
 * Turns a number format code into a list of parsed sections, in the order they stand in the code.
 * ParseFormatSections first cuts the code at its semicolons, then parses each part by itself, so
 * nothing carries over from one section to the next. A part that IsDateSection accepts goes to
 * ParseDateFormat and gets no tokens here. Any other part is read once from left to right into
 * tokens, while flags note what was seen; only after that pass do the flags decide the section's
 * kind and whether it is unreadable.
 */
#include "utils/xlsx/formatsection.h"

#include <algorithm>

namespace utils::xlsx {
namespace {

// Digits 1 to 9 are not places: outside a fixed denominator they end up as literal text.
bool isDigitChar(QChar c) { return c == u'0' || c == u'#' || c == u'?'; }

// The parts of a section split at ';' outside quotes, escapes and brackets; at most four.
std::vector<QStringView> splitSections(QStringView code)
{
    // The result has at least one entry: an empty code gives one empty section, and "0;" gives
    // two, the second empty.
    std::vector<QStringView> out;
    qsizetype from = 0;
    bool quoted = false, bracket = false;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code[i];
        if (quoted) {
            quoted = c != u'"';
        } else if (bracket) {
            bracket = c != u']';
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u'[') {
            bracket = true;
        } else if (c == u'\\' || c == u'_' || c == u'*') {
            // Steps over the character that belongs to \, _ or *, so the semicolon in "0\;0" does
            // not split.
            ++i;
        } else if (c == u';') {
            out.push_back(code.mid(from, i - from));
            from = i + 1;
            // The rest of the code stays whole as the fourth part, so it may still hold
            // semicolons.
            if (out.size() == 3)
                break;
        }
    }
    out.push_back(code.mid(std::min(from, code.size())));
    if (out.size() == 4) {
        // A fourth ';' and what follows it mean nothing.
        const std::vector<QStringView> again = splitSections(out[3]);
        // For "a;b;c;d;e" the fourth part is "d;e" and becomes "d". The recursion ends because
        // each call gets a text with three semicolons fewer.
        out[3] = again.size() > 1 ? again[0] : out[3];
    }
    return out;
}

// The digit places of a fraction's denominator: the first digit group after the slash,
// text between them allowed ("# ?/\" divisor \"?").
int denominatorDigits(const FormatSection& s)
{
    auto it = std::find_if(s.tokens.begin(), s.tokens.end(), [](const FormatToken& t) { return t.kind == FormatToken::Slash; });
    if (it == s.tokens.end())
        return 0;
    ++it;
    while (it != s.tokens.end() && it->kind == FormatToken::Literal)
        ++it;
    int n = 0;
    for (; it != s.tokens.end() && it->kind == FormatToken::Digit; ++it)
        ++n;
    return n;
}

// Joins neighbouring literals into one token, so "kg", read a character at a time, is still a
// single literal.
void addLiteral(FormatSection& s, const QString& text)
{
    if (!s.tokens.empty() && s.tokens.back().kind == FormatToken::Literal)
        s.tokens.back().text += text;
    else
        s.tokens.push_back({FormatToken::Literal, 0, false, false, text});
}

// Takes the text between the brackets. A condition sets op and bound, anything else goes into the
// tags; a later condition replaces an earlier one.
void readBracket(FormatSection& s, QStringView inner)
{
    if (inner.isEmpty())
        return;
    const QChar c = inner[0];
    if (c == u'<' || c == u'>' || c == u'=') {
        qsizetype n = 1;
        if (inner.size() > 1 && (inner[1] == u'=' || (c == u'<' && inner[1] == u'>')))
            n = 2;
        const QStringView op = inner.left(n);
        s.op = op == u"<" ? FormatSection::Lt : op == u"<=" ? FormatSection::Le : op == u">" ? FormatSection::Gt
             : op == u">=" ? FormatSection::Ge : op == u"=" ? FormatSection::Eq : FormatSection::Ne;
        bool ok = false;
        // "[>=100]" has n = 2 and gives Ge with bound 100. When no number can be read the
        // condition is dropped, and bound then means nothing.
        s.bound = inner.mid(n).trimmed().toDouble(&ok);
        if (!ok)
            s.op = FormatSection::None;
    } else {
        // [$¥-804]: the currency symbol is shown, the locale after '-' is not; [DBNum1]
        // asks for native numerals. Colours and the like change nothing in the text.
        const QString symbol = ReadSectionTag(inner, &s.tags);
        if (!symbol.isEmpty())
            addLiteral(s, symbol);
    }
}

FormatSection parseSection(QStringView sec)
{
    FormatSection s;
    if (IsDateSection(sec)) {
        s.kind = FormatSection::Date;
        // Conditions still choose the section.
        for (qsizetype i = 0; i + 1 < sec.size() && sec[i] == u'['; ) {
            const qsizetype end = sec.indexOf(u']', i);
            if (end < 0)
                break;
            // A separate probe keeps currency text and tags out of s; the tags come from
            // ParseDateFormat below. Only brackets at the very start are looked at, as the loop
            // ends at the first other character.
            FormatSection probe;
            readBracket(probe, sec.mid(i + 1, end - i - 1));
            if (probe.op != FormatSection::None) {
                s.op = probe.op;
                s.bound = probe.bound;
            }
            i = end + 1;
        }
        s.date = ParseDateFormat(sec);
        s.tags = s.date.tags;
        s.unreadable = s.date.unreadable;
        return s;
    }
    // The after flags decide how later characters read, so a second point becomes literal text;
    // the saw flags choose the kind at the end.
    bool afterPoint = false, afterExponent = false, afterSlash = false;
    bool sawDigit = false, sawSlash = false, sawExponent = false, sawAt = false, sawGeneral = false;
    for (qsizetype i = 0; i < sec.size();) {
        const QChar c = sec[i];
        if (c == u'"') {
            // A quote that is never closed runs to the end of the section.
            const qsizetype end = sec.indexOf(u'"', i + 1);
            addLiteral(s, sec.mid(i + 1, (end < 0 ? sec.size() : end) - i - 1).toString());
            i = end < 0 ? sec.size() : end + 1;
        } else if (c == u'\\') {
            if (i + 1 < sec.size())
                addLiteral(s, sec.mid(i + 1, 1).toString());
            i += 2;
        } else if (c == u'_') {
            addLiteral(s, QStringLiteral(" "));
            i += 2;
        } else if (c == u'*') {
            i += 2;  // fill to the column width: nothing in a text
        } else if (c == u'[') {
            const qsizetype end = sec.indexOf(u']', i);
            readBracket(s, sec.mid(i + 1, (end < 0 ? sec.size() : end) - i - 1));
            i = end < 0 ? sec.size() : end + 1;
        } else if (isDigitChar(c)) {
            // The token keeps the character itself, so that 0, # and ? can be told apart later.
            s.tokens.push_back({FormatToken::Digit, c.unicode(), false, false, {}});
            sawDigit = true;
            ++i;
        } else if (c == u'.' && !afterPoint && !afterExponent && !afterSlash) {
            s.tokens.push_back({FormatToken::Point, 0, false, false, {}});
            afterPoint = true;
            ++i;
        } else if (c == u',') {
            // A run of commas is judged as a whole by its neighbours: "#,##0" turns grouping on,
            // "0,," adds 2 to scale, and in ",0" the comma is literal.
            qsizetype n = 0;
            while (i + n < sec.size() && sec[i + n] == u',')
                ++n;
            const bool prevDigit = !s.tokens.empty() && s.tokens.back().kind == FormatToken::Digit;
            const bool nextDigit = i + n < sec.size() && isDigitChar(sec[i + n]);
            if (prevDigit && nextDigit && !afterPoint && !afterExponent)
                s.grouping = true;
            else if (prevDigit && !afterExponent)
                s.scale += int(n);
            else
                addLiteral(s, QString(int(n), u','));
            i += n;
        } else if ((c == u'E' || c == u'e') && i + 1 < sec.size() && (sec[i + 1] == u'+' || sec[i + 1] == u'-')
                   && sawDigit && !afterExponent) {
            s.tokens.push_back({FormatToken::Exponent, 0, sec[i + 1] == u'+', c == u'e', {}});
            afterExponent = sawExponent = true;
            i += 2;
        } else if (c == u'/' && sawDigit && !afterSlash && !afterExponent) {
            // Text between the numerator and the slash ("# ? / ?", "0%/0") is a code
            // LibreOffice cannot read: it shows the number in General.
            if (s.tokens.back().kind != FormatToken::Digit)
                s.unreadable = true;
            s.tokens.push_back({FormatToken::Slash, 0, false, false, {}});
            afterSlash = sawSlash = true;
            ++i;
            // A fixed denominator, text before it kept: "?/8", "?/ 12", "# ?/\"x\"12".
            qsizetype j = i;
            // The look-ahead moves j only. If no fixed denominator follows, i still stands just
            // after the slash and the main loop reads the same text again, so nothing is added
            // twice.
            QString between;
            while (j < sec.size()) {
                const QChar b = sec[j];
                if (b == u'"') {
                    const qsizetype end = sec.indexOf(u'"', j + 1);
                    if (end < 0)
                        break;
                    between += sec.mid(j + 1, end - j - 1);
                    j = end + 1;
                } else if (b == u'\\' && j + 1 < sec.size() && !isDigitChar(sec[j + 1])) {
                    between += sec[j + 1];
                    j += 2;
                } else if (b == u' ' || (b.isLetter() && b != u'e' && b != u'E')) {
                    between += b;
                    ++j;
                } else {
                    break;
                }
            }
            qsizetype n = 0;
            // The first digit must not be 0, which is a digit place: "?/12" has the fixed
            // denominator 12, "?/0" a place. The range check is needed because isDigit also
            // accepts digits of other scripts.
            while (j + n < sec.size() && sec[j + n].isDigit() && sec[j + n].unicode() < 0x80
                   && (n > 0 || sec[j + n] != u'0'))
                ++n;
            if (n > 0) {
                if (!between.isEmpty())
                    addLiteral(s, between);
                // At most nine digits are used, though i passes all of them. The value is at least
                // 1, so above 0 means a fixed denominator was given.
                s.fixedDenominator = sec.mid(j, std::min<qsizetype>(n, 9)).toLongLong();
                s.tokens.push_back({FormatToken::Denominator, 0, false, false, {}});
                i = j + n;
            }
        } else if (c == u'@') {
            s.tokens.push_back({FormatToken::At, 0, false, false, {}});
            sawAt = true;
            ++i;
        } else if (const qsizetype len = GeneralKeywordAt(sec, i)) {
            s.tokens.push_back({FormatToken::General, 0, false, false, {}});
            sawGeneral = true;
            i += len;
        } else {
            // The sign is both counted and shown: "0%%" gives percent 2 and the text "%%".
            if (c == u'%')
                ++s.percent;
            addLiteral(s, QString(c));
            ++i;
        }
    }
    // The order matters when several marks occur: an @ outranks everything, then General, a
    // fraction, an exponent. With none of them the kind keeps its default.
    if (sawAt)
        s.kind = FormatSection::Text;
    else if (sawGeneral)
        s.kind = FormatSection::General;
    else if (sawSlash && (s.fixedDenominator > 0 || denominatorDigits(s) > 0))
        s.kind = FormatSection::Fraction;
    else if (sawExponent)
        s.kind = FormatSection::Scientific;
    // A slash that is no fraction's ("0.00/kg", "0/月") is not read either, nor a locale
    // by name, nor digit places under a calendar other than the Gregorian.
    if (sawSlash && s.kind != FormatSection::Fraction && s.kind != FormatSection::Text)
        s.unreadable = true;
    if (s.tags.unreadable || (s.tags.calendar && sawDigit))
        s.unreadable = true;
    return s;
}

}  // namespace

std::vector<FormatSection> ParseFormatSections(QStringView code)
{
    std::vector<FormatSection> out;
    for (QStringView part : splitSections(code))
        out.push_back(parseSection(part));
    return out;
}

}  // namespace utils::xlsx
