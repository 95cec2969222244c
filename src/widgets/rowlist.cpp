/*
 * Shows one page of stored records at a time in a grid under a separately built header. A tap in
 * the page bar goes through setCurrentPage to refreshHere, which reads the page, recomputes the
 * paging figures, retargets the buttons and hands the rows to RecordModel. Cell texts are not
 * stored: they are looked up from the screen's column titles whenever the view asks. Construction
 * order matters: titles go to the screen before the header is built, and the list exists before
 * the page bar, whose size select triggers the first refresh.
 */
#include "widgets/rowlist.h"

#include "global/api.h"
#include "global/function.h"
#include "global/screen.h"
#include "global/settings.h"
#include "model/fields.h"
#include "utils/log.h"
#include "widgets/select.h"

#include <QAbstractTableModel>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

namespace widgets {
namespace {

// The grid has this many columns under every interface: missing titles leave empty cells, and
// titles past the eighth are not shown.
constexpr int kCells = 8;
constexpr int kHeaderHeight = 35;
constexpr int kRowHeight = 45;
// Upper limit on number buttons; entries of m_page.Pages past the fifth get none.
constexpr int kMaxPageButtons = 5;

// Header labels and view columns both take their width from here, which keeps them aligned. A
// column without a configured width gets 180.
int cellWidth(int i)
{
    const auto& widths = global::ColumnWidths();
    return i < widths.size() ? widths.at(i).second : 180;
}

// Page 2 of 7 with 65 records reads "2/7 : 65".
QString pageLabelText(qint64 page, qint64 pages, qint64 total)
{
    return QStringLiteral("%1/%2 : %3").arg(page).arg(pages).arg(total);
}

}  // namespace

// The page shown by the list. It holds the only copy of the page records; it is changed
// on the GUI thread only, and always with a model reset, so the view never reads a page
// that is half replaced.
class RecordModel : public QAbstractTableModel {
public:
    RecordModel(std::shared_ptr<global::Screen> screen, QObject* parent)
        : QAbstractTableModel(parent)
        , m_screen(std::move(screen))
    {
    }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        // A valid parent would ask for the children of a cell; a flat table has none, so the
        // answer must be 0.
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : kCells; }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid())
            return {};
        // The tooltip repeats the cell text, so a text too long for its fixed cell can still be
        // read.
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
            return cellAt(index.row(), index.column());
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        return {};
    }

    // Serves both the view and rowTexts, so row and column may be out of range here; the answer is
    // then an empty string.
    QString cellAt(qint64 row, int column) const
    {
        if (row < 0 || row >= m_rows.size())
            return {};
        // Read from the screen on every call, so new titles take effect without touching the
        // records.
        const QStringList columns = m_screen->tableColumns();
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
        // With no rows the lower corner would be row -1, which is not a valid index, so nothing is
        // signalled.
        if (!m_rows.isEmpty())
            emit dataChanged(index(0, 0), index(int(m_rows.size()) - 1, kCells - 1));
    }

private:
    std::shared_ptr<global::Screen> m_screen;
    QList<model::Persons> m_rows;
};

RecordTable::RecordTable(std::shared_ptr<global::Screen> screen, QWidget* parent)
    : QWidget(parent)
    , m_screen(std::move(screen))
{
    setObjectName(QStringLiteral("recordTable"));
    // Nothing has been read yet: the line carries the figures the screen starts from.
    utils::Log({QStringLiteral("列表查询结果："), QString::number(0), QString::number(m_screen->recordTotal())});

    // The header and the cells follow the selected interface's columns and failure codes.
    const global::InterfaceDescriptor& api = global::DescriptorOf(global::GetCurrentApi());
    // Must come before buildHeader, which takes its label texts from the screen.
    m_screen->setTableColumns(api.columns);
    m_screen->setCodeExp(api.codePattern);

    QWidget* headerArea = buildHeader();
    QTableView* view = buildList();
    // The header has no scroll bar of its own to drag; it copies each horizontal position of the
    // list.
    QObject::connect(view->horizontalScrollBar(), &QScrollBar::valueChanged, headerArea, [headerArea](int v) {
        static_cast<QScrollArea*>(headerArea)->horizontalScrollBar()->setValue(v);
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(headerArea);
    layout->addWidget(view, 1);

    // The page bar's page-size select fills the table for the first time.
    layout->addWidget(buildPageBar());
}

QWidget* RecordTable::buildHeader()
{
    auto* cells = new QWidget;
    cells->setObjectName(QStringLiteral("headerRow"));
    auto* layout = new QHBoxLayout(cells);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const QStringList columns = m_screen->tableColumns();
    for (int i = 0; i < kCells; ++i) {
        // A label is made even where no title exists, so that showInterface can fill it later for
        // an interface with more columns.
        auto* label = new QLabel(i < columns.size() ? columns.at(i) : QString());
        label->setObjectName(QStringLiteral("headerCell%1").arg(i));
        label->setFixedSize(cellWidth(i), kHeaderHeight);
        layout->addWidget(label);
        // Kept in column order: showInterface finds the label of column i at index i.
        m_header << label;
    }
    // The scroll area does not resize its content, so the row must take the full width of its
    // labels itself.
    cells->adjustSize();

    // The header scrolls sideways with the list (eight cells are wider than the window).
    auto* area = new QScrollArea;
    area->setObjectName(QStringLiteral("headerArea"));
    area->setFrameShape(QFrame::NoFrame);
    // Hiding the bar does not disable it: the constructor's connection still moves it by value.
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidget(cells);
    area->setFixedHeight(kHeaderHeight);
    return area;
}

QTableView* RecordTable::buildList()
{
    auto* view = new QTableView;
    view->setObjectName(QStringLiteral("recordView"));
    // setModel does not take ownership, so the view is made the parent and deletes the model with
    // itself.
    m_model = new RecordModel(m_screen, view);
    view->setModel(m_model);
    view->setFrameShape(QFrame::NoFrame);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setWordWrap(true);
    view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->horizontalHeader()->hide();
    view->verticalHeader()->hide();
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Rows do not grow with their text: wrapped lines beyond the fixed height are cut off.
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setMinimumSectionSize(kRowHeight);
    view->verticalHeader()->setDefaultSectionSize(kRowHeight);
    for (int i = 0; i < kCells; ++i)
        view->setColumnWidth(i, cellWidth(i));
    return view;
}

// The number buttons and the label must exist before the size select gets its value, because that
// starts a refresh which uses both.
QWidget* RecordTable::buildPageBar()
{
    // Later page changes go through setCurrentPage, which refreshes the table.
    m_currentPage = 1;

    // Nothing read yet, so the figures are those the screen starts from.
    m_page = global::PaginatorFunc(1, m_screen->pageSize(), m_screen->recordTotal());

    // Every refresh relabels and retargets these buttons.
    m_pageNumbers = new QWidget;
    m_pageNumbers->setObjectName(QStringLiteral("pageNumbers"));
    auto* groupLayout = new QHBoxLayout(m_pageNumbers);
    groupLayout->setContentsMargins(0, 0, 0, 0);
    // Three pages give three buttons, twelve give five. refreshHere later adds or removes buttons
    // as the total changes.
    for (qint64 i = 0; i < qMin<qint64>(m_page.Totalpages, kMaxPageButtons); ++i)
        makePageButton();

    m_pageLabel = new QLabel(pageLabelText(1, m_page.Totalpages, m_screen->recordTotal()));
    m_pageLabel->setObjectName(QStringLiteral("pageLabel"));

    // The navigation buttons read the figures when tapped, not when built.
    auto navButton = [this](const QString& text, const QString& name, qint64 global::Page::*field) {
        auto* button = new QPushButton(text);
        button->setObjectName(name);
        // field names the member of m_page to jump to; a null field stands for page 1.
        QObject::connect(button, &QPushButton::clicked, this, [this, field] {
            setCurrentPage(field ? m_page.*field : qint64(1));
        });
        return button;
    };
    QPushButton* first = navButton(QStringLiteral("第一页"), QStringLiteral("firstPageButton"), nullptr);
    QPushButton* prev = navButton(QStringLiteral("上一页"), QStringLiteral("prevPageButton"), &global::Page::Perpage);
    QPushButton* next = navButton(QStringLiteral("下一页"), QStringLiteral("nextPageButton"), &global::Page::Nextpage);
    QPushButton* last = navButton(QStringLiteral("尾页"), QStringLiteral("lastPageButton"), &global::Page::Totalpages);

    m_pageSize = new Select({QStringLiteral("10"), QStringLiteral("15"), QStringLiteral("20"), QStringLiteral("50"),
                             QStringLiteral("100")},
                            [this](const QString& value) {
                                const qint64 size = value.toLongLong();
                                // Stored on the screen as well, because setCurrentPage takes the
                                // size for later page changes from there.
                                m_screen->setPageSize(size);
                                refresh(m_currentPage, size);
                            });
    m_pageSize->setObjectName(QStringLiteral("pageSizeSelect"));

    // Selecting the screen's page size runs the handler, which fills the table with page 1.
    m_pageSize->SetSelected(QString::number(m_screen->pageSize()));

    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("pageBar"));
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(0, 0, 0, 0);
    barLayout->addWidget(first);
    barLayout->addWidget(prev);
    barLayout->addWidget(m_pageNumbers);
    barLayout->addWidget(next);
    barLayout->addWidget(last);
    barLayout->addWidget(m_pageLabel);
    barLayout->addWidget(m_pageSize);
    barLayout->addStretch(1);
    // m_page already holds the figures of the refresh that the size select started. That refresh
    // could not set the visibility itself, since m_bar is assigned only below.
    bar->setVisible(m_page.Totalpages > 0);  // nothing to page through
    m_bar = bar;
    return bar;
}

QPushButton* RecordTable::makePageButton()
{
    auto* button = new QPushButton(QStringLiteral("1"), m_pageNumbers);
    button->setObjectName(QStringLiteral("pageButton"));
    // 0 means no target yet; the click handler ignores it until a refresh sets a real page.
    button->setProperty("page", qint64(0));
    // The target page is a property, so that a refresh can retarget the button.
    QObject::connect(button, &QPushButton::clicked, this, [this, button] {
        const qint64 target = button->property("page").toLongLong();
        if (target > 0)
            setCurrentPage(target);
    });
    m_pageNumbers->layout()->addWidget(button);
    return button;
}

// The layout is the only record of the number buttons. Its order is the order on screen, so index
// k matches entry k of m_page.Pages.
QList<QPushButton*> RecordTable::pageButtons() const
{
    QList<QPushButton*> buttons;
    QLayout* layout = m_pageNumbers->layout();
    for (int i = 0; i < layout->count(); ++i)
        if (auto* b = qobject_cast<QPushButton*>(layout->itemAt(i)->widget()))
            buttons << b;
    return buttons;
}

void RecordTable::refresh(qint64 p, qint64 s)
{
    refreshHere(p, s);
}

void RecordTable::refreshHere(qint64 p, qint64 s)
{
    model::DataPage page;
    // The size goes first and the page second, the reverse of this method's own parameters.
    const utils::Result<model::DataPage> result = model::GetDataList(s, p);
    if (result.ok())
        page = result.value;
    m_screen->setRecordTotal(page.total);

    // A failed read keeps the rows on screen: the view must not see a page it was not told of.
    if (!result.ok()) {
        global::LabelMsgText(result.error);
        global::ErrorDialog(result.error);
        return;
    }

    utils::Log({QStringLiteral("ListTabelRefresh:"), QString::number(p), QString::number(s),
                QString::number(page.total), QString::number(page.records.size())});

    // The navigation buttons take their targets from these figures at the next tap.
    m_page = global::PaginatorFunc(p, s, page.total);
    const qint64 t = m_page.Totalpages;

    QList<QPushButton*> buttons = pageButtons();
    // Without any page the buttons are left as they are, since the whole bar is hidden below.
    // Otherwise the surplus goes from the end: five buttons and two pages remove the last three.
    if (t >= 1) {
        while (buttons.size() > t) {
            QPushButton* extra = buttons.takeLast();
            m_pageNumbers->layout()->removeWidget(extra);
            // Later: the refresh may run inside this very button's click.
            extra->hide();
            extra->deleteLater();
        }
    }

    if (m_bar)
        m_bar->setVisible(t > 0);

    for (int k = 0; k < m_page.Pages.size(); ++k) {
        const qint64 v = m_page.Pages.at(k);
        // Adds at most one button per entry, for a table that started with fewer pages than it has
        // now.
        if (buttons.size() < kMaxPageButtons && buttons.size() < k + 1)
            buttons << makePageButton();
        if (k < buttons.size()) {
            // The star marks the shown page: with p 7 and pages 5 to 9, the third button reads
            // "*7" and the others show plain numbers.
            buttons.at(k)->setText(v == p ? QStringLiteral("*%1").arg(v) : QString::number(v));
            buttons.at(k)->setProperty("page", v);
        }
        utils::Log({QStringLiteral("--"), QString::number(v)});
    }

    // The records are moved out here, so the log line that reads their count has to stay above;
    // page.total remains usable afterwards.
    m_model->setPage(std::move(page.records));
    m_pageLabel->setText(pageLabelText(p, t, page.total));
}

void RecordTable::setCurrentPage(qint64 page)
{
    // A tap on the current page's button therefore costs no read. To reload the same page, call
    // refresh directly.
    if (page == m_currentPage)
        return;
    m_currentPage = page;
    refresh(page, m_screen->pageSize());
}

// Reads nothing from the database: the rows stay, and their cells are looked up again under the
// new titles.
void RecordTable::showInterface(const QString& name, int previousColumns)
{
    const global::InterfaceDescriptor& api = global::DescriptorOf(name);
    const QStringList columns = api.columns;
    m_screen->setTableColumns(columns);
    m_screen->setCodeExp(api.codePattern);
    for (int i = 0; i < columns.size() && i < m_header.size(); ++i)
        m_header.at(i)->setText(columns.at(i));
    // Clears titles left over from a wider interface: going from eight columns to six empties
    // labels 6 and 7.
    for (int i = int(columns.size()); i < previousColumns && i < m_header.size(); ++i)
        m_header.at(i)->clear();
    // Has to follow setTableColumns, because the view then fetches its texts through the screen's
    // titles.
    m_model->columnsChanged();
}

// Uses the same lookup as the view. The list has eight entries even for a row outside the page,
// all empty then.
QStringList RecordTable::rowTexts(qint64 row) const
{
    QStringList cells;
    for (int i = 0; i < kCells; ++i)
        cells << m_model->cellAt(row, i);
    return cells;
}

// The title is the lookup key. An unknown title, or a column without a tableCell function, gives
// an empty text.
QString CellText(const QString& column, const model::Persons& person)
{
    const model::RecordColumn* c = model::ColumnForTitle(column);
    return c && c->tableCell ? c->tableCell(person) : QString();
}

}  // namespace widgets
