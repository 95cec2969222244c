// A second process that writes one large export with the program's own export code, for
// the test that kills it with SIGKILL in the middle.
// Usage: exchange_exportchild <path> <records>
#include "global/api.h"
#include "widgets/exportdata.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: exchange_exportchild <path> <records>\n");
        return 2;
    }
    global::InitCatalogue();
    const QStringList header = widgets::ExportHeader(global::kDefaultApi);
    QList<model::Persons> records;
    const int n = args.at(2).toInt();
    records.reserve(n);
    for (int i = 1; i <= n; ++i) {
        model::Persons p;
        p.Id = i;
        p.Realname = QStringLiteral("姓名%1").arg(i);
        p.Idcard = QStringLiteral("110105194912%1").arg(i, 6, 10, QLatin1Char('0'));
        p.Result = i % 2 ? QStringLiteral("1") : QStringLiteral("2");
        p.Msg = QStringLiteral("描述%1").arg(i);
        p.Completed = 1;
        p.Jobid = QStringLiteral("job-%1").arg(i);
        records << p;
    }
    const QString error = widgets::ExportToFile(args.at(1), header, std::move(records), {});
    std::printf("%s\n", error.isEmpty() ? "DONE" : qPrintable(error));
    std::fflush(stdout);
    return error.isEmpty() ? 0 : 1;
}
