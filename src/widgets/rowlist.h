#pragma once
// The paged record table: header row, a virtual list of the current page, and the page
// bar. Every refresh runs on the GUI thread (ListTabelRefresh posts calls from other
// threads there), so refreshes never overlap and the view never sees a half-written page.
#include "global/paginater.h"
#include "model/database.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>

class QLabel;
class QPushButton;
class QTableView;

namespace global {
class Screen;
}

namespace widgets {

class RecordModel;
class Select;

// The table of one main window. It keeps the page figures and the current page itself and
// writes the record total, page size, columns and failure-code pattern to its window's
// screen. GUI thread only.
class RecordTable : public QWidget {
    Q_OBJECT
public:
    // Builds the table for the selected interface and loads page 1 at the screen's page size.
    explicit RecordTable(std::shared_ptr<global::Screen> screen, QWidget* parent = nullptr);

    // Shows page p at size s.
    void refresh(qint64 p, qint64 s);
    // The current page: setting a different value refreshes the table; the same value does
    // nothing.
    qint64 currentPage() const { return m_currentPage; }
    void setCurrentPage(qint64 page);
    // Sets the current page without starting a refresh of its own (the import does this).
    void setCurrentPageSilently(qint64 page) { m_currentPage = page; }

    // Shows the columns and failure codes of interface name; previousColumns is how many
    // header cells the interface shown before had.
    void showInterface(const QString& name, int previousColumns);
    // The eight cell texts of list row r of the page shown ("" where there is none).
    QStringList rowTexts(qint64 row) const;

    // The same, as the slot the run view's refreshRequested reaches.
    void refreshHere(qint64 p, qint64 s);

private:
    QWidget* buildHeader();
    QTableView* buildList();
    QWidget* buildPageBar();
    QList<QPushButton*> pageButtons() const;
    QPushButton* makePageButton();

    std::shared_ptr<global::Screen> m_screen;
    RecordModel* m_model = nullptr;  // owned by the view
    QList<QLabel*> m_header;
    QPointer<QWidget> m_bar;  // set once the bar is arranged; the first refresh runs before
    QWidget* m_pageNumbers = nullptr;
    QLabel* m_pageLabel = nullptr;
    Select* m_pageSize = nullptr;
    global::Page m_page;     // the page bar's figures, read by the navigation buttons
    qint64 m_currentPage = 1;
};

// The text of cell i for a record under the given columns (the table's cell rules).
QString CellText(const QString& column, const model::Persons& person);

}  // namespace widgets
