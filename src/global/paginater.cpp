#include "global/paginater.h"

#include "utils/log.h"

#include <QtGlobal>
#include <cmath>

namespace global {
namespace {

QList<qint64> range(qint64 from, qint64 to)
{
    QList<qint64> out;
    for (qint64 v = from; v <= to; ++v)
        out << v;
    return out;
}

}  // namespace

Page PaginatorFunc(qint64 page, qint64 pageSize, qint64 count)
{
    // A size below 1 never comes from the page-size select; treating it as 1 keeps the
    // double division below from turning into an undefined integer conversion.
    const qint64 size = qMax<qint64>(1, pageSize);

    Page p;
    p.Totalpages = static_cast<qint64>(std::ceil(static_cast<double>(count) / static_cast<double>(size)));
    const qint64 t = p.Totalpages;

    qint64 c = page;
    if (c > t)
        c = t;
    if (c <= 0)
        c = 1;
    p.Currpage = c;

    // A window of min(5, t) numbers around c that never runs past either end.
    if (c >= 5) {
        if (t >= c + 2)
            p.Pages = range(c - 2, c + 2);
        else if (t == c + 1)
            p.Pages = range(c - 3, c + 1);
        else
            p.Pages = range(c - 4, c);
    } else if (c < 3 || t <= 5) {
        p.Pages = range(1, qMin<qint64>(5, t));
    } else {
        p.Pages = range(c - 2, c + 2);
    }

    p.Perpage = qMax<qint64>(1, c - 1);
    p.Nextpage = qMin<qint64>(t, c + 1);
    p.Firstpage = 0;
    p.Lastpage = 0;

    utils::Log({QStringLiteral("当前页面"), QString::number(c)});
    return p;
}

}  // namespace global
