#include "utils/secretmatch.h"

#include <QList>

namespace utils {
namespace {

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// One byte written as %XX at text[i]: its value, or -1.
int encodedByte(const QString& text, qsizetype i)
{
    if (i + 2 >= text.size() || text.at(i) != QLatin1Char('%'))
        return -1;
    const int hi = hexDigit(text.at(i + 1)), lo = hexDigit(text.at(i + 2));
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// One character of the secret: its UTF-16 unit and the UTF-8 bytes that encode it.
struct Unit {
    QChar ch;
    QByteArray utf8;  // empty for half of a surrogate pair: matched literally only
};

// Length of the secret's match starting at text[start], or 0.
qsizetype matchAt(const QString& text, qsizetype start, const QList<Unit>& units)
{
    qsizetype i = start;
    for (const Unit& u : units) {
        if (i >= text.size())
            return 0;
        if (text.at(i) == u.ch) {
            ++i;
            continue;
        }
        if (u.ch == QLatin1Char(' ') && text.at(i) == QLatin1Char('+')) {
            ++i;
            continue;
        }
        if (u.utf8.isEmpty())
            return 0;
        // The character's bytes, each written as %XX.
        for (char b : u.utf8) {
            if (encodedByte(text, i) != static_cast<unsigned char>(b))
                return 0;
            i += 3;
        }
    }
    return i - start;
}

}  // namespace

QString ReplaceSecretForms(const QString& text, const QString& secret, const QString& mask)
{
    if (secret.isEmpty())
        return text;
    QString out = text;
    out.replace(secret, mask);
    // Encoded forms need a "%" or "+" in the text; most texts have neither.
    if (!out.contains(QLatin1Char('%')) && !out.contains(QLatin1Char('+')))
        return out;

    QList<Unit> units;
    units.reserve(secret.size());
    for (QChar c : secret)
        units.append({c, c.isSurrogate() ? QByteArray() : QString(c).toUtf8()});

    QString result;
    result.reserve(out.size());
    for (qsizetype i = 0; i < out.size();) {
        const qsizetype n = matchAt(out, i, units);
        if (n > 0) {
            result += mask;
            i += n;
        } else {
            result += out.at(i);
            ++i;
        }
    }
    return result;
}

}  // namespace utils
