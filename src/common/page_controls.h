#pragma once

#include "common/error.h"
#include "common/message_box.h"

#include <QList>
#include <QString>

#include <functional>
#include <initializer_list>
#include <optional>
#include <type_traits>

class KeyedListingModel;
class QAbstractItemView;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QTableView;
class QWidget;

// Small builders shared by the list pages, so that their controls look and read alike.

// Sets the control's name (what tests and the code call it) and its name for screen readers.
template <typename W> W* Named(W* widget, const QString& name, const QString& accessibleName)
{
    widget->setObjectName(name);
    widget->setAccessibleName(accessibleName);
    return widget;
}

// Tab moves through `widgets` in this order (the order they are seen in, read by rows and
// columns), whatever order they were made in.
void SetTabOrder(std::initializer_list<QWidget*> widgets);

// A button whose accessible name is its caption without the "&" of its shortcut.
QPushButton* PageButton(const QString& name, const QString& caption);

// A read-only, right-aligned count box for seven digits, "0" at first, that reads as
// "caption count unit" (the list pages' footers: "共 12 条", "选中 3 条记录").
QLineEdit* PageCounter(const QString& name, const QString& caption, const QString& unit);

// A listing grid: whole rows, one current row, no wrapping, fixed row height, no row header,
// and columns as wide as `widthsInCharacters` average characters.
void SetUpListingGrid(QTableView* grid, const QList<int>& widthsInCharacters);

// Space on the grid's current row toggles its tick in the "选择" column, as a click on the
// check box does.
void TickCurrentRowOnSpace(QTableView* grid, KeyedListingModel* model);

// The menu key and Shift+F10 open the view's context menu at its current item, as a right
// click on that item does (the view asks for its menu with customContextMenuRequested).
void OpenContextMenuFromKeyboard(QAbstractItemView* view);

// Replaces a listing model's rows with what `load` reads (keys); when reading fails the grid
// is left empty, the error shown, and false returned.
template <typename Model, typename Load> bool LoadListing(QWidget* page, Model& model, Load&& load)
{
    try {
        model.setListing(load());
        return true;
    } catch (const QuilloError& error) {
        model.setListing({});
        MessageBoxes::ShowError(page, error.message());
        return false;
    }
}

// Where a grid's cursor stands (row -1: nowhere) and how far it is scrolled.
struct GridPlace
{
    int row = -1;
    int column = 0;
    int scroll = 0;
};
GridPlace CurrentPlace(const QTableView* grid);
// Puts the cursor back on the first row for which isKept(row) holds, in the same column; when
// none does (that row went away), on the row now at its place. Scrolls back as far as the rows allow.
void RestorePlace(QTableView* grid, const GridPlace& place, const std::function<bool(int row)>& isKept);

// Lists the grid's rows again through `relist`, keeping the cursor on the row whose key
// (keyAt(row)) was current.
template <typename KeyAt, typename Relist> void RelistKeepingCurrent(QTableView* grid, KeyAt keyAt, Relist relist)
{
    const GridPlace place = CurrentPlace(grid);
    std::optional<std::decay_t<decltype(keyAt(0))>> key;
    if (place.row >= 0)
        key = keyAt(place.row);
    relist();
    if (key)
        RestorePlace(grid, place, [&](int row) { return keyAt(row) == *key; });
}

// After a listing grid got its rows: "全选" cleared without acting on it, the total counter
// set to the row count, the cursor on the first row in `column`.
void ShowNewListing(QTableView* grid, QCheckBox* selectAll, QLineEdit* total, int column);
