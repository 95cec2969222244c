#include "widgets/rowlist.h"

#include "global/api.h"
#include "global/function.h"
#include "global/paginater.h"
#include "global/params.h"
#include "model/fields.h"
#include "utils/log.h"
#include "widgets/select.h"

#include <QAbstractTableModel>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>
#include <QWidget>

namespace widgets {
namespace {

constexpr int kCells = 8;
constexpr int kHeaderHeight = 35;
constexpr int kRowHeight = 45;
constexpr int kMaxPageButtons = 5;

int cellWidth(int i)
{
    const auto& widths = global::ColumnWidths();
    return i < widths.size() ? widths.at(i).second : 180;
}

// The page shown by the list. It holds the only copy of the page records; it is changed
// on the GUI thread only, and always with a model reset, so the view never reads a page
// that is half replaced.
class RecordModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : kCells; }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid())
            return {};
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
            return cellAt(index.row(), index.column());
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        return {};
    }

    QString cellAt(qint64 row, int column) const
    {
        if (row < 0 || row >= m_rows.size())
            return {};
        const QStringList columns = global::TableColumns();
        if (column < 0 || column >= columns.size() || column >= kCells)
            return {};
        return CellText(columns.at(column), m_rows.at(row));
    }

    void setPage(QList<model::Persons> rows)
    {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }

    // The table columns changed: every visible cell is read again.
    void columnsChanged()
    {
        if (!m_rows.isEmpty())
            emit dataChanged(index(0, 0), index(int(m_rows.size()) - 1, kCells - 1));
    }

    qint64 size() const { return m_rows.size(); }

private:
    QList<model::Persons> m_rows;
};

struct Table {
    QPointer<QWidget> container;
    QPointer<QTableView> view;
    QPointer<RecordModel> model;  // owned by the view
    QList<QPointer<QLabel>> header;
    QPointer<QWidget> bar;  // set once the bar is arranged; the first refresh runs before
    QPointer<QWidget> pageNumbers;
    QPointer<QLabel> pageLabel;
    QPointer<Select> pageSize;
};

Table g_table;
global::Page g_page;         // the page bar's figures, read by the navigation buttons
qint64 g_currentPage = 1;    // GUI thread
bool g_refreshing = false;   // GUI thread

QPushButton* makePageButton(QWidget* group)
{
    auto* button = new QPushButton(QStringLiteral("1"), group);
    button->setObjectName(QStringLiteral("pageButton"));
    button->setProperty("page", qint64(0));
    // The target page is a property, so that a refresh can retarget the button.
    QObject::connect(button, &QPushButton::clicked, button, [button] {
        const qint64 target = button->property("page").toLongLong();
        if (target > 0)
            SetCurrentPage(target);
    });
    group->layout()->addWidget(button);
    return button;
}

QList<QPushButton*> pageButtons()
{
    QList<QPushButton*> buttons;
    if (!g_table.pageNumbers)
        return buttons;
    QLayout* layout = g_table.pageNumbers->layout();
    for (int i = 0; i < layout->count(); ++i)
        if (auto* b = qobject_cast<QPushButton*>(layout->itemAt(i)->widget()))
            buttons << b;
    return buttons;
}

QString pageLabelText(qint64 page, qint64 pages, qint64 total)
{
    return QStringLiteral("%1/%2 : %3").arg(page).arg(pages).arg(total);
}

void refreshNow(qint64 p, qint64 s)
{
    model::DataPage page;
    const utils::Result<model::DataPage> result = model::GetDataList(s, p);
    if (result.ok())
        page = result.value;
    global::SetRecordTotal(page.total);

    // A failed read keeps the rows on screen: the view must not see a page it was not told of.
    if (!result.ok()) {
        global::LabelMsgText(result.error);
        global::ErrorDialog(result.error);
        return;
    }

    utils::Log({QStringLiteral("ListTabelRefresh:"), QString::number(p), QString::number(s),
                QString::number(page.total), QString::number(page.records.size())});

    g_page = global::PaginatorFunc(p, s, page.total);
    const qint64 t = g_page.Totalpages;

    QList<QPushButton*> buttons = pageButtons();
    if (t >= 1) {
        while (buttons.size() > t) {
            QPushButton* extra = buttons.takeLast();
            g_table.pageNumbers->layout()->removeWidget(extra);
            // Later: the refresh may run inside this very button's click.
            extra->hide();
            extra->deleteLater();
        }
    }

    if (g_table.bar)
        g_table.bar->setVisible(t > 0);

    for (int k = 0; k < g_page.Pages.size(); ++k) {
        const qint64 v = g_page.Pages.at(k);
        if (g_table.pageNumbers && buttons.size() < kMaxPageButtons && buttons.size() < k + 1)
            buttons << makePageButton(g_table.pageNumbers);
        if (k < buttons.size()) {
            buttons.at(k)->setText(v == p ? QStringLiteral("*%1").arg(v) : QString::number(v));
            buttons.at(k)->setProperty("page", v);
        }
        utils::Log({QStringLiteral("--"), QString::number(v)});
    }

    if (g_table.model)
        g_table.model->setPage(std::move(page.records));

    if (g_table.pageLabel)
        g_table.pageLabel->setText(pageLabelText(p, t, page.total));
}

QScrollArea* buildHeader()
{
    auto* cells = new QWidget;
    cells->setObjectName(QStringLiteral("headerRow"));
    auto* layout = new QHBoxLayout(cells);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const QStringList columns = global::TableColumns();
    g_table.header.clear();
    for (int i = 0; i < kCells; ++i) {
        auto* label = new QLabel(i < columns.size() ? columns.at(i) : QString());
        label->setObjectName(QStringLiteral("headerCell%1").arg(i));
        label->setFixedSize(cellWidth(i), kHeaderHeight);
        layout->addWidget(label);
        g_table.header << label;
    }
    cells->adjustSize();

    // The header scrolls sideways with the list (eight cells are wider than the window).
    auto* area = new QScrollArea;
    area->setObjectName(QStringLiteral("headerArea"));
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidget(cells);
    area->setFixedHeight(kHeaderHeight);
    return area;
}

QTableView* buildList()
{
    auto* view = new QTableView;
    view->setObjectName(QStringLiteral("recordView"));
    g_table.model = new RecordModel(view);
    view->setModel(g_table.model);
    view->setFrameShape(QFrame::NoFrame);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setWordWrap(true);
    view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->horizontalHeader()->hide();
    view->verticalHeader()->hide();
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setMinimumSectionSize(kRowHeight);
    view->verticalHeader()->setDefaultSectionSize(kRowHeight);
    for (int i = 0; i < kCells; ++i)
        view->setColumnWidth(i, cellWidth(i));
    return view;
}

}  // namespace

QWidget* Rowlist()
{
    // Nothing has been read yet: the line carries the figures of the last load.
    utils::Log({QStringLiteral("列表查询结果："), QString::number(g_table.model ? g_table.model->size() : 0),
                QString::number(global::RecordTotal())});

    // The header and the cells follow the selected interface's columns and failure codes.
    const QString api = global::GetCurrentApi();
    global::SetTableColumns(global::GetApiInfoSlice(api, QStringLiteral("colums")));
    global::SetCodeExp(global::GetApiInfoStr(api, QStringLiteral("codeExp")));

    g_table = Table{};
    g_currentPage = 1;

    QScrollArea* headerArea = buildHeader();
    QTableView* view = buildList();
    g_table.view = view;
    QObject::connect(view->horizontalScrollBar(), &QScrollBar::valueChanged, headerArea,
                     [headerArea](int v) { headerArea->horizontalScrollBar()->setValue(v); });

    auto* container = new QWidget;
    container->setObjectName(QStringLiteral("recordTable"));
    g_table.container = container;
    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(headerArea);
    layout->addWidget(view, 1);

    // The page bar's page-size select fills the table for the first time.
    PaginatorCombing();
    return container;
}

void PaginatorCombing()
{
    // Later page changes go through SetCurrentPage, which refreshes the table.
    g_currentPage = 1;

    // Nothing read yet at start-up, so the record total is still that of the last load.
    g_page = global::PaginatorFunc(1, global::PageSize(), global::RecordTotal());

    // Every refresh relabels and retargets these buttons.
    auto* group = new QWidget;
    group->setObjectName(QStringLiteral("pageNumbers"));
    auto* groupLayout = new QHBoxLayout(group);
    groupLayout->setContentsMargins(0, 0, 0, 0);
    g_table.pageNumbers = group;
    for (qint64 i = 0; i < qMin<qint64>(g_page.Totalpages, kMaxPageButtons); ++i)
        makePageButton(group);

    auto* label = new QLabel(pageLabelText(1, g_page.Totalpages, global::RecordTotal()));
    label->setObjectName(QStringLiteral("pageLabel"));
    g_table.pageLabel = label;

    // The navigation buttons read the figures when tapped, not when built.
    auto navButton = [](const QString& text, const QString& name, qint64 (*target)()) {
        auto* button = new QPushButton(text);
        button->setObjectName(name);
        QObject::connect(button, &QPushButton::clicked, button, [target] { SetCurrentPage(target()); });
        return button;
    };
    QPushButton* first = navButton(QStringLiteral("第一页"), QStringLiteral("firstPageButton"), [] { return qint64(1); });
    QPushButton* prev = navButton(QStringLiteral("上一页"), QStringLiteral("prevPageButton"), [] { return g_page.Perpage; });
    QPushButton* next = navButton(QStringLiteral("下一页"), QStringLiteral("nextPageButton"), [] { return g_page.Nextpage; });
    QPushButton* last = navButton(QStringLiteral("尾页"), QStringLiteral("lastPageButton"), [] { return g_page.Totalpages; });

    auto* sizeSelect = new Select({QStringLiteral("10"), QStringLiteral("15"), QStringLiteral("20"),
                                   QStringLiteral("50"), QStringLiteral("100")},
                                  [](const QString& value) {
                                      const qint64 size = value.toLongLong();
                                      global::SetPageSize(size);
                                      ListTabelRefresh(g_currentPage, size);
                                  });
    sizeSelect->setObjectName(QStringLiteral("pageSizeSelect"));
    g_table.pageSize = sizeSelect;

    // Selecting the stored page size runs the handler, which fills the table with page 1.
    sizeSelect->SetSelected(QString::number(global::PageSize()));

    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("pageBar"));
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(0, 0, 0, 0);
    barLayout->addWidget(first);
    barLayout->addWidget(prev);
    barLayout->addWidget(group);
    barLayout->addWidget(next);
    barLayout->addWidget(last);
    barLayout->addWidget(label);
    barLayout->addWidget(sizeSelect);
    barLayout->addStretch(1);
    bar->setVisible(g_page.Totalpages > 0);  // nothing to page through
    g_table.bar = bar;
    if (g_table.container)
        g_table.container->layout()->addWidget(bar);
}

void ListTabelRefresh(qint64 p, qint64 s)
{
    global::RunOnGui([p, s] {
        // A refresh reached from inside another (a handler run by it) waits its turn.
        if (g_refreshing) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), [p, s] { ListTabelRefresh(p, s); }, Qt::QueuedConnection);
            return;
        }
        g_refreshing = true;
        refreshNow(p, s);
        g_refreshing = false;
    });
}

qint64 CurrentPage()
{
    return g_currentPage;
}

void SetCurrentPage(qint64 page)
{
    if (page == g_currentPage)
        return;
    g_currentPage = page;
    ListTabelRefresh(page, global::PageSize());
}

void SetCurrentPageSilently(qint64 page)
{
    g_currentPage = page;
}

QString ResultText(const QString& result)
{
    if (result == QLatin1String("1"))
        return QStringLiteral("一致");
    if (result == QLatin1String("2"))
        return QStringLiteral("不一致");
    return result;
}

QString CompletedText(qint64 completed)
{
    return completed == 1 ? QStringLiteral("已处理") : QStringLiteral("未处理");
}

QString CellText(const QString& column, const model::Persons& person)
{
    if (const model::RecordField* f = model::FieldForHeader(column)) {
        // The name cell also shows the record's id.
        if (f->id == model::FieldId::Realname)
            return QStringLiteral("%1 = %2").arg(person.Id).arg(person.*f->member);
        return person.*f->member;
    }
    if (column == QStringLiteral("结果"))
        return ResultText(person.Result);
    if (column == QStringLiteral("描述"))
        return person.Msg;
    if (column == QStringLiteral("状态"))
        return CompletedText(person.Completed);
    if (column == QStringLiteral("任务Id"))
        return person.Jobid;
    return {};
}

QStringList ListTabelItem(qint64 row)
{
    QStringList cells;
    for (int i = 0; i < kCells; ++i)
        cells << (g_table.model ? g_table.model->cellAt(row, i) : QString());
    return cells;
}

void SetHeaderCell(int index, const QString& text)
{
    if (index < 0 || index >= g_table.header.size() || !g_table.header.at(index))
        return;
    g_table.header.at(index)->setText(text);
}

void RepaintRows()
{
    if (g_table.model)
        g_table.model->columnsChanged();
}

bool TableBuilt()
{
    return !g_table.container.isNull();
}

}  // namespace widgets
