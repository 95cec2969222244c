/*
 * Renders a cell's number or text as the string its spreadsheet format code shows. Compile splits
 * the code into sections once; formatNumber then picks a section by sign or condition, hands the
 * absolute value to the renderer for that section's kind, and puts the minus sign and native
 * numerals on last. The renderers round on decimal digit strings, not on the double:
 * significantDigits yields digits and exponent, roundDigits cuts them at the point, and
 * fillInteger and fillFraction spread them over the digit places. Each renderer walks the tokens
 * once to collect places and once to write, so both walks must count places alike. GeneralText is
 * the fallback wherever no section fits.
 */
#include "utils/xlsx/numberformat.h"

#include "utils/xlsx/formatsection.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace utils::xlsx {

namespace {

// Below 2^53 a double holds every integer exactly, so such a number's digits are the
// file's; above it only the caller, which saw the file's text, can tell.
constexpr double kExactIntegers = 9007199254740992.0;  // 2^53

// True when a is a whole number whose printed digits can be taken as those in the file. From 2^53
// up neighbouring integers share one double, so there the caller's fileExact decides.
bool exactInteger(double a, bool fileExact)
{
    return a == std::floor(a) && (a < kExactIntegers || fileExact);
}

// The decimal digits of a > 0, trailing zeros dropped: a = 0.D × 10^(exp10 + 1), i.e.
// D[0] stands at 10^exp10. Rounded to 15 significant digits, as spreadsheets keep no
// more, half up on the shortest text that reads back as a (as LibreOffice and Excel do:
// -4.000000000026205E-05 shows ...2621E-05); all of them when exact (an integer the
// file holds), so no digit it holds is lost.
void significantDigits(double a, std::string* digits, int* exp10, bool exact = false)
{
    digits->clear();
    *exp10 = 0;
    // Zero, negative, infinite and NaN input leaves the digits empty and the exponent 0. The
    // callers read empty digits as the number zero.
    if (!(a > 0) || !std::isfinite(a))
        return;
    // The largest double has 309 integer digits, so both the fixed and the scientific form fit,
    // and to_chars cannot run out of room.
    char buf[400];
    if (exact && a >= kExactIntegers) {
        const auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::fixed, 0);  // every digit it holds
        digits->assign(buf, size_t(r.ptr - buf));
        *exp10 = int(digits->size()) - 1;
    } else {
        // Without a precision, to_chars gives the shortest text that reads back as the same
        // double, so 0.1 yields "1e-01" and no binary noise.
        const auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific);
        const std::string_view s(buf, size_t(r.ptr - buf));
        const size_t e = s.find('e');
        digits->push_back(s[0]);
        // Index 1 is the point, so the fraction starts at 2. A single digit such as "5e+00" has
        // its 'e' at 1, and the loop does not run.
        for (size_t i = 2; i < e; ++i)
            digits->push_back(s[i]);
        // from_chars rejects a leading '+', so that sign is skipped, while a '-' is left in for it
        // to read.
        std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), *exp10);
        // Only the 16th digit decides the rounding. The carry runs left over nines; if all 15 are
        // nines, a 1 goes in front, the last zero drops out and the exponent grows:
        // 9.999999999999999 becomes 1 at 10^1.
        if (!exact && digits->size() > 15) {
            const bool up = (*digits)[15] >= '5';
            digits->resize(15);
            long i = 14;
            for (; up && i >= 0 && (*digits)[size_t(i)] == '9'; --i)
                (*digits)[size_t(i)] = '0';
            if (up && i >= 0) {
                ++(*digits)[size_t(i)];
            } else if (up) {
                digits->insert(digits->begin(), '1');
                digits->pop_back();
                ++*exp10;
            }
        }
    }
    // Trailing zeros carry no information beside the exponent, but one digit must stay because
    // empty means zero.
    while (digits->size() > 1 && digits->back() == '0')
        digits->pop_back();
}

// Rounds the number 0.D × 10^intDigits (half away from zero, on the decimal digits) to
// `decimals` places: *ip gets the integer digits without leading zeros ("" for none),
// *fp exactly `decimals` digits. Linear in the digits written.
void roundDigits(const std::string& d, int intDigits, int decimals, std::string* ip, std::string* fp)
{
    // The number of digits of d that survive. For 123.45 to one decimal, d is "12345" and
    // intDigits 3, so keep is 4: "1234" is kept, the following '5' rounds it to "1235", and the
    // result is "123" and "5".
    const long keep = long(intDigits) + decimals;
    std::string k;
    if (keep > 0) {
        k = d.substr(0, size_t(std::min<long>(keep, long(d.size()))));
        k.append(size_t(keep - long(k.size())), '0');
    }
    // With keep at 0 the first digit still decides: 0.6 to no decimals rounds up to 1. A negative
    // keep means the first digit lies below the rounding place, so 0.04 to no decimals gives
    // nothing.
    const bool up = keep >= 0 && size_t(keep) < d.size() && d[size_t(keep)] >= '5';
    long width = std::max<long>(keep, 0);
    if (up) {
        long i = long(k.size()) - 1;
        for (; i >= 0 && k[size_t(i)] == '9'; --i)
            k[size_t(i)] = '0';
        if (i >= 0) {
            ++k[size_t(i)];
        } else {
            // All kept digits were nines, or none were kept. The new leading 1 widens the number
            // by one, and width must follow or the point would land one place off.
            k.insert(k.begin(), '1');
            ++width;
        }
    }
    const long intCount = width - decimals;
    // No integer digits, so the zeros between the point and the first kept digit are put back:
    // 0.05 to two decimals has k "5" and intCount -1, giving "05".
    if (intCount <= 0) {
        ip->clear();
        *fp = std::string(size_t(-intCount), '0') + k;
    } else {
        *ip = k.substr(0, size_t(intCount));
        *fp = k.substr(size_t(intCount));
    }
    fp->resize(size_t(decimals), '0');
    // Zero arrives as an empty d and was padded to "0" above. Stripping it makes an empty *ip mean
    // "no integer part", which the zero tests of the callers rely on and which lets a '#' place
    // stay blank.
    const size_t nz = ip->find_first_not_of('0');
    ip->erase(0, nz == std::string::npos ? ip->size() : nz);
}

// The integer digits spread over the integer placeholders, from the right; digits left
// over go to the first one. Returns one text per placeholder, in order.
std::vector<QString> fillInteger(const std::vector<char16_t>& places, const std::string& digits, bool grouping)
{
    // One entry per place, also for places that show nothing, because the callers step through the
    // result by one for each Digit token.
    std::vector<QString> out(places.size());
    long idx = long(digits.size()) - 1;
    for (long k = long(places.size()) - 1; k >= 0; --k) {
        if (idx >= 0)
            out[size_t(k)] = QChar(char16_t(digits[size_t(idx--)]));
        else if (places[size_t(k)] == u'0')
            out[size_t(k)] = QStringLiteral("0");
        else if (places[size_t(k)] == u'?')
            out[size_t(k)] = QStringLiteral(" ");
    }
    // More digits than places: 1234 under "00" first gives "3" and "4", then "12" goes before the
    // "3". With no places at all the digits have nowhere to go, so callers that must show them add
    // a '#' place first.
    if (idx >= 0 && !out.empty())
        out[0].prepend(QString::fromLatin1(digits.data(), qsizetype(idx + 1)));
    // Separators need the whole number in one piece, so it is joined, grouped and stored in the
    // first entry. The others become empty but keep their slots. Zeros filled in by '0' places
    // count as digits, so 5 under "0,000" gives "0,005", while the blanks of '?' places do not
    // count.
    if (grouping && !out.empty()) {
        QString all;
        for (const QString& part : out)
            all += part;
        QString grouped;
        grouped.reserve(all.size() + all.size() / 3);
        qsizetype digitsLeft = 0;
        for (QChar ch : all)
            digitsLeft += ch.isDigit() ? 1 : 0;
        for (QChar ch : all) {
            grouped += ch;
            // digitsLeft is the number of digits still to come: in 1234567 it is 6 after the 1 and
            // 3 after the 4, which are the two places for a comma.
            if (ch.isDigit() && --digitsLeft > 0 && digitsLeft % 3 == 0)
                grouped += u',';
        }
        std::fill(out.begin(), out.end(), QString());
        out[0] = grouped;
    }
    return out;
}

// Fraction digits: trailing zeros under '#' go, under '?' become spaces. One character per
// place, 0 where the place shows nothing.
std::u16string fillFraction(const std::vector<char16_t>& places, const std::string& digits)
{
    std::u16string out(places.size(), u'\0');
    bool trailing = true;
    for (long k = long(places.size()) - 1; k >= 0; --k) {
        // digits must hold at least one character per place, which roundDigits ensures when it is
        // given the number of places as its decimals.
        const char d = digits[size_t(k)];
        // Runs from the right until a nonzero digit or a '0' place; from there on zeros are kept.
        // Digits "500" under "0##" leave just "5", and "050" leaves "05".
        if (trailing && d == '0' && places[size_t(k)] != u'0') {
            out[size_t(k)] = places[size_t(k)] == u'?' ? u' ' : u'\0';
            continue;
        }
        trailing = false;
        out[size_t(k)] = char16_t(d);
    }
    return out;
}

// Renders plain numbers and percentages. a is the absolute value, and *zero reports that nothing
// but zeros is left after rounding, so that the caller can drop the minus sign.
QString renderFixed(const FormatSection& s, double a, bool fileExact, bool* zero)
{
    std::vector<char16_t> intPlaces, fracPlaces;
    bool afterPoint = false;
    for (const FormatToken& t : s.tokens) {
        if (t.kind == FormatToken::Point)
            afterPoint = true;
        else if (t.kind == FormatToken::Digit)
            (afterPoint ? fracPlaces : intPlaces).push_back(t.digit);
    }
    std::string d, ip, fp;
    int e = 0;
    significantDigits(a, &d, &e, exactInteger(a, fileExact));
    // Percent signs and scaling commas only move the decimal point, so no binary multiplication
    // can disturb the digits. For 0.125 under "0.0%", d is "125" and e is -1, so intDigits becomes
    // 2 and the result is 12.5.
    roundDigits(d, e + 1 + 2 * s.percent - 3 * s.scale, int(fracPlaces.size()), &ip, &fp);
    *zero = ip.empty() && fp.find_first_not_of('0') == std::string::npos;
    if (intPlaces.empty() && !ip.empty())
        intPlaces.push_back(u'#');  // ".00" still shows the integer digits
    const std::vector<QString> ints = fillInteger(intPlaces, ip, s.grouping);
    const std::u16string fracs = fillFraction(fracPlaces, fp);
    QString out;
    size_t ii = 0, fi = 0;
    bool pointSeen = false, intsDone = false;
    for (const FormatToken& t : s.tokens) {
        switch (t.kind) {
        case FormatToken::Digit:
            if (pointSeen) {
                if (const char16_t c = fracs[fi++])
                    out += QChar(c);
            } else {
                out += ints[ii++];
            }
            break;
        case FormatToken::Point:
            // No digit place stood before the point, so the '#' place added above has no token of
            // its own and is written here: 12.5 under ".00" gives "12.50".
            if (!intsDone && ii == 0 && !ints.empty())
                out += ints[ii++];
            intsDone = pointSeen = true;
            out += u'.';
            break;
        case FormatToken::Literal: out += t.text; break;
        default: break;
        }
    }
    return out;
}

// Renders exponent forms. It works like renderFixed, but first has to choose the exponent x, and
// with it how many digits stand before the point.
QString renderScientific(const FormatSection& s, double a, bool* zero)
{
    std::vector<char16_t> intPlaces, fracPlaces;
    std::vector<char16_t> expPlaces;
    bool afterPoint = false, afterExp = false;
    for (const FormatToken& t : s.tokens) {
        if (t.kind == FormatToken::Point) {
            afterPoint = true;
        } else if (t.kind == FormatToken::Exponent) {
            afterExp = true;
        } else if (t.kind == FormatToken::Digit) {
            if (afterExp)
                expPlaces.push_back(t.digit);
            else
                (afterPoint ? fracPlaces : intPlaces).push_back(t.digit);
        }
    }
    const int m = std::max<int>(1, int(intPlaces.size()));
    // With several integer places of which one is '#' or '?', the exponent is held to multiples of
    // their number. With '0' places only, all of them are filled instead.
    const bool engineering = m > 1 && std::any_of(intPlaces.begin(), intPlaces.end(), [](char16_t c) { return c != u'0'; });
    std::string d, ip, fp;
    int e = 0;
    significantDigits(a, &d, &e);
    e += 2 * s.percent;
    int x = 0;
    // For 12345 under "##0.0E+0", e is 4, so x is 3 and two integer digits give "12.3E+3". The
    // second pass is for a carry: 999999 rounds to 1000.0, one digit too many, so d becomes "1"
    // and e 6, giving "1.0E+6".
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (d.empty())
            x = 0;
        else if (engineering)
            x = int(std::floor(double(e) / m)) * m;
        else
            x = e - (m - 1);
        const int intDigits = d.empty() ? 0 : e - x + 1;
        roundDigits(d, intDigits, int(fracPlaces.size()), &ip, &fp);
        if (int(ip.size()) <= std::max(intDigits, 1))
            break;
        d = "1";  // 9.99 rounded up to 10.0: one place further
        ++e;
    }
    *zero = ip.empty() && fp.find_first_not_of('0') == std::string::npos;
    if (intPlaces.empty())
        intPlaces.push_back(u'#');
    const std::vector<QString> ints = fillInteger(intPlaces, ip, s.grouping);
    const std::u16string fracs = fillFraction(fracPlaces, fp);
    // The exponent's digits fill its places from the right, text between them stays.
    if (expPlaces.empty())
        expPlaces.push_back(u'#');
    // An exponent of zero is passed as no digits, so '0' places show zeros and '#' places show
    // nothing. An exponent of 5 under "00" gives "05".
    const std::vector<QString> exps = fillInteger(expPlaces, x == 0 ? std::string() : std::to_string(std::abs(x)), false);
    QString out;
    size_t ii = 0, fi = 0, ei = 0;
    afterPoint = afterExp = false;
    for (const FormatToken& t : s.tokens) {
        switch (t.kind) {
        case FormatToken::Digit:
            if (afterExp)
                out += exps[ei++];
            else if (!afterPoint)
                out += ints[ii++];
            else if (const char16_t c = fracs[fi++])
                out += QChar(c);
            break;
        case FormatToken::Point:
            afterPoint = true;
            out += u'.';
            break;
        case FormatToken::Exponent:
            afterExp = true;
            out += t.lower ? u'e' : u'E';
            // A negative exponent shows its minus under both E+ and E-, a positive one shows a
            // plus under E+ only.
            out += x < 0 ? QStringLiteral("-") : t.plus ? QStringLiteral("+") : QString();
            // The tokens lie in one vector, so a higher address means a later token. If no digit
            // place follows, the '#' place added to expPlaces has no token and must be written
            // here.
            if (ei == 0 && std::none_of(s.tokens.begin(), s.tokens.end(), [&](const FormatToken& d) {
                    return &d > &t && d.kind == FormatToken::Digit;
                }))
                out += exps[ei++];  // "0E+" alone still shows the exponent
            break;
        case FormatToken::Literal: out += t.text; break;
        default: break;
        }
    }
    return out;
}

// Nearest fraction with a denominator up to maxDen (continued fractions).
void nearestFraction(double f, qint64 maxDen, qint64* num, qint64* den)
{
    // p1/q1 is the latest approximation and p0/q0 the one before it; the next is term * latest +
    // previous. The start values 0/1 and 1/0 make the first step yield the integer part of f.
    qint64 p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    double x = f;
    for (int i = 0; i < 64; ++i) {
        const double a = std::floor(x);
        // A term this large comes from a remainder close to zero, and stopping here keeps the
        // conversion to qint64 in range.
        if (a > 1e15)
            break;
        const qint64 ai = qint64(a);
        const qint64 q2 = ai * q1 + q0;
        // The full term would pass maxDen, so the largest part of it that fits is tried and taken
        // only if it is nearer. For 0.14159 up to 99, the term 15 after 1/7 would give denominator
        // 106; k = 14 gives 14/99, which is nearer than 1/7.
        if (q2 > maxDen) {
            const qint64 k = q1 > 0 ? (maxDen - q0) / q1 : 0;
            const qint64 ps = k * p1 + p0, qs = k * q1 + q0;
            if (qs > 0 && (q1 == 0 || std::fabs(f - double(ps) / double(qs)) < std::fabs(f - double(p1) / double(q1)))) {
                p1 = ps;
                q1 = qs;
            }
            break;
        }
        const qint64 p2 = ai * p1 + p0;
        p0 = p1;
        q0 = q1;
        p1 = p2;
        q1 = q2;
        const double rest = x - a;
        // What is left is rounding noise. Its reciprocal would bring a huge, meaningless term, and
        // for an exact zero a division by zero.
        if (rest < 1e-12)
            break;
        x = 1 / rest;
    }
    *num = p1;
    *den = std::max<qint64>(q1, 1);
}

// Renders fractions. The section must hold a Slash token, since the token ranges below are all
// measured from it. a is the absolute value, as in the other renderers.
QString renderFraction(const FormatSection& s, double a, bool* zero)
{
    // Digit groups: [whole] numerator / denominator; the whole part exists when a digit
    // group stands before the numerator's, apart from it. The denominator is the first
    // digit group after the slash, text between them allowed, or a fixed number.
    const auto slash = std::find_if(s.tokens.begin(), s.tokens.end(), [](const FormatToken& t) { return t.kind == FormatToken::Slash; });
    auto numStart = slash;
    while (numStart != s.tokens.begin() && (numStart - 1)->kind == FormatToken::Digit)
        --numStart;
    const bool hasWhole = std::any_of(s.tokens.begin(), numStart, [](const FormatToken& t) { return t.kind == FormatToken::Digit; });
    auto denStart = slash + 1;
    while (denStart != s.tokens.end() && denStart->kind == FormatToken::Literal)
        ++denStart;
    auto denEnd = denStart;
    while (denEnd != s.tokens.end() && denEnd->kind == FormatToken::Digit)
        ++denEnd;
    const int denPlaces = int(denEnd - denStart);
    // Falls back to General before the whole part is turned into a qint64. *zero stays as the
    // caller set it, so a negative number keeps its sign.
    if (a >= 1e15)
        return GeneralText(a);
    // Without a whole part the numerator takes everything: 1.5 shows as 3/2 under "?/?" and as 1
    // 1/2 under "# ?/?".
    double whole = hasWhole ? std::floor(a) : 0;
    qint64 num = 0, den = 1;
    const double f = a - whole;
    // A fixed denominator is not reduced: 0.3 in eighths is 2.4, rounded to 2, and shows as 2/8.
    if (s.fixedDenominator > 0) {
        den = s.fixedDenominator;
        num = qint64(std::llround(f * double(den)));
    } else {
        // One place allows denominators up to 9, two up to 99. The cap of seven places bounds the
        // search at 9999999.
        qint64 maxDen = 1;
        for (int k = 0; k < std::min(denPlaces, 7); ++k)
            maxDen *= 10;
        nearestFraction(f, std::max<qint64>(maxDen - 1, 1), &num, &den);
    }
    // The fraction rounded up to a whole: 2.99 under "# ?/?" finds 1/1, which has to become 3 with
    // no fraction.
    if (hasWhole && num == den) {
        whole += 1;
        num = 0;
    }
    *zero = whole == 0 && num == 0;
    // A whole part of zero is passed as no digits, so a '#' place leaves it out and a '0' place
    // still shows it.
    std::string wholeDigits = whole > 0 ? std::to_string(qint64(whole)) : std::string();
    std::vector<char16_t> wholePlaces, numPlaces;
    for (auto it = s.tokens.begin(); it != s.tokens.end(); ++it) {
        if (it->kind != FormatToken::Digit)
            continue;
        if (it < numStart)
            wholePlaces.push_back(it->digit);
        else if (it < slash)
            numPlaces.push_back(it->digit);
    }
    const std::vector<QString> wholes = fillInteger(wholePlaces, wholeDigits, s.grouping);
    // A '0' place in the numerator or denominator forces the fraction to be written even when it
    // is zero.
    const bool zeroPlace = std::any_of(numStart, denEnd, [](const FormatToken& t) {
        return t.kind == FormatToken::Digit && t.digit == u'0';
    });
    if (num == 0 && hasWhole && !zeroPlace) {
        // No fraction left: the whole number ("0" when nothing at all), and where the
        // fraction would stand its '?' places, the slash and the text as blanks and text,
        // so that the column still lines up; with '#' places only, nothing.
        QString w;
        for (const QString& part : wholes)
            w += part;
        w = w.trimmed();
        QString out;
        for (auto it = s.tokens.begin(); it != numStart && it->kind == FormatToken::Literal; ++it)
            out += it->text;  // text before the whole part ("¥")
        out += w.isEmpty() ? QStringLiteral("0") : w;
        const bool blanks = std::any_of(numStart, denEnd, [](const FormatToken& t) {
            return t.kind == FormatToken::Digit && t.digit == u'?';
        });
        if (!blanks)
            return out;
        // Steps back to just after the last whole-number place, so the text between it and the
        // numerator is written too. 5 under "# ?/?" gives "5" and four blanks, as wide as "5 1/2".
        auto lastWhole = numStart;
        while (lastWhole != s.tokens.begin() && (lastWhole - 1)->kind != FormatToken::Digit)
            --lastWhole;
        for (auto it = lastWhole; it != s.tokens.end(); ++it) {
            if (it->kind == FormatToken::Literal)
                out += it->text;
            else if (it->kind == FormatToken::Slash || (it->kind == FormatToken::Digit && it->digit == u'?'))
                out += u' ';
        }
        return out;
    }
    const std::vector<QString> nums = fillInteger(numPlaces, std::to_string(num), false);
    QString denText = QString::number(den);
    // A short denominator is padded on the right, while fillInteger pads the numerator on the
    // left, so the slashes line up down a column. A fixed denominator has the same width in every
    // cell and needs no padding.
    if (s.fixedDenominator == 0 && denText.size() < denPlaces)
        denText += QString(denPlaces - denText.size(), u' ');
    QString out;
    size_t wi = 0, ni = 0;
    for (auto it = s.tokens.begin(); it != s.tokens.end(); ++it) {
        switch (it->kind) {
        case FormatToken::Literal: out += it->text; break;
        case FormatToken::Slash: out += u'/'; break;
        case FormatToken::Denominator: out += denText; break;
        // The denominator is written whole at its first place; its other places, and digit places
        // further on, write nothing.
        case FormatToken::Digit:
            if (it < numStart)
                out += wholes[wi++];
            else if (it < slash)
                out += nums[ni++];
            else if (it == denStart)
                out += denText;
            break;
        default: break;
        }
    }
    return out;
}

// Writes the section's literals and puts middle wherever an '@' or General token stands, so a code
// with two '@' shows the text twice.
QString renderLiteralsAround(const FormatSection& s, const QString& middle)
{
    QString out;
    for (const FormatToken& t : s.tokens) {
        if (t.kind == FormatToken::Literal)
            out += t.text;
        else if (t.kind == FormatToken::At || t.kind == FormatToken::General)
            out += middle;
    }
    return out;
}

}  // namespace

// Maps the format ids that a workbook may use without spelling out their code. Ids 23 to 26,
// negative ids and those from 59 up read as General.
QString BuiltinFormatCode(int id)
{
    switch (id) {
    case 0: return QStringLiteral("General");
    case 1: return QStringLiteral("0");
    case 2: return QStringLiteral("0.00");
    case 3: return QStringLiteral("#,##0");
    case 4: return QStringLiteral("#,##0.00");
    case 5: return QStringLiteral("¥#,##0;¥-#,##0");
    case 6: return QStringLiteral("¥#,##0;[Red]¥-#,##0");
    case 7: return QStringLiteral("¥#,##0.00;¥-#,##0.00");
    case 8: return QStringLiteral("¥#,##0.00;[Red]¥-#,##0.00");
    case 9: return QStringLiteral("0%");
    case 10: return QStringLiteral("0.00%");
    case 11: return QStringLiteral("0.00E+00");
    case 12: return QStringLiteral("# ?/?");
    case 13: return QStringLiteral("# ?\?/??");
    // The short dates follow the Chinese desktop rendering the operators see.
    case 14: return QStringLiteral("yyyy/m/d");
    case 15: return QStringLiteral("d-mmm-yy");
    case 16: return QStringLiteral("d-mmm");
    case 17: return QStringLiteral("mmm-yy");
    case 18: return QStringLiteral("h:mm AM/PM");
    case 19: return QStringLiteral("h:mm:ss AM/PM");
    case 20: return QStringLiteral("h:mm");
    case 21: return QStringLiteral("h:mm:ss");
    case 22: return QStringLiteral("yyyy/m/d h:mm");
    case 27: case 36: case 50: case 52: case 57: return QStringLiteral("yyyy\"年\"m\"月\"");
    case 28: case 29: case 51: case 53: case 54: case 58: return QStringLiteral("m\"月\"d\"日\"");
    case 30: return QStringLiteral("m-d-yy");
    case 31: return QStringLiteral("yyyy\"年\"m\"月\"d\"日\"");
    case 32: return QStringLiteral("h\"时\"mm\"分\"");
    case 33: return QStringLiteral("h\"时\"mm\"分\"ss\"秒\"");
    case 34: case 55: return QStringLiteral("上午/下午h\"时\"mm\"分\"");
    case 35: case 56: return QStringLiteral("上午/下午h\"时\"mm\"分\"ss\"秒\"");
    case 37: return QStringLiteral("#,##0 ;(#,##0)");
    case 38: return QStringLiteral("#,##0 ;[Red](#,##0)");
    case 39: return QStringLiteral("#,##0.00;(#,##0.00)");
    case 40: return QStringLiteral("#,##0.00;[Red](#,##0.00)");
    case 41: return QStringLiteral("_ * #,##0_ ;_ * \\-#,##0_ ;_ * \"-\"_ ;_ @_ ");
    case 42: return QStringLiteral("_ ¥* #,##0_ ;_ ¥* \\-#,##0_ ;_ ¥* \"-\"_ ;_ @_ ");
    case 43: return QStringLiteral("_ * #,##0.00_ ;_ * \\-#,##0.00_ ;_ * \"-\"??_ ;_ @_ ");
    case 44: return QStringLiteral("_ ¥* #,##0.00_ ;_ ¥* \\-#,##0.00_ ;_ ¥* \"-\"??_ ;_ @_ ");
    case 45: return QStringLiteral("mm:ss");
    case 46: return QStringLiteral("[h]:mm:ss");
    case 47: return QStringLiteral("mm:ss.0");
    case 48: return QStringLiteral("##0.0E+0");
    case 49: return QStringLiteral("@");
    default: return QStringLiteral("General");
    }
}

QString GeneralText(double v, bool fileExact)
{
    // Zero, infinities and NaN all show as "0". The digit code below needs at least one digit, and
    // significantDigits would return none for them.
    if (v == 0 || !std::isfinite(v))
        return QStringLiteral("0");
    const double a = std::fabs(v);
    std::string d;
    int e = 0;
    if (a >= 1e15 && a < kExactIntegers) {
        // Every integer here is one the file holds: all its digits (a fraction, if any,
        // would be the 17th digit: rounded off as LibreOffice does).
        significantDigits(std::round(a), &d, &e, true);
    } else {
        // Between 2^53 and 10^16 a whole number keeps its 16 digits only if the caller vouches for
        // them through fileExact; otherwise it is rounded to 15. Larger numbers are rounded to 15
        // and take the exponent form below.
        significantDigits(a, &d, &e, a < 1e16 && exactInteger(a, fileExact));
    }
    std::string out = v < 0 ? "-" : "";
    // Integers below 10^16 in full: a card number's digits, never a rounded exponent form.
    // Small numbers go scientific from 10^-10 on, or earlier when the plain form would need
    // more than 16 places (LibreOffice's rule).
    const int places = -e + int(d.size()) - 1;
    // places counts the decimals of the plain form. 0.00001234 has e = -5 and four digits, so 8
    // places, and stays plain; with 15 digits at the same exponent it would need 19 and goes
    // scientific.
    if (e >= 16 || e < -9 || (e < -4 && places > 16)) {
        out += d[0];
        if (d.size() > 1)
            out += '.' + d.substr(1);
        out += e < 0 ? "E-" : "E+";
        const std::string ex = std::to_string(std::abs(e));
        out += (ex.size() < 2 ? "0" : "") + ex;
    } else if (e >= 0) {
        // Digits up to 10^0 go before the point: "12345" with e = 2 gives 123.45. Too few digits
        // are filled up with zeros: "12" with e = 3 gives 1200.
        out += d.substr(0, std::min(d.size(), size_t(e + 1)));
        if (d.size() < size_t(e + 1))
            out.append(size_t(e + 1) - d.size(), '0');
        else if (d.size() > size_t(e + 1))
            out += '.' + d.substr(size_t(e + 1));
    } else {
        // Puts back the zeros after the point: "5" with e = -3 gives 0.005.
        out += "0." + std::string(size_t(-e - 1), '0') + d;
    }
    return QString::fromLatin1(out);
}

// These are defined where FormatSection is a complete type, which copying and destroying the
// sections requires.
NumberFormat::NumberFormat() = default;
NumberFormat::~NumberFormat() = default;
NumberFormat::NumberFormat(const NumberFormat&) = default;
NumberFormat& NumberFormat::operator=(const NumberFormat&) = default;

// Reads a code once so that it can be applied to many cells. A format without sections means
// General, and that is also what an empty or unreadable code yields.
NumberFormat NumberFormat::Compile(const QString& code)
{
    NumberFormat f;
    if (code.isEmpty() || GeneralKeywordAt(code, 0) == code.size())
        return f;
    f.m_sections = ParseFormatSections(code);
    // One unreadable section discards the whole code, so no value is shown by the sections that
    // could be read.
    if (std::any_of(f.m_sections.begin(), f.m_sections.end(), [](const FormatSection& s) { return s.unreadable; })) {
        f.m_sections.clear();
        return f;
    }
    const int n = int(f.m_sections.size());
    // At most three sections serve numbers; a fourth is for text, whatever its kind.
    f.m_numeric = std::min(n, 3);
    if (n >= 4) {
        f.m_textSection = 3;
    } else if (f.m_sections.back().kind == FormatSection::Text) {
        // A last section with '@' is the text section, also before the fourth place
        // ("foo";"bar";@): the numbers take the sections before it.
        f.m_textSection = n - 1;
        // At least one section stays numeric even if it is the text section itself. For a lone
        // "@", pick returns it and formatNumber then shows the number as General.
        f.m_numeric = std::max(n - 1, 1);
    }
    return f;
}

// Only the first section counts: a code with a date in a later section is not a date format.
bool NumberFormat::isDate() const
{
    return !m_sections.empty() && m_sections[0].kind == FormatSection::Date;
}

// Chooses the section for v and tells through negate whether the caller must write the minus sign.
// It needs at least one section, which formatNumber checks before calling.
const FormatSection* NumberFormat::pick(double v, bool* negate) const
{
    const size_t n = size_t(m_numeric);
    const bool conditional = m_sections[0].op != FormatSection::None
                             || (n > 1 && m_sections[1].op != FormatSection::None);
    *negate = v < 0;
    // Conditions replace the choice by sign and are tried in order. A second section without a
    // condition matches everything, so under "[>=100]0;0.0" the value 5 takes "0.0". The sign
    // stays with the caller here.
    if (conditional) {
        if (m_sections[0].op != FormatSection::None && m_sections[0].matches(v))
            return &m_sections[0];
        if (n > 1 && m_sections[1].matches(v))
            return &m_sections[1];
        // No condition holds and there is no third section: nullptr sends the number to
        // GeneralText.
        return n > 2 ? &m_sections[2] : nullptr;
    }
    // Zero belongs to the first section when there are one or two, but to the third when there are
    // three.
    if (n == 1 || (n == 2 && v >= 0) || (n == 3 && v > 0))
        return &m_sections[0];
    if (v < 0) {
        *negate = false;  // the negative section writes its own sign
        return &m_sections[1];
    }
    // Only zero with three sections gets here.
    return &m_sections[2];
}

QString NumberFormat::formatNumber(double v, bool date1904, bool fileExact, bool calendarDays) const
{
    if (m_sections.empty() || !std::isfinite(v))
        return GeneralText(v, fileExact);
    bool negate = false;
    const FormatSection* s = pick(v, &negate);
    // The signed v is passed on, because GeneralText writes its own minus.
    if (!s || s->kind == FormatSection::Text)
        return GeneralText(v, fileExact);
    // The renderers see no sign. The minus is put before the finished body, so it also precedes
    // leading literals: -5 under "¥0" gives "-¥5".
    const double a = std::fabs(v);
    bool zero = false;
    QString body;
    switch (s->kind) {
    case FormatSection::Date: {
        // Dates get the signed value and return at once, without the sign and numeral step below.
        // An empty result means General is shown instead.
        const QString text = RenderDate(s->date, v, date1904, calendarDays);
        return text.isEmpty() ? GeneralText(v, fileExact) : text;
    }
    case FormatSection::General:
        body = renderLiteralsAround(*s, GeneralText(a, fileExact));
        zero = a == 0;
        break;
    case FormatSection::Scientific: body = renderScientific(*s, a, &zero); break;
    case FormatSection::Fraction: body = renderFraction(*s, a, &zero); break;
    case FormatSection::Number:
    case FormatSection::Text: body = renderFixed(*s, a, fileExact, &zero); break;
    }
    // A negative number that rounds to zero shows no sign.
    return NativeNumerals(negate && !zero ? u'-' + body : body, s->tags, s->kind == FormatSection::General);
}

// Shows a text cell through the text section Compile found. Without one the text passes unchanged.
QString NumberFormat::formatText(const QString& text) const
{
    if (m_textSection < 0)
        return text;
    const FormatSection& s = m_sections[size_t(m_textSection)];
    if (s.kind == FormatSection::Text || s.kind == FormatSection::General)
        return renderLiteralsAround(s, text);  // "General" there shows the text too
    // A text section without '@' shows its literals only (often nothing: ";;;").
    QString out;
    for (const FormatToken& t : s.tokens)
        if (t.kind == FormatToken::Literal)
            out += t.text;
    return out;
}

}  // namespace utils::xlsx
