#include "common/page_controls.h"

#include "common/keyed_listing_model.h"

#include <QCheckBox>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableView>

using namespace Qt::StringLiterals;

namespace {

class SpaceTicksRow : public QObject
{
public:
    SpaceTicksRow(QTableView* grid, KeyedListingModel* model) : QObject(grid), m_grid(grid), m_model(model) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_grid && event->type() == QEvent::KeyPress && m_model &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space && m_grid->currentIndex().isValid()) {
            const int row = m_grid->currentIndex().row();
            m_model->setSelected(row, !m_model->isSelected(row));
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QTableView* m_grid;
    QPointer<KeyedListingModel> m_model;
};

} // namespace

QPushButton* PageButton(const QString& name, const QString& caption)
{
    return Named(new QPushButton(caption), name, QString(caption).remove(u'&'));
}

QLineEdit* PageCounter(const QString& name, const QString& accessibleName)
{
    auto* box = Named(new QLineEdit(u"0"_s), name, accessibleName);
    box->setReadOnly(true);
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
        const QSignalBlocker blocker(selectAll);
        selectAll->setChecked(false);
    }
    const int rows = grid->model()->rowCount();
    total->setText(QString::number(rows));
    if (rows > 0)
        grid->setCurrentIndex(grid->model()->index(0, column));
}
