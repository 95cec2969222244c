#pragma once
// Personal data in diagnostic lines. Standard output may end up in a session log that
// others can read, so every line written there has its identity, mobile and bank-card
// numbers and its names masked. The records, the table and the export keep the data as it
// is: they are the operator's. Any thread; a record scope belongs to its thread.
//
// The rule, applied to a whole line by MaskPersonal:
// - A number: a run of 11 or more ASCII digits (an identity number may end in "X"), or 3
//   or more groups of digits joined by single blanks or hyphens ("138 1234 5678",
//   "6222-0200-1234-5678") where every group but the last has 3 or 4 digits and all of
//   them hold 11 or more. Mobile numbers have 11 digits, identity numbers 15 or 18,
//   bank cards 12 to 19. A number touched by an ASCII letter or digit, or that is a part of
//   a decimal number, is left alone: job ids such as "SIM0001…", hex texts and fractions are
//   no personal data. Counts, error codes and record ids are shorter and stay as they are.
//   Full-width digits, letters, blanks and hyphens ("１３８", "Ｘ", "　", "－") count as
//   their ASCII counterparts, also mixed with them. The pass is linear in the line's length.
// - A field: the value of a JSON member ("realname":"…") or of a form parameter
//   (realname=…) whose name is one of the personal fields (names, identity, mobile and card
//   numbers under their usual names, in any case, with or without "_"), whatever it holds:
//   escapes and percent codes are decoded first, then a name is masked by MaskName and
//   anything else by MaskNumber.
// - The record at hand: while a RecordScope lives, the lines its thread writes have that
//   record's own values masked wherever they stand (also escaped or percent-encoded), so
//   that a provider's message that spells out a name in free text is masked as well.
// What the rule cannot see: a name in free text of a line written outside such a scope.
#include <QMap>
#include <QString>
#include <QStringList>

namespace utils {

// The line with every personal number and field value masked as above, and the values of
// the calling thread's record scope.
QString MaskPersonal(const QString& text);

// The personal values of the record that the constructing thread is working on, for the
// lines it writes until the scope ends. Scopes nest; each thread has its own. Names of
// fewer than 2 and numbers of fewer than 6 characters are left to the rule above (a short
// value would mask every such piece of the line).
class RecordScope {
public:
    RecordScope(const QStringList& names, const QStringList& numbers);
    // The values of the personal fields among a request's parameters (name -> value).
    static RecordScope FromParameters(const QMap<QString, QString>& params);
    ~RecordScope();
    RecordScope(const RecordScope&) = delete;
    RecordScope& operator=(const RecordScope&) = delete;

private:
    qsizetype m_added = 0;
};

// A name: its first character and one "*" for each further character ("张三丰" gives
// "张**"); a name of one character gives "*".
QString MaskName(const QString& name);

// A number (or another personal value): its first 3 and last 4 characters and, between
// them, "*" for each character other than a blank or hyphen; a value with fewer than 8
// such characters is all "*".
QString MaskNumber(const QString& number);

}  // namespace utils
