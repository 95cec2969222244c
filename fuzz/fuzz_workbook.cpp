// Feeds arbitrary bytes to the workbook reader as an .xlsx file. The reader must answer
// every input with a sheet or an error text: no crash, no hang, no sanitizer report, and
// a sheet it returns keeps the shape its header promises.
#include "utils/workbookreader.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

QString g_path;

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The reader takes a path; a tmpfs file per process keeps each run cheap.
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    g_path = QStringLiteral("%1/idv-fuzz-workbook-%2.xlsx").arg(QString::fromLatin1(dir)).arg(getpid());
    std::atexit([] { std::remove(g_path.toLocal8Bit().constData()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        std::FILE* f = std::fopen(g_path.toLocal8Bit().constData(), "wb");
        if (!f)
            std::abort();
        if (size && std::fwrite(data, 1, size, f) != size)
            std::abort();
        std::fclose(f);
    }

    const utils::Result<utils::WorkbookInfo> info = utils::ReadWorkbookInfo(g_path);
    check(info.ok() || info.value.sheetNames.isEmpty(), "a failed listing carries no sheets");

    double last = -1;
    const utils::Result<utils::Sheet> sheet = utils::ReadFirstSheet(g_path, [&](double p) {
        check(p >= 0 && p <= 1, "progress within [0, 1]");
        check(p >= last, "progress never goes back");
        last = p;
    });
    if (!sheet.ok()) {
        check(sheet.value.rows.isEmpty(), "a failed read carries no rows");
        return 0;
    }
    check(info.ok() && !info.value.sheetNames.isEmpty() && info.value.sheetNames.first() == sheet.value.name,
          "the sheet read is the first one listed");
    check(sheet.value.rows.size() <= 1048576, "row limit");
    check(sheet.value.rows.isEmpty() == (sheet.value.columnCount == 0), "column count set exactly when rows exist");
    if (!sheet.value.rows.isEmpty())
        check(!sheet.value.rows.last().isEmpty(), "trailing empty rows are dropped");
    for (const QStringList& row : sheet.value.rows) {
        check(row.size() <= 16384, "column limit");
        check(row.isEmpty() || !row.last().isEmpty(), "a row ends at its last non-empty cell");
    }
    return 0;
}
