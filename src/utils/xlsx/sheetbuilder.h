#pragma once
// The two big parts of a workbook: the shared strings and the sheet itself, turned into
// rows of shown texts while they stream through the XML scanner. Also notes the numbers
// whose last digits the file cannot hold. One builder per reading call.
#include "utils/workbookreader.h"
#include "utils/xlsx/workbookparts.h"

#include <QStringList>

#include <string>
#include <vector>

namespace utils::xlsx {

// A spreadsheet cell holds at most this many characters.
constexpr int kMaxCellChars = 32767;
constexpr int kMaxColumns = 16384;
constexpr int kMaxRows = 1048576;
// Padded cell slots kept for one sheet: a tiny file can otherwise ask for a million rows
// each reaching column XFD.
constexpr qint64 kMaxCellSlots = 16 * 1024 * 1024;

QString ReadSharedStrings(ZipArchive& zip, const QString& part, QStringList* out);

// Collects the visible text of a string item (<si> or <is>): plain <t>, or the <t> of each
// rich-text run; phonetic runs (<rPh>) are not shown and are skipped.
struct StringItem {
    std::string raw;
    int inT = 0;
    int inPhonetic = 0;
    bool tooLong = false;
    void start(std::string_view n);
    void end(std::string_view n);
    void text(std::string_view piece, bool cdata);
    enum Outcome { Ok, BadEntity, TooLong };
    Outcome take(QString* out);
};

class SheetBuilder : public XmlHandler {
public:
    SheetBuilder(const QStringList& sst, const std::vector<FormatPtr>& formats, bool date1904)
        : m_sst(sst), m_xf(formats), m_date1904(date1904) {}

    QString error;
    QList<QStringList> rows;
    int dimensionColumns = 0;
    int maxCellColumn = 0;
    PrecisionNote precision;

    bool start(std::string_view n, const std::vector<XmlAttr>& attrs) override;
    bool end(std::string_view n) override;
    bool text(std::string_view piece, bool cdata) override;

private:
    bool fail(const QString& e);
    bool place(QString text);
    bool storeRow();
    bool decoded(QString* out);
    bool cellText(QString* out);
    bool numberText(std::string_view v, const NumberFormat* f, QString* out);
    void notePrecision(double v, const QString& shown);
    QString where() const;

    const QStringList& m_sst;
    const std::vector<FormatPtr>& m_xf;
    const bool m_date1904;
    bool m_inSheetData = false, m_inRow = false, m_inCell = false, m_inValue = false, m_inInline = false;
    bool m_hasInline = false, m_valueTooLong = false;
    int m_rowNumber = 0;
    int m_lastCol = 0;
    int m_style = 0;
    qint64 m_slots = 0;
    char m_cellType = 'n';
    std::string m_value;
    StringItem m_inline;
    QStringList m_row;
};

}  // namespace utils::xlsx
