#include "utils/workbookreader.h"

#include "utils/xlsx/sheetbuilder.h"
#include "utils/xlsx/workbookparts.h"
#include "utils/xlsx/zippackage.h"

#include <exception>
#include <new>
#include <system_error>
#include <thread>

namespace utils {
namespace {

using namespace xlsx;

struct OpenedWorkbook {
    ZipArchive zip;
    WorkbookParts parts;
};

QString openWorkbook(const QString& path, OpenedWorkbook* wb)
{
    QString err = wb->zip.open(path);
    if (err.isEmpty())
        err = ReadWorkbookParts(wb->zip, &wb->parts);
    return err;
}

QString outOfMemoryText()
{
    return QStringLiteral("内存不足，无法读取该工作簿");
}

// Reads the shared strings through an archive of its own, so it can run beside the sheet.
QString readSharedStrings(const QString& path, const QString& part, SharedStrings* out)
{
    QString err;
    try {
        ZipArchive zip;
        err = zip.open(path);
        if (err.isEmpty())
            err = ReadSharedStrings(zip, part, out);
    } catch (const std::bad_alloc&) {
        err = outOfMemoryText();
    } catch (const std::exception& e) {
        err = QStringLiteral("读取工作簿失败：%1").arg(QString::fromLocal8Bit(e.what()));
    }
    out->finish();
    return err;
}

Result<Sheet> readFirstSheet(const QString& path, const std::function<void(double)>& progress,
                            const QStringList& digitColumns)
{
    OpenedWorkbook wb;
    QString err = openWorkbook(path, &wb);
    if (!err.isEmpty())
        return {{}, err};
    if (wb.parts.sheets.isEmpty())
        return {{}, QStringLiteral("工作簿中没有工作表")};
    const SheetRef first = wb.parts.sheets.first();
    if (first.part.isEmpty() || !wb.zip.contains(first.part))
        return {{}, QStringLiteral("工作簿中的工作表 %1 缺少数据部件").arg(first.name)};

    // The shared strings are read on a second thread while this one reads the sheet, which
    // waits for a string only when it gets ahead. A fault in them is reported before any
    // in the styles or the sheet, as if they had been read first.
    SharedStrings sst;
    QString sstError;
    std::thread sstReader;
    // Declared after what the thread uses, so it is joined before they go, on every path.
    struct Joiner {
        std::thread& t;
        ~Joiner()
        {
            if (t.joinable())
                t.join();
        }
    } joiner{sstReader};
    if (!wb.parts.sharedStrings.isEmpty() && wb.zip.contains(wb.parts.sharedStrings)) {
        const QString part = wb.parts.sharedStrings;
        try {
            sstReader = std::thread([&sst, &sstError, path, part] { sstError = readSharedStrings(path, part, &sst); });
        } catch (const std::system_error&) {
            sstError = readSharedStrings(path, part, &sst);  // no thread to be had: in turn
        }
    } else {
        sst.finish();
    }
    const auto firstError = [&](const QString& own) {
        if (sstReader.joinable())
            sstReader.join();
        return sstError.isEmpty() ? own : sstError;
    };

    std::vector<FormatPtr> formats;
    if (!wb.parts.styles.isEmpty() && wb.zip.contains(wb.parts.styles)) {
        err = ReadCellFormats(wb.zip, wb.parts.styles, &formats);
        if (!err.isEmpty())
            return {{}, firstError(err)};
    }

    SheetBuilder builder(sst, formats, wb.parts.date1904, digitColumns);
    err = ScanPart(wb.zip, first.part, kSheetCap, builder, progress);
    if (err.isEmpty())
        err = builder.error;
    err = firstError(err);
    if (!err.isEmpty())
        return {{}, err};

    Sheet sheet;
    sheet.name = first.name;
    sheet.rows = std::move(builder.rows);
    sheet.precision = builder.precision;
    // Trailing rows without any text carry nothing (often just formatting); drop them.
    while (!sheet.rows.isEmpty() && sheet.rows.last().isEmpty())
        sheet.rows.removeLast();
    if (!sheet.rows.isEmpty())
        sheet.columnCount = builder.dimensionColumns > 0 ? builder.dimensionColumns : builder.maxCellColumn;
    if (progress)
        progress(1.0);
    return {sheet, {}};
}

}  // namespace

Result<WorkbookInfo> ReadWorkbookInfo(const QString& path)
{
    try {
        OpenedWorkbook wb;
        const QString err = openWorkbook(path, &wb);
        if (!err.isEmpty())
            return {{}, err};
        WorkbookInfo info;
        for (const SheetRef& s : std::as_const(wb.parts.sheets))
            info.sheetNames << s.name;
        return {info, {}};
    } catch (const std::bad_alloc&) {
        return {{}, outOfMemoryText()};
    }
}

Result<Sheet> ReadFirstSheet(const QString& path, const std::function<void(double)>& progress,
                             const QStringList& digitColumns)
{
    // Qt containers report exhaustion by throwing; it must not leave this module.
    try {
        return readFirstSheet(path, progress, digitColumns);
    } catch (const std::bad_alloc&) {
        return {{}, outOfMemoryText()};
    } catch (const std::exception& e) {
        return {{}, QStringLiteral("读取工作簿失败：%1").arg(QString::fromLocal8Bit(e.what()))};
    }
}

}  // namespace utils
