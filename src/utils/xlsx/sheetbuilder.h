#pragma once
// The two big parts of a workbook: the shared strings and the sheet itself, turned into
// rows of shown texts while they stream through the XML scanner. Also notes the numbers
// whose last digits the file cannot hold. One builder per reading call.
#include "utils/sheet.h"
#include "utils/xlsx/workbookparts.h"

#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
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

// The shared strings, filled by one thread while another may already read the sheet that
// uses them: an item never moves once added, and asking for one not read yet waits for it
// (sheets mostly use them in the order they were written). One writer, one reader.
class SharedStrings {
public:
    SharedStrings();
    ~SharedStrings();
    SharedStrings(const SharedStrings&) = delete;
    SharedStrings& operator=(const SharedStrings&) = delete;

    // Writer side. append is false once the most items the part can hold are there.
    bool append(QString s);
    qint64 written() const { return m_written; }
    // No more items come (also after a failure); wakes a waiting reader.
    void finish();

    // Reader side: item i, once read; nullptr when it never will be.
    const QString* at(qint64 i);

private:
    void publish(bool done);

    QString* slot(qint64 i) const;
    std::vector<std::unique_ptr<QString[]>> m_blocks;  // sized once: never reallocated
    qint64 m_written = 0;                             // the writer's own count
    std::atomic<qint64> m_published{0};               // items the reader may use
    std::atomic<bool> m_done{false};
    qint64 m_wanted = 0;  // under m_mutex: the count a sleeping reader waits for
    std::mutex m_mutex;
    std::condition_variable m_more;
};

QString ReadSharedStrings(ZipArchive& zip, const QString& part, SharedStrings* out);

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
    // digitColumns: header texts of the columns that hold digit strings.
    SheetBuilder(SharedStrings& sst, const std::vector<FormatPtr>& formats, bool date1904,
                 const QStringList& digitColumns = {})
        : m_sst(sst), m_xf(formats), m_date1904(date1904), m_digitColumns(digitColumns) {}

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
    void notePrecision(double v, bool exact, const QString& shown);
    QString where() const;

    SharedStrings& m_sst;
    const std::vector<FormatPtr>& m_xf;
    const bool m_date1904;
    const QStringList m_digitColumns;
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
