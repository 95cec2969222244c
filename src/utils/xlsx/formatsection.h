#pragma once
// One format code read into its sections: each section's kind (number, scientific,
// fraction, text, date, General), its condition, and its tokens (digit places, point,
// exponent, slash, "@", literals with quotes, escapes and brackets resolved). Pure; any
// thread.
#include "utils/xlsx/dateformat.h"

#include <QString>
#include <QStringView>

#include <vector>

namespace utils::xlsx {

struct FormatToken {
    enum Kind { Literal, Digit, Point, Exponent, Slash, At, General, Denominator };
    Kind kind = Literal;
    char16_t digit = 0;  // '0', '#' or '?'
    bool plus = false;   // exponent shows '+' (E+), lower-case e
    bool lower = false;
    QString text;
};

struct FormatSection {
    enum Kind { Number, Scientific, Fraction, Text, Date, General } kind = Number;
    enum Op { None, Lt, Le, Gt, Ge, Eq, Ne } op = None;
    double bound = 0;
    std::vector<FormatToken> tokens;
    bool grouping = false;
    int scale = 0;    // trailing commas, each dividing by 1000
    int percent = 0;  // each '%' multiplies by 100
    qint64 fixedDenominator = 0;  // shown where its Denominator token stands
    bool unreadable = false;      // a code the spreadsheet cannot read: General instead
    SectionTags tags;             // native numerals ([DBNumN]) and the locale they follow
    DateFormat date;

    bool matches(double v) const
    {
        switch (op) {
        case None: return true;
        case Lt: return v < bound;
        case Le: return v <= bound;
        case Gt: return v > bound;
        case Ge: return v >= bound;
        case Eq: return v == bound;
        case Ne: return v != bound;
        }
        return true;
    }
};

// The sections of code, split at ';' outside quotes, escapes and brackets; at most four.
std::vector<FormatSection> ParseFormatSections(QStringView code);

}  // namespace utils::xlsx
