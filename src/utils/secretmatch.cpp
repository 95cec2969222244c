#include "utils/secretmatch.h"

#include <algorithm>

namespace utils {
namespace {

// One byte of the decoded text and the stretch [from, to) of the original text it stands
// for: a plain character's bytes share that character's place, a decoded code its whole
// spelling. depth counts the codes nested in it: 0 for a plain character, 1 for "%41",
// 2 for "%2541".
struct Unit {
    unsigned char byte;
    unsigned char depth;
    qint32 from;  // 12 bytes a unit: a logged answer may be up to a megabyte
    qint32 to;
};

// How deep the codes of a text are read. A "%" or "\u" that is the text's own, just before
// a key ("100%0123…"), reads as a code with the key's first characters; so a text is
// searched at each depth up to kSearchedDepths (0: as it is, 1: decoded once ...) and
// once with every code read, and what any of them finds is masked.
constexpr int kSearchedDepths = 3;
constexpr int kEveryDepth = 255;

unsigned char deeper(unsigned char a, unsigned char b)
{
    return static_cast<unsigned char>(std::min(int(std::max(a, b)) + 1, kEveryDepth));
}

int hexValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void appendUtf8(QList<Unit>& out, char32_t cp, unsigned char depth, qint32 from, qint32 to)
{
    auto put = [&](unsigned b) { out.append({static_cast<unsigned char>(b), depth, from, to}); };
    if (cp < 0x80) {
        put(cp);
    } else if (cp < 0x800) {
        put(0xC0 | (cp >> 6));
        put(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        put(0xE0 | (cp >> 12));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
    } else {
        put(0xF0 | (cp >> 18));
        put(0x80 | ((cp >> 12) & 0x3F));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
    }
}

char shortEscape(unsigned char c)
{
    switch (c) {
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'b': return '\b';
    case 'f': return '\f';
    case '/': return '/';
    case '\\': return '\\';
    case '"': return '"';
    default: return 0;
    }
}

// Decodes a code that the last appended unit completed at the end of out: "%XX", "\uXXXX"
// or a short JSON escape. Repeated, because a decoded byte may complete an outer code:
// "%2541" gives "%" and then, with "41", "A". Each step removes units, so nested codes of
// any depth unfold in one pass over the text; none deeper than maxDepth is read.
void reduceTail(QList<Unit>& out, int maxDepth)
{
    for (;;) {
        const qsizetype n = out.size();
        if (n >= 3 && out[n - 3].byte == '%') {
            const int hi = hexValue(out[n - 2].byte), lo = hexValue(out[n - 1].byte);
            const unsigned char depth = deeper(std::max(out[n - 3].depth, out[n - 2].depth), out[n - 1].depth);
            if (hi >= 0 && lo >= 0 && depth <= maxDepth) {
                const Unit u{static_cast<unsigned char>(hi * 16 + lo), depth, out[n - 3].from, out[n - 1].to};
                out.resize(n - 3);
                out.append(u);
                continue;
            }
        }
        if (n >= 6 && out[n - 6].byte == '\\' && out[n - 5].byte == 'u') {
            char32_t v = 0;
            bool hex = true;
            unsigned char depth = 0;
            for (qsizetype k = n - 6; k < n && hex; ++k) {
                depth = std::max(depth, out[k].depth);
                if (k < n - 4)
                    continue;
                const int h = hexValue(out[k].byte);
                hex = h >= 0;
                v = v * 16 + char32_t(std::max(h, 0));
            }
            depth = deeper(depth, 0);
            if (hex && depth <= maxDepth) {
                qint32 from = out[n - 6].from;
                const qint32 to = out[n - 1].to;
                out.resize(n - 6);
                const qsizetype m = out.size();
                // A low surrogate right after an escaped high one: the two make one character.
                if (v >= 0xDC00 && v <= 0xDFFF && m >= 3 && out[m - 3].byte == 0xED && out[m - 2].byte >= 0xA0
                    && out[m - 2].byte <= 0xAF && out[m - 3].from == out[m - 1].from) {
                    const char32_t high = 0xD000 | ((out[m - 2].byte & 0x3F) << 6) | (out[m - 1].byte & 0x3F);
                    v = 0x10000 + ((high - 0xD800) << 10) + (v - 0xDC00);
                    from = out[m - 3].from;
                    depth = std::max(depth, out[m - 3].depth);
                    out.resize(m - 3);
                }
                appendUtf8(out, v, depth, from, to);
                continue;
            }
        }
        if (n >= 2 && out[n - 2].byte == '\\' && deeper(out[n - 2].depth, out[n - 1].depth) <= maxDepth) {
            if (const char c = shortEscape(out[n - 1].byte)) {
                const Unit u{static_cast<unsigned char>(c), deeper(out[n - 2].depth, out[n - 1].depth), out[n - 2].from,
                             out[n - 1].to};
                out.resize(n - 2);
                out.append(u);
                continue;
            }
        }
        return;
    }
}

// Full-width forms (U+FF01..U+FF5E) and the ideographic blank as the ASCII characters they
// stand for: a Chinese input method in full-width mode types a key or a number that way.
char32_t narrowed(char32_t cp)
{
    if (cp >= 0xFF01 && cp <= 0xFF5E)
        return cp - 0xFEE0;
    return cp == 0x3000 ? char32_t(' ') : cp;
}

QList<Unit> decodedUnits(const QString& text, bool narrow, int maxDepth = kEveryDepth)
{
    QList<Unit> out;
    out.reserve(text.size() + 8);
    for (qsizetype i = 0; i < text.size();) {
        char32_t cp = text.at(i).unicode();
        qsizetype len = 1;
        if (QChar::isHighSurrogate(cp) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            len = 2;
        } else if (QChar::isSurrogate(cp)) {
            cp = 0xFFFD;
        }
        if (narrow)
            cp = narrowed(cp);
        appendUtf8(out, cp, 0, qint32(i), qint32(i + len));
        if (cp < 0x80 && maxDepth > 0)  // only an ASCII character can complete a code
            reduceTail(out, maxDepth);
        i += len;
    }
    return out;
}

// Inside a secret, these are taken for the breaks and blanks of a wrapped or form-encoded
// echo ("+" is a blank there) and skipped.
bool ignorable(unsigned char b)
{
    return b == ' ' || b == '\n' || b == '\r' || b == '\t' || b == '+';
}

QString narrowedText(const QString& text)
{
    QString out = text;
    for (QChar& c : out)
        c = QChar(char16_t(narrowed(c.unicode())));
    return out;
}

bool jsonPunctuation(unsigned char b)
{
    return b == '"' || b == ',' || b == ':' || b == '{' || b == '}' || b == '[' || b == ']';
}

bool nameByte(unsigned char b)
{
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_' || b == '-'
           || b == '.' || b == '$';
}

// Where the stretch of JSON between two members' texts that starts at j ends, or j when
// none starts there: quotes, commas, colons, brackets, blanks and member names ("name":),
// as between "a":"first half" and "b":"second half" or "x":["…"],"y":{"z":"…"}. A failed
// query's message joins its parts with ":", which this takes as well. Never reaches into
// units already taken by another match.
qsizetype seamEnd(const QList<Unit>& units, const QList<bool>& taken, qsizetype j)
{
    constexpr qsizetype kLongestName = 64;
    const qsizetype n = units.size();
    qsizetype e = j;
    bool punctuation = false;
    while (e < n && !taken[e]) {
        const unsigned char b = units[e].byte;
        if (b == '"') {
            qsizetype q = e + 1;
            while (q < n && q - e <= kLongestName && !taken[q] && nameByte(units[q].byte))
                ++q;
            if (q > e + 1 && q < n && !taken[q] && units[q].byte == '"') {
                qsizetype r = q + 1;
                while (r < n && !taken[r] && ignorable(units[r].byte))
                    ++r;
                if (r < n && !taken[r] && units[r].byte == ':') {
                    e = r + 1;
                    punctuation = true;
                    continue;
                }
            }
        }
        if (jsonPunctuation(b))
            punctuation = true;
        else if (!ignorable(b))
            break;
        ++e;
    }
    return punctuation ? e : j;
}

// Whether the skipped stretch [j, e) parts two members' texts (a quote in it), rather than
// being a blank or a message's ":" inside one text.
bool jsonSeam(const QList<Unit>& units, qsizetype j, qsizetype e)
{
    for (qsizetype q = j; q < e; ++q)
        if (units[q].byte == '"')
            return true;
    return false;
}

struct Match {
    qsizetype from;
    qsizetype to;
    qsizetype secret;
    QList<qsizetype> cuts;  // bytes of the secret before each stretch of JSON inside the match
};

// Every place the secrets are spelled in units, earlier secrets first; the units of a match
// are marked taken. A secret's byte and a unit are compared first; only where they differ
// may blanks or JSON between members be skipped, so a secret holding such characters still
// matches itself.
QList<Match> findMatches(const QList<Unit>& units, const QList<SecretMask>& secrets)
{
    const qsizetype n = units.size();
    QList<bool> taken(n, false);
    QList<Match> matches;
    for (qsizetype s = 0; s < secrets.size(); ++s) {
        QByteArray want = narrowedText(secrets.at(s).secret).toUtf8();
        want.removeIf([](char c) { return ignorable(static_cast<unsigned char>(c)) && c != '+'; });
        if (want.isEmpty())
            continue;
        const auto* w = reinterpret_cast<const unsigned char*>(want.constData());
        const qsizetype m = want.size();
        QList<qsizetype> cuts;
        for (qsizetype i = 0; i < n; ++i) {
            if (units[i].byte != w[0] || taken[i])
                continue;
            qsizetype j = i, k = 0;
            cuts.clear();
            while (k < m && j < n && !taken[j]) {
                if (units[j].byte == w[k]) {
                    ++k;
                    ++j;
                } else if (k > 0 && ignorable(units[j].byte)) {
                    ++j;
                } else if (qsizetype e; k > 0 && (w[k] & 0xC0) != 0x80 && (e = seamEnd(units, taken, j)) > j) {
                    if (jsonSeam(units, j, e))
                        cuts.append(k);
                    j = e;
                } else {
                    break;
                }
            }
            if (k < m)
                continue;
            std::fill(taken.begin() + i, taken.begin() + j, true);
            matches.append({units[i].from, units[j - 1].to, s, cuts});
            i = j - 1;
        }
    }
    return matches;
}

// The matches of every depth searched (see kSearchedDepths), in the text's order; they
// may overlap.
QList<Match> matchesAtEveryDepth(const QString& text, const QList<SecretMask>& secrets)
{
    const QList<Unit> full = decodedUnits(text, true);
    int deepest = 0;
    for (const Unit& u : full)
        deepest = std::max(deepest, int(u.depth));
    QList<Match> matches = findMatches(full, secrets);
    for (int depth = 0; depth < std::min(deepest, kSearchedDepths + 1); ++depth)
        matches += findMatches(decodedUnits(text, true, depth), secrets);
    std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) { return a.from < b.from; });
    return matches;
}

}  // namespace

QString ReplaceSecretForms(const QString& text, const QList<SecretMask>& secrets)
{
    if (text.isEmpty() || secrets.isEmpty())
        return text;
    const QList<Match> matches = matchesAtEveryDepth(text, secrets);
    if (matches.isEmpty())
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype at = 0;
    for (const Match& mt : matches) {
        // Units of one decoded character share a stretch, and the depths find overlapping
        // stretches: one mask for them all, no piece written twice.
        if (mt.to <= at)
            continue;
        if (mt.from < at) {
            at = mt.to;
            continue;
        }
        out += QStringView(text).mid(at, mt.from - at);
        out += secrets.at(mt.secret).mask;
        at = mt.to;
    }
    out += QStringView(text).mid(at);
    return out;
}

QList<SecretMask> SecretPiecesAcrossMembers(const QString& text, const QList<SecretMask>& secrets)
{
    QList<SecretMask> pieces;
    if (text.isEmpty() || secrets.isEmpty())
        return pieces;
    for (const Match& mt : matchesAtEveryDepth(text, secrets)) {
        if (mt.cuts.isEmpty())
            continue;
        QByteArray want = narrowedText(secrets.at(mt.secret).secret).toUtf8();
        want.removeIf([](char c) { return ignorable(static_cast<unsigned char>(c)) && c != '+'; });
        qsizetype from = 0;
        for (qsizetype cut : mt.cuts + QList<qsizetype>{want.size()}) {
            const SecretMask piece{QString::fromUtf8(want.mid(from, cut - from)), secrets.at(mt.secret).mask};
            const bool known = std::any_of(pieces.cbegin(), pieces.cend(), [&](const SecretMask& p) {
                return p.secret == piece.secret && p.mask == piece.mask;
            });
            if (!known)
                pieces.append(piece);
            from = cut;
        }
    }
    return pieces;
}

QString DecodeEchoed(const QString& text)
{
    if (!text.contains(QLatin1Char('%')) && !text.contains(QLatin1Char('\\')))
        return text;
    const QList<Unit> units = decodedUnits(text, false);
    QByteArray bytes;
    bytes.reserve(units.size());
    for (const Unit& u : units)
        bytes += char(u.byte);
    return QString::fromUtf8(bytes);
}

}  // namespace utils
