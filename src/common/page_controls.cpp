/*
 * Builds the list pages' shared controls and their keyboard behaviour: buttons and read-only
 * counters named for code and screen readers, listing grids sized in average characters, and two
 * event filters that give a view Space ticking and a keyboard context menu. Each filter is created
 * with its view as parent, so it is destroyed with that view, and a one-line function installs it.
 * CurrentPlace and RestorePlace work as a pair around a relisting: the first records row, column
 * and scroll offset, and the second puts the cursor back once the model has new rows.
 */
#include "common/page_controls.h"

#include "common/keyed_listing_model.h"
#include "common/value_label.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTableView>

using namespace Qt::StringLiterals;

namespace {

class SpaceTicksRow : public QObject
{
public:
    // The model is held through a QPointer, so if it is destroyed before the grid, the filter sees
    // null and lets Space through instead of calling a deleted model.
    SpaceTicksRow(QTableView* grid, KeyedListingModel* model) : QObject(grid), m_grid(grid), m_model(model) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only Space on the watched grid with a valid current cell is taken. Every other key goes
        // to the base class, so arrows and typing behave as usual.
        if (watched == m_grid && event->type() == QEvent::KeyPress && m_model &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space && m_grid->currentIndex().isValid()) {
            const int row = m_grid->currentIndex().row();
            m_model->setSelected(row, !m_model->isSelected(row));
            // Returning true consumes the press, so the grid does not also handle the same Space
            // itself.
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QTableView* m_grid;
    QPointer<KeyedListingModel> m_model;
};

class KeyboardContextMenu : public QObject
{
public:
    explicit KeyboardContextMenu(QAbstractItemView* view) : QObject(view), m_view(view) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_view)
            return QObject::eventFilter(watched, event);
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // Modifiers are compared with ==, so Shift+F10 matches but Ctrl+Shift+F10 does not.
            if (key->key() == Qt::Key_Menu || (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier)) {
                const QRect item = m_view->visualRect(m_view->currentIndex());
                // With no current item the rectangle is invalid, and the menu falls back to a
                // point near the top-left corner.
                emit m_view->customContextMenuRequested(item.isValid() ? item.center() : QPoint(4, 4));
                return true;
            }
        }
        // The desktop turns the menu key into a menu request at the mouse pointer as well;
        // the key press above places it at the current item instead.
        if (event->type() == QEvent::ContextMenu &&
            static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard)
            return true;
        return QObject::eventFilter(watched, event);
    }

private:
    QAbstractItemView* m_view;
};

} // namespace

void OpenContextMenuFromKeyboard(QAbstractItemView* view)
{
    view->installEventFilter(new KeyboardContextMenu(view));
}

QPushButton* PageButton(const QString& name, const QString& caption)
{
    // The accessible name drops every '&', so the caption "&Delete" is read as "Delete".
    return Named(new QPushButton(caption), name, QString(caption).remove(u'&'));
}

void SetTabOrder(std::initializer_list<QWidget*> widgets)
{
    // Each widget is chained to the one before it: {a, b, c} sets a→b, then b→c. An empty or
    // one-widget list sets nothing.
    QWidget* previous = nullptr;
    for (QWidget* widget : widgets) {
        if (previous)
            QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
}

QLineEdit* PageCounter(const QString& name, const QString& caption, const QString& unit)
{
    auto* box = new QLineEdit(u"0"_s);
    box->setObjectName(name);
    // The accessible name is set from the initial "0" here and then follows every later text
    // change.
    ExposeValue(box, caption, unit);
    box->setReadOnly(true);
    // The width fits seven '0' digits plus 12 pixels of room.
    box->setFixedWidth(box->fontMetrics().horizontalAdvance(u"0000000"_s) + 12);
    box->setAlignment(Qt::AlignRight);
    return box;
}

void SetUpListingGrid(QTableView* grid, const QList<int>& widthsInCharacters)
{
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setWordWrap(false);
    // Row height is the font height plus 6 pixels, and Fixed keeps every row at that height.
    grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 6);
    grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid->verticalHeader()->hide();
    const int charWidth = grid->fontMetrics().averageCharWidth();
    for (int column = 0; column < widthsInCharacters.size(); ++column)
        grid->setColumnWidth(column, widthsInCharacters.at(column) * charWidth + 8);
}

void TickCurrentRowOnSpace(QTableView* grid, KeyedListingModel* model)
{
    grid->installEventFilter(new SpaceTicksRow(grid, model));
}

void ShowNewListing(QTableView* grid, QCheckBox* selectAll, QLineEdit* total, int column)
{
    {
        // The blocker keeps the uncheck from emitting toggled, so "select all" handlers do not act
        // on the new rows. Signals come back when the block ends.
        const QSignalBlocker blocker(selectAll);
        selectAll->setChecked(false);
    }
    const int rows = grid->model()->rowCount();
    total->setText(QString::number(rows));
    // An empty listing leaves the grid without a current cell.
    if (rows > 0)
        grid->setCurrentIndex(grid->model()->index(0, column));
}

GridPlace CurrentPlace(const QTableView* grid)
{
    const QModelIndex current = grid->currentIndex();
    // With no current cell the place is row -1, column 0. The scroll offset is recorded either
    // way.
    return GridPlace{current.isValid() ? current.row() : -1, current.isValid() ? current.column() : 0,
                     grid->verticalScrollBar()->value()};
}

void RestorePlace(QTableView* grid, const GridPlace& place, const std::function<bool(int row)>& isKept)
{
    const int rows = grid->model()->rowCount();
    // Nothing to restore when the cursor stood nowhere or the grid is now empty.
    if (place.row < 0 || rows == 0)
        return;
    // This is the fallback when no row is kept: an old row 7 in a grid of 5 rows becomes row 4.
    // The loop below replaces it with the first kept row.
    int row = qMin(place.row, rows - 1);
    for (int r = 0; r < rows; ++r) {
        if (isKept(r)) {
            row = r;
            break;
        }
    }
    grid->setCurrentIndex(grid->model()->index(row, place.column));
    // The old scroll offset goes back first, and scrollTo then moves the view only as far as
    // needed to show the current row.
    grid->verticalScrollBar()->setValue(place.scroll);
    grid->scrollTo(grid->currentIndex());
}
