// Times ListTabelRefresh on the first and the last page of a store of 1,000,000 records.
// Run with QT_QPA_PLATFORM=offscreen. Works in a temporary folder; the settings stay there.
// The figures go to stderr, apart from the program's diagnostic lines on stdout.
#include "global/api.h"
#include "global/params.h"
#include "global/preferences.h"
#include "model/database.h"
#include "utils/workbookreader.h"
#include "widgets/facade.h"
#include "widgets/mainwindow.h"
#include "widgets/rowlist.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdio>

namespace {

// Should stay a multiple of kChunk, since fill() writes whole chunks: 1,000,000 / 50,000 gives 20
// inserts. With a remainder the last chunk would overshoot and the RecordTotal check in main would
// end the run.
constexpr qint64 kRecords = 1'000'000;
constexpr qint64 kChunk = 50'000;
constexpr int kRounds = 5;


bool fill()
{
    for (qint64 start = 0; start < kRecords; start += kChunk) {
        utils::Sheet sheet;
        sheet.rows.reserve(kChunk + 1);
        sheet.rows << QStringList{QStringLiteral("姓名"), QStringLiteral("身份证号")};
        // The padded index makes each number 18 characters long and unique: i = 42 gives 名43 with
        // 110101199000000042.
        for (qint64 i = start; i < start + kChunk; ++i)
            sheet.rows << QStringList{QStringLiteral("名%1").arg(i + 1),
                                      QStringLiteral("1101011990%1").arg(i, 8, 10, QLatin1Char('0'))};
        sheet.columnCount = 2;
        const utils::Result<qint64> r = model::BatchInsert(sheet);
        if (!r.ok()) {
            std::fprintf(stderr, "insert failed at %lld: %s\n", static_cast<long long>(start), qPrintable(r.error));
            return false;
        }
    }
    return true;
}

// Milliseconds per refresh of page p, including the repaint of the visible rows.
double timeRefresh(QWidget* window, qint64 page, qint64 size)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kRounds; ++i) {
        widgets::ListTabelRefresh(page, size);
        // repaint() paints before it returns, whereas update() would only queue the work and leave
        // it outside the measured time.
        window->repaint();
    }
    return double(timer.nsecsElapsed()) / 1e6 / kRounds;
}

}  // namespace

int main(int argc, char** argv)
{
    // The platform plugin is chosen while QApplication is constructed, so the default has to be
    // set before that. A value already in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    // Declared before the credential store, so it is destroyed after it and the folder outlives
    // that object. Relative paths resolve inside it once setCurrent succeeds.
    QTemporaryDir dir;
    if (!dir.isValid() || !QDir::setCurrent(dir.path())) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    global::InitCatalogue();
    const global::CredentialStoreThread credentialStore;
    global::PreferenceStore::Open(QStringLiteral("com.example.idverify.bench.preferences.v1.0"), dir.filePath(QStringLiteral("prefs")));
    global::PreferenceStore::WaitForLoad(10000);

    model::InitDatabase();
    QElapsedTimer fillTimer;
    fillTimer.start();
    if (!fill())
        return 1;
    std::fprintf(stderr, "inserted %lld records in %.1f s\n", static_cast<long long>(kRecords), fillTimer.elapsed() / 1000.0);

    QWidget* window = widgets::BuildMainWindow();
    window->show();
    QApplication::processEvents();
    // Stops the run before any figure is printed if the table's total differs from what was
    // inserted.
    if (global::RecordTotal() != kRecords) {
        std::fprintf(stderr, "table sees %lld records, expected %lld\n", static_cast<long long>(global::RecordTotal()),
                    static_cast<long long>(kRecords));
        return 1;
    }

    for (qint64 size : {15LL, 100LL}) {
        // Rounds up so that a partly filled page counts: size 15 gives 66,667 pages, the last
        // holding 10 records, and size 100 gives exactly 10,000.
        const qint64 last = (kRecords + size - 1) / size;
        const double first = timeRefresh(window, 1, size);
        const double end = timeRefresh(window, last, size);
        std::fprintf(stderr, "page size %3lld: first page %.2f ms, last page (%lld) %.2f ms per refresh (goal < 50 ms)\n",
                    static_cast<long long>(size), first, static_cast<long long>(last), end);
    }
    // The window is held by a raw pointer and has to go before app, which is destroyed when main
    // returns.
    delete window;
    return 0;
}
