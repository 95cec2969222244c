#pragma once
// The import report: checks of freshly imported records that tell the operator, before
// anything is paid for, which records cannot match. Each check reads values only; nothing
// here touches the database or edits a record. Safe from any thread.
#include "utils/workbookreader.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringView>

namespace model {

// How many row numbers a finding lists.
constexpr int kReportRows = 5;

// One finding: what is wrong, how many records, and where the first of them are.
struct ImportFinding {
    QString sentence;     // short Chinese sentence naming the column
    qint64 count = 0;     // records concerned
    QList<qint64> rows;   // the first kReportRows of them, as the workbook numbers rows
};

struct ImportReport {
    // In the order shown. Other parts of the import may append findings of their own.
    QList<ImportFinding> findings;

    bool isEmpty() const { return findings.isEmpty(); }
    // The text of the information dialog; "" when nothing was found.
    QString Text() const;
    // Writes one diagnostic line per finding (no record values, only counts and rows).
    void Log() const;
};

// What is wrong with an identity-card number, after Clean().
enum class IdcardIssue {
    None,
    DigitsLost,    // stored as a number: scientific text, or 18 digits rounded to 15
    OldFormat,     // 15 digits
    BadCheck,      // 17 digits and a check character that the MOD 11-2 rule does not give
    BadBirthDate,  // no such day, before 1900 or after today
    BadFormat,     // anything else
};

// The check character of the first 17 digits by the MOD 11-2 rule ('0'..'9' or 'X');
// '\0' when digits17 is not 17 ASCII digits.
char IdcardCheckChar(QStringView digits17);
// today: the day against which a birth date counts as future.
IdcardIssue CheckIdcard(QStringView value, QDate today);
// 11 ASCII digits beginning with 1.
bool IsMobile(QStringView value);
// 12 to 19 ASCII digits.
bool IsBankcard(QStringView value);
// Text a spreadsheet shows for a long number under "General", e.g. "1.10101199003077E+17".
bool IsScientific(QStringView value);

// Copy-and-paste accidents in a cell, as bits.
enum SurfaceIssue : int {
    kBlankEnds = 1,     // whitespace (also U+3000, U+00A0) at the start or the end
    kFullWidth = 2,     // U+FF10..FF19, U+FF21..FF3A, U+FF41..FF5A
    kNonPrintable = 4,  // control, format (zero-width, BOM), unassigned, private use
};
int SurfaceIssues(QStringView value);
// The value as the provider would need it: ends trimmed, full-width digits and letters
// made ASCII, characters that do not print removed. The field checks judge this form, so
// a surface accident is reported once, as itself.
QString Clean(QStringView value);

// Checks the records an import made of sheet: the data rows BatchInsert takes, each cell
// judged by the column its header names. Row numbers are the sheet's own (header = 1).
ImportReport CheckImportedSheet(const utils::Sheet& sheet, QDate today = QDate::currentDate());

}  // namespace model
