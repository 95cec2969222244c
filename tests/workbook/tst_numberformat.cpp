// Number formats alone: sections and conditions, the text section, scientific, fractions,
// Chinese built-in dates, 15 significant digits, and linear work on long codes. The
// cases drawn from LibreOffice's own rendering are in tst_workbook (numbers fixtures).
#include "support/budget.h"
#include "utils/xlsx/numberformat.h"

#include <QtTest>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <ctime>
#endif

using utils::xlsx::NumberFormat;

// Each test function has a _data partner that fills its table, so a new case is one more row. A
// row's name is what a failure prints, so it states the rule that the row guards.
class TestNumberFormat : public QObject {
    Q_OBJECT

private slots:
    void formatsNumbers_data();
    void formatsNumbers();
    void formatsTexts_data();
    void formatsTexts();
    void builtinChineseDates_data();
    void builtinChineseDates();
    void longCodesAreLinear_data();
    void longCodesAreLinear();
};

void TestNumberFormat::formatsNumbers_data()
{
    // Values streamed into a row must have exactly the column's type: a number needs its decimal
    // point to count as double. Plain string literals are converted to QString from UTF-8.
    QTest::addColumn<QString>("code");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("shown");
    // Past 2^53 a double no longer holds every integer: 15 significant digits, the rest
    // are not in any spreadsheet file.
    QTest::newRow("18-digit ID, General") << "General" << 110101199003077018.0 << "1.10101199003077E+17";
    // The first 15 digits are 110101199003077, and the remaining 018 become zeros. General shows
    // the same 15 digits in scientific form.
    QTest::newRow("18-digit ID, 0") << "0" << 110101199003077018.0 << "110101199003077000";
    QTest::newRow("18-digit ID, @") << "@" << 110101199003077018.0 << "1.10101199003077E+17";
    // The digits after the 15th are 9920, so 622202123456788 rounds up to 622202123456789 before
    // four zeros are added.
    QTest::newRow("19-digit card, 0") << "0" << 6222021234567889920.0 << "6222021234567890000";
    // 2^53+1 has no double of its own and is held as 9007199254740992; 15 digits of that end in
    // 990.
    QTest::newRow("2^53+1, 0") << "0" << 9007199254740993.0 << "9007199254740990";
    QTest::newRow("2^53+1, General: full below 10^16") << "General" << 9007199254740993.0 << "9007199254740990";
    // Below 2^53 every integer is held exactly: all its digits, as LibreOffice shows them.
    QTest::newRow("16-digit integer, 0") << "0" << 1234567890123456.0 << "1234567890123456";
    QTest::newRow("16-digit integer, General") << "General" << 1234567890123456.0 << "1234567890123456";
    // Still below 2^53, which is about 9.007 * 10^15, so all 16 digits are kept rather than cut to
    // 15.
    QTest::newRow("16-digit card, General") << "General" << 6222021234567891.0 << "6222021234567891";
    QTest::newRow("16-digit card, @") << "@" << 6222021234567891.0 << "6222021234567891";
    QTest::newRow("16-digit card, 0_ ") << "0_ " << 6222021234567891.0 << "6222021234567891 ";
    QTest::newRow("16-digit card, #,##0") << "#,##0" << 1234567890123456.0 << "1,234,567,890,123,456";
    QTest::newRow("16-digit card, 0.00") << "0.00" << 1234567890123456.0 << "1234567890123456.00";
    QTest::newRow("10^15, General") << "General" << 1e15 << "1000000000000000";
    // The fraction does not fit beside 16 digits, so General rounds to a whole number: 456.7 at
    // the end becomes 457.
    QTest::newRow("16 digits and a fraction, General") << "General" << 1234567890123456.7 << "1234567890123457";
    // The nearest double to seventeen nines is 10^17 itself, so one digit is left to show.
    QTest::newRow("17 nines, General") << "General" << 99999999999999999.0 << "1E+17";
    // Small magnitudes: scientific where the plain form needs more than 16 places.
    QTest::newRow("small with many digits") << "General" << -4.0000000000262048E-5 << "-4.00000000002621E-05";
    QTest::newRow("small, 13 digits") << "General" << 1.234567890123e-05 << "1.234567890123E-05";
    // Nine digits starting at the 8th place end at the 16th, the last that stays plain; one power
    // of ten lower they end at the 17th and turn scientific.
    QTest::newRow("small, 9 digits, 16 places") << "General" << 1.23456789e-08 << "0.0000000123456789";
    QTest::newRow("small, 9 digits, 17 places") << "General" << 1.23456789e-09 << "1.23456789E-09";
    // This needs 18 places and still stays plain, so the limit of 16 places does not hold from
    // 10^-4 upwards.
    QTest::newRow("small, 15 digits from 10^-4") << "General" << 0.000123456789012345 << "0.000123456789012345";
    // The sum is held as 0.30000000000000004; cut to 15 significant digits it is 0.3, and further
    // places asked for by a code are filled with zeros.
    QTest::newRow("0.1+0.2, General") << "General" << 0.1 + 0.2 << "0.3";
    QTest::newRow("0.1+0.2, 17 places") << "0.00000000000000000" << 0.1 + 0.2 << "0.30000000000000000";
    // Ten places would be enough here, yet the scientific form is expected, so the count of places
    // is not the only test for small values.
    QTest::newRow("General, tiny") << "General" << 1e-10 << "1E-10";
    QTest::newRow("General, negative") << "General" << -12.5 << "-12.5";
    // Sections and conditions.
    QTest::newRow("hidden") << ";;;" << 13800138000.0 << "";
    // Four empty sections print nothing, whatever the value.
    QTest::newRow("zero section empty") << "0;-0;;@" << 0.0 << "";
    // With a second section, a negative value is formatted without its sign and the section's own
    // text supplies it: a hyphen here, brackets in the next row. With a single section the minus
    // is added in front.
    QTest::newRow("negative section writes its sign") << "0;-0;;@" << -5.0 << "-5";
    QTest::newRow("negative in brackets") << "#,##0;(#,##0)" << -1234.0 << "(1,234)";
    QTest::newRow("one section adds the sign") << "#,##0.00" << -1234.5 << "-1,234.50";
    // The sign is decided after rounding: -0.001 becomes 0.00 at two places, and a minus before
    // zero would be wrong.
    QTest::newRow("rounding to zero drops the sign") << "0.00" << -0.001 << "0.00";
    QTest::newRow("condition met") << "[>=100]0.0;[<0]-0;0" << 150.0 << "150.0";
    // A section chosen by a written condition does get the minus added, and it goes before the
    // literal, hence -neg5. A plain second section would have left the sign to its own text.
    QTest::newRow("second condition") << "[>=100]0.0;[<0]\"neg\"0;0" << -5.0 << "-neg5";
    // 50 is neither at least 100 nor below 0, so the section without a condition takes it.
    QTest::newRow("no condition met: third") << "[>=100]0.0;[<0]-0;0" << 50.0 << "50";
    QTest::newRow("colour ignored") << "[Red]0.0" << 2.0 << "2.0";
    // Digits, scaling, literals.
    QTest::newRow("half away from zero on the decimal text") << "0.00" << 2.675 << "2.68";
    QTest::newRow("thousands") << "#,##0.00" << 1234567.891 << "1,234,567.89";
    // The trailing comma divides by 1000: 1234567 becomes 1234.567, which rounds to 1,235. A comma
    // between digit places groups instead.
    QTest::newRow("scaled by a thousand") << "#,##0," << 1234567.0 << "1,235";
    QTest::newRow("percent") << "0.0%" << 0.25678 << "25.7%";
    // Digits fill the places from the right, 8000 then 0013 then 138, and the hyphens stay where
    // the code has them.
    QTest::newRow("literal digits around") << "000-0000-0000" << 13800138000.0 << "138-0013-8000";
    QTest::newRow("quoted and escaped") << "\"¥\"#,##0.00\"元\"\\!" << 1234.5 << "¥1,234.50元!";
    QTest::newRow("currency bracket") << "[$¥-804]#,##0" << 12.0 << "¥12";
    // A positive value takes the first section, where each underscore with its following character
    // becomes one blank. The fill belongs to the second section and plays no part.
    QTest::newRow("underscore and fill") << "_(#,##0_);*-0" << 5.0 << " 5 ";
    // The three placeholders differ in what they do with a digit that is not needed: '#' prints
    // nothing, '?' prints a blank and '0' prints a zero.
    QTest::newRow("optional places") << "0.0#" << 0.5 << "0.5";
    QTest::newRow("no digit before the point") << "#.00" << 0.5 << ".50";
    QTest::newRow("padding with ?") << "???0" << 5.0 << "   5";
    // Nine digits before the point leave six of the fifteen, so the last place shown is rounded to
    // 7.
    QTest::newRow("many places keep 15 digits") << "0.000000" << 123456789.123456789 << "123456789.123457";
    // Scientific.
    QTest::newRow("scientific") << "0.00E+00" << 1e20 << "1.00E+20";
    // 9.999 at two places rounds to 10.00, so the mantissa has to go back to 1.00 and the exponent
    // up from 5 to 6.
    QTest::newRow("scientific rounds up a place") << "0.00E+00" << 9.999e5 << "1.00E+06";
    QTest::newRow("scientific small negative") << "0.00E+00" << -0.00123 << "-1.23E-03";
    // E- writes a sign only for negative exponents, while E+ always writes one.
    QTest::newRow("scientific E-") << "0.0E-0" << 12345.0 << "1.2E4";
    // Three places before the point make the exponent a multiple of three: 12345 is 12.345 * 10^3,
    // shown as 12.3E+3.
    QTest::newRow("engineering") << "##0.0E+0" << 12345.0 << "12.3E+3";
    QTest::newRow("scientific zero") << "0.00E+00" << 0.0 << "0.00E+00";
    // Fractions.
    QTest::newRow("fraction") << "# ?/?" << 1.25 << "1 1/4";
    QTest::newRow("fraction two digits") << "# ?\?/?\?" << 3.14159 << "3 14/99";
    QTest::newRow("fraction without whole part") << "?/?" << 1.5 << "3/2";
    // 0.375 * 8 is 3. The empty whole part prints nothing, but the blank after it stays, which
    // gives the leading space.
    QTest::newRow("fixed denominator") << "# ?/8" << 0.375 << " 3/8";
    // After the 2 come four blanks: the one in the code, then one each for the numerator, the
    // slash and the denominator, so that columns stay aligned.
    QTest::newRow("fraction of a whole number: blanks where the fraction stands") << "# ?/?" << 2.0 << "2    ";
    // Dates.
    QTest::newRow("Chinese date literal") << "yyyy\"年\"m\"月\"d\"日\"" << 45358.0 << "2024年3月7日";
    // Serial 45358 is 7 March 2024, and .75 of a day is 18:00, the 6th hour of the afternoon.
    QTest::newRow("date with 上午/下午") << "上午/下午h\"时\"mm\"分\"" << 45358.75 << "下午6时00分";
    QTest::newRow("date in a condition section") << "[<1]h:mm;yyyy/m/d" << 45358.0 << "2024/3/7";
    // Keywords and names as LibreOffice 7.4 shows them in zh-CN (2019-01-01 is a Tuesday);
    // the rows marked "as Excel" follow that spreadsheet where LibreOffice prints the code.
    QTest::newRow("weekday aaaa, zh-CN") << "[$-804]aaaa;@" << 43466.0 << "星期二";
    QTest::newRow("date then weekday") << "yyyy\"年\"m\"月\"d\"日\" aaaa" << 43466.0 << "2019年1月1日 星期二";
    QTest::newRow("weekday aaa, untagged") << "aaa" << 43466.0 << "二";
    QTest::newRow("weekday aaaa, zh-TW") << "[$-404]aaaa" << 43466.0 << "星期二";
    QTest::newRow("weekday aaaa, en-US") << "[$-409]aaaa" << 43466.0 << "Tuesday";
    QTest::newRow("names, en-US") << "[$-409]dddd mmmm" << 43466.0 << "Tuesday January";
    QTest::newRow("names, untagged reads zh-CN") << "dddd mmmm mmm ddd" << 43466.0 << "星期二 一月 1月 二";
    // The era year counts from 1912 as year 1: 2019 - 1911 = 108.
    QTest::newRow("era, zh-TW") << "[$-404]ge\"年\"m\"月\"d\"日\"" << 43466.0 << "民國108年1月1日";
    QTest::newRow("long era, zh-TW") << "[$-404]ggge" << 43466.0 << "中華民國108";
    QTest::newRow("era, ja-JP") << "[$-411]ggge\"年\"" << 43466.0 << "平成31年";
    QTest::newRow("era letter, ja-JP") << "[$-411]ge.m.d" << 43466.0 << "H31.1.1";
    // Without a locale that has eras, e is the plain year 2019; under the zh-TW tag the same
    // letter gives 108.
    QTest::newRow("era year e, as Excel") << "e\"年\"m\"月\"d\"日\"" << 43466.0 << "2019年1月1日";
    QTest::newRow("era name untagged is empty") << "gyyyy" << 43466.0 << "2019";
    // The Buddhist year is the Gregorian one plus 543: 2019 + 543 = 2562.
    QTest::newRow("Buddhist year, as Excel") << "bbbb/m/d" << 43466.0 << "2562/1/1";
    QTest::newRow("Gregorian B1, as Excel") << "B1yyyy" << 43466.0 << "2019";
    QTest::newRow("Hijri B2 (tabular), as Excel") << "B2yyyy/mm/dd" << 43466.0 << "1440/04/23";
    QTest::newRow("quarter") << "yyyy q" << 43466.0 << "2019 Q1";
    QTest::newRow("era year, zh-TW") << "[$-404]e/m/d" << 43466.0 << "108/1/1";
    QTest::newRow("weekday, ja-JP") << "[$-411]aaa dddd" << 43466.0 << "火 火曜日";
    QTest::newRow("long era name, untagged") << "ggg" << 43466.0 << "公元";
    // This tag replaces the rest of the code by the system's long date, so the English order
    // written after it has no effect. An ideographic space parts date and weekday.
    QTest::newRow("system long date") << "[$-F800]dddd, mmmm dd, yyyy" << 43466.0 << "2019年1月1日\u3000星期二";
    QTest::newRow("system long date, newer tag") << "[$-x-sysdate]dddd, mmmm dd, yyyy" << 43466.0 << "2019年1月1日\u3000星期二";
    // 0.6 of a day is 14.4 hours, thus 14:24. The code's AM/PM is ignored, because the tag selects
    // the system's time form.
    QTest::newRow("system time") << "[$-F400]h:mm:ss AM/PM" << 43466.6 << "14:24:00";
    QTest::newRow("only 上午/下午, as Excel") << "上午/下午" << 0.75 << "下午";
    QTest::newRow("only AM/PM") << "AM/PM" << 0.75 << "PM";
    QTest::newRow("only A/P") << "A/P" << 0.25 << "A";
    QTest::newRow("AM/PM, en-US") << "[$-409]AM/PM" << 0.75 << "PM";
    QTest::newRow("AM/PM, zh-CN tag") << "[$-804]h:mm AM/PM" << 43466.6 << "2:24 下午";
    // Day 0 is 30 December 1899, and half a day is noon.
    QTest::newRow("day 0 with a time") << "yyyy-mm-dd hh:mm" << 0.5 << "1899-12-30 12:00";
    QTest::newRow("day 0, day alone") << "d" << 0.5 << "30";
    // Without a time field the day is the serial's own unless the time rounds to midnight
    // at a millisecond: a second short of it stays on the day, on day 0 as on any other.
    QTest::newRow("day 0 just before midnight, date alone") << "yyyy-mm-dd" << 0.99999999 << "1899-12-30";
    QTest::newRow("day 0 just before midnight, weekday alone") << "aaaa" << 0.99999999 << "星期六";
    // 0.00000001 of a day is 0.864 ms, so at a millisecond the time is 23:59:59.999 and the date
    // stays. In the next row the gap is under 0.01 ms, which rounds to midnight and moves to the
    // 16th.
    QTest::newRow("just before midnight, date alone") << "yyyy-mm-dd" << 45000.99999999 << "2023-03-15";
    QTest::newRow("within a millisecond of midnight, date alone") << "yyyy-mm-dd" << 45000.9999999999 << "2023-03-16";
    // The same value as two rows above, but the hour field makes the time round up to midnight,
    // and the date has to move with it or the two would disagree by a day.
    QTest::newRow("just before midnight, date and hour") << "yyyy-mm-dd hh" << 45000.99999999 << "2023-03-16 00";
    // 0.00000578 of a day is 0.499392 s; the places are those of a second even when they follow
    // the hour.
    QTest::newRow("fractions of a second after hours") << "hh.000" << 0.50000578 << "12.499";
    QTest::newRow("fractions of a second") << "h:mm:ss.000" << 0.50000578 << "12:00:00.499";
    QTest::newRow("currency text in a date, as Excel") << "[$US-409]yyyy-mm-dd" << 43466.0 << "US2019-01-01";
    QTest::newRow("[DBNum1] year and month") << "[DBNum1][$-804]yyyy\"年\"m\"月\"" << 122.0 << "一九〇〇年五月";
    // Years are written digit by digit, while months and days are read as numbers: 2019 gives four
    // numerals, 12 gives ten-two.
    QTest::newRow("[DBNum1] date") << "[DBNum1]yyyy\"年\"m\"月\"d\"日\"" << 43830.0 << "二〇一九年十二月三十一日";
    QTest::newRow("[DBNum2] date") << "[DBNum2][$-804]yyyy\"年\"m\"月\"d\"日\"" << 43830.0 << "贰零壹玖年拾贰月叁拾壹日";
    QTest::newRow("[DBNum1] integer") << "[DBNum1]0" << 123.0 << "一百二十三";
    QTest::newRow("[DBNum2] integer") << "[DBNum2]0" << 123.0 << "壹佰贰拾叁";
    QTest::newRow("[DBNum3] integer") << "[DBNum3]0" << 123.0 << "１２３";
    // A run of zeros inside the number gives a single 〇, and the zero at the end gives none.
    QTest::newRow("[DBNum1] zeros inside") << "[DBNum1][$-804]0" << 10010.0 << "一万〇一十";
    // Digits are grouped by four: 102 before 万 and 0304 after it. Each group marks its own inner
    // gap, and the leading zero of the second group is marked as well.
    QTest::newRow("[DBNum1] zeros in both groups") << "[DBNum1]0" << 1020304.0 << "一百〇二万〇三百〇四";
    QTest::newRow("[DBNum2] zeros in both groups") << "[DBNum2]0" << 1020304.0 << "壹佰零贰万零叁佰零肆";
    QTest::newRow("[DBNum1] negative") << "[DBNum1]0" << -15.0 << "－一十五";
    QTest::newRow("[DBNum1] decimals") << "[DBNum1]0.0" << 12.5 << "一十二．五";
    // 10^8 is the next group of four above 万, so it has a unit of its own.
    QTest::newRow("[DBNum1] General") << "[DBNum1]General" << 1e8 << "一亿";
    QTest::newRow("[DBNum1] ten thousands") << "[DBNum1]0" << 100000.0 << "一十万";
    QTest::newRow("[DBNum1] month and day drop the 一 of 一十") << "[DBNum1]m\"月\"d\"日\"" << 43830.0 << "十二月三十一日";
    QTest::newRow("[DBNum1] hours keep it") << "[DBNum1]h\"时\"mm\"分\"" << 43466.6 << "一十四时二十四分";
    QTest::newRow("[DBNum2], zh-TW: traditional") << "[DBNum2][$-404]0" << 1234.0 << "壹仟貳佰參拾肆";
    // The last four digits are the locale, as in [$-804], and the digits before them select the
    // numerals, so this must match the [DBNum1] tag with the same code.
    QTest::newRow("numerals in the locale tag, as LibreOffice saves [DBNum1]") << "[$-1E000804]yyyy\"年\"m\"月\"" << 122.0 << "一九〇〇年五月";
    QTest::newRow("numerals in the locale tag, [DBNum3]") << "[$-20000804]0" << 123.0 << "１２３";
    // From LibreOffice 7.4.7.2 in zh-CN (tools/oracle/shown_texts.py).
    // LibreOffice's own weekday and week keywords (2019-01-01 is a Tuesday).
    QTest::newRow("NN, untagged") << "NN" << 43466.0 << "二";
    QTest::newRow("NNN, untagged") << "NNN" << 43466.0 << "星期二";
    // NNNN adds the locale's separator after the weekday; zh-CN has none, so the year follows
    // directly, whereas en-US adds a comma and a blank.
    QTest::newRow("NNNN, untagged: no separator in zh-CN") << "NNNNyyyy" << 43466.0 << "星期二2019";
    QTest::newRow("nnnn lower case") << "yyyy-mm-dd nnnn" << 10010.0 << "1927-05-28 星期六";
    QTest::newRow("NNNN, en-US: with its separator") << "[$-409]NNNN" << 43466.0 << "Tuesday, ";
    QTest::newRow("NNN, en-US") << "[$-409]NNN" << 43466.0 << "Tuesday";
    QTest::newRow("NN, en-US") << "[$-409]NN" << 43466.0 << "Tue";
    QTest::newRow("NNNN, ja-JP") << "[$-411]NNNN" << 43466.0 << "火曜日, ";
    QTest::newRow("NN, ja-JP") << "[$-411]NN" << 43466.0 << "火";
    QTest::newRow("NNNN, ko-KR") << "[$-412]NNNN" << 43466.0 << "화요일";
    QTest::newRow("NN, ko-KR") << "[$-412]NN" << 43466.0 << "화";
    QTest::newRow("aaaa, ko-KR: Japanese names") << "[$-412]aaaa" << 43466.0 << "火曜日";
    QTest::newRow("WW, first week") << "WW" << 43466.0 << "1";
    // Weeks run from Monday and belong to the year that holds their Thursday. 31 December 2019 is
    // a Tuesday whose Thursday is 2 January 2020, hence week 1.
    QTest::newRow("WW, last day of 2019 is week 1 of 2020") << "\"w\"WW" << 43830.0 << "w1";
    // 2023 began on a Sunday, which still belongs to the week before, so week 1 starts on 2
    // January and 15 March falls in week 11.
    QTest::newRow("WW, year starting on a Sunday") << "WW" << 45000.25 << "11";
    QTest::newRow("WW, day 0") << "[$-409]WW" << 0.0 << "52";
    // Serial 100 is 9 April 1900, in week 15; the week is written as the digits one and five, not
    // as the number fifteen.
    QTest::newRow("WW in native numerals, digit by digit") << "[DBNum1]WW" << 100.0 << "一五";
    QTest::newRow("NNN in native numerals") << "[DBNum1]NNN" << 43466.0 << "星期二";
    // [DBNum4] and the Japanese and Korean numerals.
    QTest::newRow("[DBNum4], zh-CN: plain digits") << "[DBNum4]0" << 1234.0 << "1234";
    QTest::newRow("[DBNum4] date, zh-CN: plain digits") << "[DBNum4]yyyy\"年\"m\"月\"d\"日\"" << 43466.0 << "2019年1月1日";
    QTest::newRow("[DBNum4], zh-TW: plain digits") << "[DBNum4][$-404]0" << 123.0 << "123";
    // The value is rounded before the numerals are chosen: 12.5 without places becomes 13, half
    // away from zero.
    QTest::newRow("[DBNum4], ja-JP: plain digits") << "[DBNum4][$-411]0" << 12.5 << "13";
    QTest::newRow("[DBNum3] negative decimal") << "[DBNum3]0.0" << -12.5 << "－１２．５";
    // Under General only the digits change, and the minus stays a plain hyphen; a code with digit
    // places, as in the row above, widens the minus too.
    QTest::newRow("[DBNum3] General keeps its hyphen") << "[DBNum3]General" << -12.5 << "-１２．５";
    // Numerals with units already show the size, so the grouping commas are dropped; the
    // positional full-width digits of [DBNum3] keep them.
    QTest::newRow("[DBNum1] without group separators") << "[DBNum1]#,##0" << 1234567.0 << "一百二十三万四千五百六十七";
    QTest::newRow("[DBNum2]: 点 and 负") << "[DBNum2]0.0" << -1234.5 << "负壹仟贰佰叁拾肆点伍";
    QTest::newRow("[DBNum2], zh-TW: 點 and LibreOffice's 偩") << "[DBNum2][$-404]0.0" << -1234.5 << "偩壹仟貳佰參拾肆點伍";
    QTest::newRow("[DBNum2] General keeps its hyphen") << "[DBNum2]General" << -1234.5 << "-壹仟贰佰叁拾肆点伍";
    QTest::newRow("[DBNum3] grouping in full width") << "[DBNum3]#,##0" << -1234.5 << "－１，２３５";
    QTest::newRow("[DBNum1] General keeps its hyphen") << "[DBNum1]General" << -15.0 << "-一十五";
    QTest::newRow("[DBNum1], ja-JP") << "[DBNum1][$-411]0" << 1234.0 << "一千二百三十四";
    QTest::newRow("[DBNum1], ja-JP: no 一 before 十 and 百") << "[DBNum1][$-411]0" << 110.0 << "百十";
    QTest::newRow("[DBNum1], ja-JP: no zeros") << "[DBNum1][$-411]0" << 1020304.0 << "百二万三百四";
    // In groups of four the value is 1, 2345, 0000, 0000: one 兆 and 2345 億, with nothing for the
    // two empty groups.
    QTest::newRow("[DBNum1], ja-JP: 億 and 兆") << "[DBNum1][$-411]0" << 1234500000000.0 << "一兆二千三百四十五億";
    QTest::newRow("[DBNum1], ja-JP: 京") << "[DBNum1][$-411]0" << 1e16 << "一京";
    QTest::newRow("[DBNum1], ja-JP: minus and point") << "[DBNum1][$-411]0.0" << -15.0 << "−十五・〇";
    QTest::newRow("[DBNum2], ja-JP") << "[DBNum2][$-411]0" << 43466.0 << "四萬参阡四百六拾六";
    // The one is written before 萬 but left out before 拾, so both forms appear in this single
    // value.
    QTest::newRow("[DBNum2], ja-JP: 壱 before 萬, not before 拾") << "[DBNum2][$-411]0" << 10010.0 << "壱萬拾";
    QTest::newRow("[DBNum2], ja-JP: decimals") << "[DBNum2][$-411]0.00" << 12.05 << "拾弐・零伍";
    QTest::newRow("[DBNum3], ja-JP") << "[DBNum3][$-411]0.0" << -12.5 << "－１２．５";
    QTest::newRow("[DBNum2] date, ja-JP") << "[DBNum2][$-411]yyyy\"年\"m\"月\"d\"日\"" << 43830.0 << "弐零壱九年拾弐月参拾壱日";
    // 0.05 of a day is 1.2 hours, that is 1:12; the whole part 12 is only the day.
    QTest::newRow("[DBNum1] time, ja-JP") << "[DBNum1][$-411]h\"時\"mm\"分\"" << 12.05 << "一時十二分";
    QTest::newRow("[DBNum2] time, ja-JP") << "[DBNum2][$-411]h\"時\"mm\"分\"" << 12.05 << "壱時拾弐分";
    QTest::newRow("[DBNum1], ko-KR: no zeros") << "[DBNum1][$-412]0" << 1020304.0 << "一百二万三百四";
    QTest::newRow("[DBNum1], ko-KR: 億 and 兆") << "[DBNum1][$-412]0" << 1234500000000.0 << "一兆二千三百四十五億";
    QTest::newRow("[DBNum1], ko-KR: point and zero") << "[DBNum1][$-412]0.0" << 43466.0 << "四万三千四百六十六．零";
    QTest::newRow("[DBNum2], ko-KR: zeros inside") << "[DBNum2][$-412]0" << 1020304.0 << "壹佰零貳萬零參佰零四";
    QTest::newRow("[DBNum2], ko-KR: decimals") << "[DBNum2][$-412]0.00" << 12.05 << "壹拾貳點零伍";
    // A full-width digit stands before each unit, unlike the zh-CN form of [DBNum3], which has
    // digits only.
    QTest::newRow("[DBNum3], ko-KR: Hangul units") << "[DBNum3][$-412]0" << 43466.0 << "４만３천４백６십６";
    QTest::newRow("[DBNum3], ko-KR: no zeros") << "[DBNum3][$-412]0" << 1010.0 << "１천１십";
    QTest::newRow("[DBNum3], ko-KR: 억 and 조") << "[DBNum3][$-412]0" << 1234500000000.0 << "１조２천３백４십５억";
    QTest::newRow("[DBNum3], ko-KR: decimals") << "[DBNum3][$-412]0.00" << 12.05 << "１십２．０５";
    QTest::newRow("[DBNum4], ko-KR: Hangul") << "[DBNum4][$-412]0" << 123.0 << "일백이십삼";
    // The ko-KR Hangul form writes the one before ten and leaves out inner zeros, so 10010 reads
    // as one ten-thousand, one ten.
    QTest::newRow("[DBNum4], ko-KR: zero and no zeros inside") << "[DBNum4][$-412]0" << 10010.0 << "일만일십";
    QTest::newRow("[DBNum4], ko-KR: decimals") << "[DBNum4][$-412]0.00" << -15.0 << "－일십오점영영";
    QTest::newRow("[DBNum4], ko-KR: General") << "[DBNum4][$-412]General" << -15.0 << "-일십오";
    QTest::newRow("[DBNum4], ko-KR: grouping") << "[DBNum4][$-412]#,##0" << 123456789.0 << "일억이천삼백사십오만육천칠백팔십구";
    QTest::newRow("[DBNum1] date, ko-KR") << "[DBNum1][$-412]yyyy\"년\"m\"월\"d\"일\"" << 43830.0 << "二零一九년十二월三十一일";
    QTest::newRow("[DBNum2] date, ko-KR") << "[DBNum2][$-412]yyyy\"년\"m\"월\"d\"일\"" << 43830.0 << "貳零壹九년拾貳월參拾壹일";
    QTest::newRow("[DBNum3] date, ko-KR") << "[DBNum3][$-412]yyyy\"년\"m\"월\"d\"일\"" << 43830.0 << "２０１９년１２월３１일";
    QTest::newRow("[DBNum4] date, ko-KR: plain digits") << "[DBNum4][$-412]yyyy\"년\"m\"월\"d\"일\"" << 43830.0 << "2019년12월31일";
    // The same tag leaves a date in plain digits, as in the row above, but spells the hour and
    // minute.
    QTest::newRow("[DBNum4] time, ko-KR: Hangul") << "[DBNum4][$-412]h\"시\"mm\"분\"" << 0.0 << "영시영분";
    // Hijri month names, as LibreOffice names them for its Hijri calendar (in Arabic).
    QTest::newRow("Hijri B2 mmmm") << "B2mmmm" << 43466.0 << "ربيع الآخر";
    // This date falls in month 4 of the Hijri year, as the numeric B2 row shows; mmm does not
    // shorten the name.
    QTest::newRow("Hijri B2 mmm: the whole name") << "B2mmm" << 43466.0 << "ربيع الآخر";
    QTest::newRow("Hijri B2 mmmmm: the first letter") << "B2mmmmm" << 43466.0 << "ر";
    // Fractions with text around the slash, grouping in the whole part.
    QTest::newRow("fraction with a unit") << "# ?/?\" kg\"" << 2.5 << "2 1/2 kg";
    QTest::newRow("blank before a fixed denominator") << "?/ 12" << 0.4 << "5/ 12";
    QTest::newRow("text between slash and denominator") << "# ?/\" divisor \"?" << 2.5 << "2 1/ divisor 2";
    // The numerator is aligned to the right of its places and the denominator to the left, so 1/2
    // has a blank on both sides.
    QTest::newRow("grouped whole part") << "#,### ?\?/??" << 12345.5 << "12,345  1/2 ";
    QTest::newRow("grouped whole part, one place") << "#,##0 ?/?" << 1234567.25 << "1,234,567 1/4";
    // From LibreOffice 7.4.7.2 in zh-CN: text between the slash and a fixed denominator
    // stays there; text between the numerator and the slash is a code it cannot read, and
    // it shows General for the whole code.
    QTest::newRow("blank before a fixed denominator in quotes") << "# ?/\" \"12" << 1.2345667 << "1 3/ 12";
    // The fixed denominator is still read as 12 behind the text: 0.2345667 * 12 is 2.81, so the
    // numerator is 3.
    QTest::newRow("quoted text before a fixed denominator") << "# ?/\"x\"12" << 1.2345667 << "1 3/x12";
    QTest::newRow("two blanks before a fixed denominator") << "# ?\?/\"  \"16" << 1.2345667 << "1  4/  16";
    // The numerator may outgrow its places: 23 is printed in full although the code has a single
    // '?'.
    QTest::newRow("fixed denominator 100 after a blank") << "# ?/\" \"100" << 1.2345667 << "1 23/ 100";
    QTest::newRow("a letter before a fixed denominator") << "# ?/x12" << 1.2345667 << "1 3/x12";
    QTest::newRow("an escaped letter before a fixed denominator") << "# ?/\\x12" << 1.2345667 << "1 3/x12";
    // A fixed denominator is never reduced: half of 8 gives 4/8, not 1/2.
    QTest::newRow("text and blank before a fixed denominator") << "# ?\?/\"- \"8" << 12.5 << "12  4/- 8";
    // Without a whole part all of the value goes into the numerator: 3 * 12 = 36.
    QTest::newRow("improper fraction over a fixed denominator after text") << "?/\"x\"12" << 3.0 << "36/x12";
    QTest::newRow("blank after the slash, then places") << "# ?/ ?" << 3.5 << "3 1/ 2";
    QTest::newRow("blanks around the slash: General") << "# ?? / ?????????" << 0.1232515 << "0.1232515";
    QTest::newRow("blank before the slash: General") << "# ? / ?" << 3.5 << "3.5";
    QTest::newRow("quoted blanks around the slash: General") << "?\" \"/\" \"4" << 0.75 << "0.75";
    QTest::newRow("text before the slash: General") << "# ?\"a\"/?" << 1.2345667 << "1.2345667";
    QTest::newRow("percent before the slash: General") << "0%/0" << 1.2345667 << "1.2345667";
    QTest::newRow("a slash after places with a point: General") << "0.00/kg" << 12.5 << "12.5";
    QTest::newRow("a slash with no denominator: General") << "0/月" << 12.5 << "12.5";
    // The value would use the negative section, but one unreadable section is enough to send the
    // whole code to General. Checking just the section in use would miss the reverse case.
    QTest::newRow("an unreadable section makes the whole code General") << "0.00;# ? / ?" << -1.2345667 << "-1.2345667";
    // A whole number under a fraction: '?' places and the slash as blanks, text kept, a
    // fixed denominator and '#' places as nothing; a '0' place shows 0/1.
    QTest::newRow("whole number, fixed denominator") << "# ?/8" << 2.0 << "2   ";
    // Three blanks follow the zero: the one in the code, the '?' and the slash. The fixed 8 adds
    // nothing, whereas a '?' denominator would add a fourth.
    QTest::newRow("zero, fixed denominator") << "# ?/8" << 0.0 << "0   ";
    QTest::newRow("zero, two places") << "# ?\?/??" << 0.0 << "0      ";
    QTest::newRow("rounds to zero, blank before the denominator") << "# ?/ 8" << 0.001 << "0    ";
    // With '#' places the blank before the fraction goes too, so nothing trails the 2.
    QTest::newRow("whole number, # places only") << "# #/#" << 2.0 << "2";
    QTest::newRow("whole number, 0 places") << "# 0/0" << 2.0 << "2 0/1";
    QTest::newRow("whole number, unit after the fraction") << "# ?/4\" kg\"" << 2.0 << "2    kg";
    // Text between the slash and the denominator survives although the fraction is blank: four
    // blanks, then the hyphen and its blank.
    QTest::newRow("whole number, text before the denominator") << "# ?\?/\"- \"8" << 2.0 << "2    - ";
    QTest::newRow("whole number, text before the whole part") << "\"¥\"# ?/?" << 2.0 << "¥2    ";
    QTest::newRow("whole number, grouped") << "#,### ?\?/??" << 2.0 << "2      ";
    // Places of a second: more than three as written; a '0' that is no place of a second
    // ("hh .000", after text or a date field) is a code LibreOffice cannot read: General.
    QTest::newRow("four places of a second") << "h:mm:ss.0000" << 0.50000578 << "12:00:00.4994";
    // The offset is exactly 0.499392 s, so six places show all of it, while four places round it
    // to .4994.
    QTest::newRow("six places of a second") << "h:mm:ss.000000" << 0.50000578 << "12:00:00.499392";
    // The digits past the ninth place are zeros, which bounds the work on the fraction whatever
    // length the code asks for.
    QTest::newRow("ten places of a second: past nine, zeros") << "h:mm:ss.0000000000" << 0.50000578 << "12:00:00.4993920000";
    // The point has to follow the time field directly. With a blank between them the code counts
    // as unreadable, and the raw serial is shown.
    QTest::newRow("places after a blank: General") << "hh .000" << 0.50000578 << "0.50000578";
    QTest::newRow("places after quoted text: General") << "hh\"h\".000" << 0.50000578 << "0.50000578";
    QTest::newRow("places after an escaped point: General") << "hh\\.000" << 0.50000578 << "0.50000578";
    QTest::newRow("places after seconds and a blank: General") << "hh:mm:ss .000" << 0.50000578 << "0.50000578";
    QTest::newRow("places after a year: General") << "yyyy .000" << 0.50000578 << "0.50000578";
    // Codes LibreOffice 7.4.7.2 cannot read and shows in General, where the letters of a
    // year keyword would otherwise be printed: a slash before any date or time field, a
    // locale named rather than numbered, a calendar on a section of digit places.
    QTest::newRow("a letter before the first slash of a date: General") << "b/m/d" << 43466.0 << "43466";
    QTest::newRow("a capital before the first slash: General") << "[$-41E]B/m/d" << 45358.75 << "45358.75";
    QTest::newRow("quoted text before the first slash: General") << "\"b\"/m/d" << 43466.0 << "43466";
    QTest::newRow("a slash first in a date: General") << "/m/d" << 43466.0 << "43466";
    QTest::newRow("a slash before a time: General") << "x/hh:mm" << 45358.75 << "45358.75";
    QTest::newRow("a slash before AM/PM: General") << "b/AM/PM h" << 45358.75 << "45358.75";
    QTest::newRow("a slash before the first field in any section: General") << "yyyy;x/m/d" << 43466.0 << "43466";
    // Once a date field has come, letters and slashes are ordinary text, so only a slash ahead of
    // the first field causes the fall back to General.
    QTest::newRow("a letter before a slash after a field stays") << "yyyy b/m" << 43466.0 << "2019 b/1";
    QTest::newRow("a letter after a field stays") << "m/d/b" << 43466.0 << "1/1/b";
    QTest::newRow("a letter before a blank and the month stays") << "b m/d" << 43466.0 << "b 1/1";
    QTest::newRow("a named locale: General") << "[$-th-TH]b" << 43466.0 << "43466";
    QTest::newRow("a named locale on a date: General") << "[$-th-TH]yyyy/m/d" << 43466.0 << "43466";
    QTest::newRow("a named locale on a number: General") << "[$-zh-CN]0.00" << 43466.0 << "43466";
    // A number in front does not help: a name after it still makes the tag unreadable.
    QTest::newRow("a named locale after a number of one: General") << "[$-41E-th]0 b" << 43466.0 << "43466";
    QTest::newRow("a named locale in the negative section: General") << "0;[$-th-TH]0" << -5.0 << "-5";
    QTest::newRow("a named locale, text only: General") << "[$-th-TH]\"x\"" << 43466.0 << "43466";
    QTest::newRow("more than eight digits of locale: General") << "[$-1234567890]0.00" << 43466.0 << "43466";
    QTest::newRow("a named locale beside a currency stays") << "[$¥-zh-CN]0.00" << -5.0 << "-¥5.00";
    QTest::newRow("an empty locale stays") << "[$-]0.00" << 43466.0 << "43466.00";
    // "de" consists of hexadecimal digits, so it passes as a number although it looks like a
    // language name.
    QTest::newRow("the locale de, a number in hex, stays") << "[$-de]0 b" << 43466.0 << "43466 b";
    QTest::newRow("Buddhist calendar tag on a number: General") << "[$-D07041E]0 b" << 45358.75 << "45358.75";
    QTest::newRow("Hijri calendar tag on a number: General") << "[$-1060000]0.0 bb" << 43466.0 << "43466";
    QTest::newRow("calendar 5 on a number: General") << "[$-50000]#,##0" << 43466.0 << "43466";
    QTest::newRow("calendar 8 on a number: General") << "[$-80000]0%" << 43466.0 << "43466";
    QTest::newRow("calendar 0x17 on a number: General") << "[$-170000]0.00" << 43466.0 << "43466";
    QTest::newRow("[~buddhist] on a number: General") << "[~buddhist]# bbbb" << 45358.75 << "45358.75";
    QTest::newRow("[~hijri] on a number: General") << "[~hijri]b0" << 43466.0 << "43466";
    // The calendar sits in the first section and the value uses the second, yet the whole code
    // becomes General, so the check cannot be left to the chosen section.
    QTest::newRow("a calendar in the negative section: General") << "[$-1060000]0;\"neg\"" << -5.0 << "-5";
    QTest::newRow("a calendar on text only stays") << "[$-1060000]\"x\"" << 43466.0 << "x";
    // Not every calendar part is refused on digit places: the Gregorian one and 0xA in the next
    // row are accepted.
    QTest::newRow("Gregorian calendar byte stays") << "[$-101041E]0 b" << 43466.0 << "43466 b";
    QTest::newRow("calendar 0xA stays") << "[$-A0000]0.00" << 43466.0 << "43466.00";
    QTest::newRow("a calendar on a date stays") << "[~buddhist]yyyy/m/d" << 43466.0 << "2019/1/1";
    QTest::newRow("a letter before the first slash under a calendar stays") << "[~hijri]b/m/d" << 45358.75 << "b/3/7";
    // Day 0 in the era of the Republic of China: before its first year.
    QTest::newRow("day 0, long era, zh-TW") << "[$-404]ggge\"年\"" << 0.0 << "中華民國前13年";
    // Years before the era count back from 1912 without a year zero: 1912 - 1899 = 13.
    QTest::newRow("day 0, era, zh-TW") << "[$-404]gge" << 0.0 << "民國前13";
    // Text between the exponent's digits stays between them.
    QTest::newRow("literal between exponent digits") << "0.00E+0\"x\"0" << 12345.0 << "1.23E+0x4";
    // The exponent 4 is padded to two digits, 04, and these are dealt out to the places on either
    // side of the blank.
    QTest::newRow("blank between exponent digits") << "0.0E+0 0" << 12345.0 << "1.2E+0 4";
    // Sections: a last "@" section is the text section, zero takes the first.
    QTest::newRow("zero beside a text section") << "\"foo\";\"bar\";@" << 0.0 << "foo";
    // The second section holds only text, so no minus is added and -5 shows as bar alone.
    QTest::newRow("negative beside a text section") << "\"foo\";\"bar\";@" << -5.0 << "bar";
    QTest::newRow("Chinese General keyword") << "G/通用格式" << 1234.5 << "1234.5";
    // Unlike the slash codes above, an unquoted letter after digit places is kept as text and does
    // not make the code unreadable.
    QTest::newRow("a stray letter beside digit places stays a number") << "0.0 kg" << 12.5 << "12.5 kg";
}

// Compiles the code afresh for each row, so no row can depend on an earlier one.
void TestNumberFormat::formatsNumbers()
{
    QFETCH(QString, code);
    QFETCH(double, value);
    QFETCH(QString, shown);
    QCOMPARE(NumberFormat::Compile(code).formatNumber(value, false), shown);
}

// Every row formats the same text, a string of digits, so that treating text as a number would
// show in the result.
void TestNumberFormat::formatsTexts_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("shown");
    QTest::newRow("hidden") << ";;;" << "";
    // A text goes to the section with "@", whichever number sections stand before it; an empty
    // fourth section, as in the first row, hides it.
    QTest::newRow("text section") << "0;-0;;@" << "13800138000";
    QTest::newRow("text section with literal") << "0;-0;0;\"ID:\"@" << "ID:13800138000";
    QTest::newRow("@ alone") << "@" << "13800138000";
    // Three number sections say nothing about text, so it is shown unchanged.
    QTest::newRow("three sections leave text alone") << "0;-0;0" << "13800138000";
    QTest::newRow("General") << "General" << "13800138000";
    // General in the fourth place acts like "@": the text itself is put there, after any literal
    // before it.
    QTest::newRow("fourth section General") << "0;-0;0;General" << "13800138000";
    QTest::newRow("fourth section General with text") << "0;-0;0;\"x\"General" << "x13800138000";
    // "@" in the last place makes the third section the text section; four sections are not
    // needed.
    QTest::newRow("third section @") << "\"foo\";\"bar\";@" << "13800138000";
}

void TestNumberFormat::formatsTexts()
{
    QFETCH(QString, code);
    QFETCH(QString, shown);
    QCOMPARE(NumberFormat::Compile(code).formatText(QStringLiteral("13800138000")), shown);
}

// These ids carry no code of their own in the table; the test asks BuiltinFormatCode for it and
// compiles the answer, so each row checks the lookup and the formatting together.
void TestNumberFormat::builtinChineseDates_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("shown");
    QTest::newRow("27") << 27 << 45358.0 << "2024年3月";
    QTest::newRow("28") << 28 << 45358.0 << "3月7日";
    QTest::newRow("30") << 30 << 45358.0 << "3-7-24";
    QTest::newRow("31") << 31 << 45358.0 << "2024年3月7日";
    QTest::newRow("32") << 32 << 45358.75 << "18时00分";
    QTest::newRow("33") << 33 << 45358.5 << "12时00分00秒";
    QTest::newRow("34") << 34 << 45358.25 << "上午6时00分";
    QTest::newRow("35") << 35 << 45358.75 << "下午6时00分00秒";
    QTest::newRow("36") << 36 << 45358.0 << "2024年3月";
    QTest::newRow("50") << 50 << 45358.0 << "2024年3月";
    // The same form as id 34, reached through another number; several ids share a code and must
    // not drift apart.
    QTest::newRow("55") << 55 << 45358.75 << "下午6时00分";
    QTest::newRow("58") << 58 << 45358.0 << "3月7日";
    QTest::newRow("14") << 14 << 45358.0 << "2024/3/7";
    // Not a date: this row and the last one keep the ordinary built-in codes covered by the same
    // lookup.
    QTest::newRow("11") << 11 << 1e20 << "1.00E+20";
    QTest::newRow("37 negative") << 37 << -1234.0 << "(1,234)";
}

void TestNumberFormat::builtinChineseDates()
{
    QFETCH(int, id);
    QFETCH(double, value);
    QFETCH(QString, shown);
    QCOMPARE(NumberFormat::Compile(utils::xlsx::BuiltinFormatCode(id)).formatNumber(value, false), shown);
}

void TestNumberFormat::longCodesAreLinear_data()
{
    // The reader refuses codes past 255 characters; the formatter must still be linear so
    // that the limit, not luck, is what bounds the work.
    QTest::addColumn<QString>("code");
    // Each row repeats one element that invites repeated work: scaling commas here, then percent
    // signs, one long literal and decimal places.
    QTest::newRow("0 and 100,000 commas") << QStringLiteral("0") + QString(100000, u',');
    QTest::newRow("1 Mi percent signs") << QString(1024 * 1024, u'%');
    QTest::newRow("4 Mi-character literal") << u'"' + QString(4 * 1024 * 1024, u'x') + u'"';
    // Far more places than the 15 significant digits, so nearly all of the output is zero filling.
    QTest::newRow("100,000 places") << QStringLiteral("0.") + QString(100000, u'0');
}

namespace {

// The calling thread's CPU time in milliseconds: beside other tests on a busy machine the
// wall clock also counts the time spent waiting for a core (under Wine up to four times
// the work itself).
qint64 threadCpuMs()
{
#ifdef Q_OS_WIN
    // Windows reports kernel and user time separately, and their sum is the thread's work. The two
    // creation and exit times are required by the call but not used.
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user))
        return 0;
    // The high half is widened before the shift; shifting it as a 32-bit value by 32 would be
    // undefined.
    auto ticks = [](const FILETIME& t) { return (qint64(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    // 10,000 ticks of 100 ns make one millisecond.
    return (ticks(kernel) + ticks(user)) / 10000;  // 100 ns ticks
#else
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    // Seconds are widened before the multiplication, and a million nanoseconds make a millisecond.
    // The origin of the clock does not matter, since callers use differences only.
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
#endif
}

}  // namespace

void TestNumberFormat::longCodesAreLinear()
{
    QFETCH(QString, code);
    // Taken before compiling, so the cost of parsing the long code counts along with the 100
    // formatted numbers.
    const qint64 start = threadCpuMs();
    const NumberFormat f = NumberFormat::Compile(code);
    qint64 total = 0;
    // The value changes on each pass, and the summed lengths are used afterwards, so the
    // formatting has to be done every time.
    for (int i = 0; i < 100; ++i)
        total += f.formatNumber(1234567.0 + i, false).size();
    const qint64 spent = threadCpuMs() - start;
    qInfo("%lld characters of code, 100 numbers formatted in %lld ms of CPU", (long long)code.size(), (long long)spent);
    // The percent and literal rows have to produce text; codes starting with 0 are exempt from
    // this check and are held to the time limit alone.
    QVERIFY(total > 0 || code.startsWith(u'0'));
#ifdef Q_OS_WIN
    // Under Wine the million percent signs take about 3.3 s (0.2 s on Linux): slower, still
    // linear (a quadratic pass takes hours).
    constexpr int kPlatform = 5;
#else
    constexpr int kPlatform = 1;
#endif
    // The base is 2000 ms for one compile and 100 numbers, stretched by the build's slowdown and
    // by the platform factor: with factor 5 it is 10,000 ms before the slowdown, about three times
    // the Wine figure above.
    QVERIFY2(spent < 2000 * testsupport::kSlowdown * kPlatform, qPrintable(QString::number(spent)));
}

// Formatting needs no window system, so a plain core application is enough and the test runs
// without a display.
QTEST_GUILESS_MAIN(TestNumberFormat)
#include "tst_numberformat.moc"
