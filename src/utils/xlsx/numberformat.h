#pragma once
// Number formats as a spreadsheet applies them: up to four sections (positive; negative;
// zero; text) or conditions ("[>=100]"), General, fixed and grouped numbers, percent,
// scaling commas, scientific, fractions, dates and times, literals and escapes, and the
// text section "@". An integer the file holds shows all its digits (every one below 2^53;
// above it when the caller saw the file write exactly that integer); any other number at
// most 15 significant digits, as spreadsheets keep no more: digits past them show as
// zeros, never as the binary double's expansion. General follows LibreOffice Calc, whose
// text does not depend on the column width (Excel's does: a standard column shows
// 1.10101E+17 and 1.23457E+11). A code LibreOffice cannot read (text between a fraction's
// numerator and its slash, a slash of no fraction, a stray '0' in a date) shows General,
// as there. Formatting is linear in the code's length and the number's digits. Pure; any
// thread.
#include "utils/xlsx/dateformat.h"

#include <QString>

#include <vector>

namespace utils::xlsx {

// A longer code is refused: spreadsheets do not store one.
constexpr int kMaxFormatCode = 255;

// The code of a built-in format id as a Chinese (zh-CN) desktop spreadsheet shows it;
// "General" for ids without one.
QString BuiltinFormatCode(int id);

// The General text of a number. fileExact: the file's text is the integer v holds exactly.
QString GeneralText(double v, bool fileExact = false);

struct FormatSection;

class NumberFormat {
public:
    NumberFormat();  // General
    ~NumberFormat();
    NumberFormat(const NumberFormat&);
    NumberFormat& operator=(const NumberFormat&);

    // Reads a format code (at most kMaxFormatCode characters; the caller refuses longer).
    static NumberFormat Compile(const QString& code);

    bool isGeneral() const { return m_sections.empty(); }
    // The first section shows a date or time.
    bool isDate() const;
    // The text shown for a number; dates use the workbook's date system. fileExact: the
    // file's text is the integer v holds exactly (it matters only from 2^53 on).
    // calendarDays: v is a date cell's ISO date as days from 1899-12-30 (see RenderDate).
    QString formatNumber(double v, bool date1904, bool fileExact = false, bool calendarDays = false) const;
    // The text shown for a text cell: the format's text section applied, if it has one.
    QString formatText(const QString& text) const;

private:
    const FormatSection* pick(double v, bool* negate) const;
    std::vector<FormatSection> m_sections;
    int m_textSection = -1;
    int m_numeric = 0;  // the sections numbers choose from
};

}  // namespace utils::xlsx
