// read-workbook FILE: the import's reading of a workbook as one program run - open it (for an
// .xls through the reader process) and take the text of the four imported columns of every
// row - for timing from outside against FreeXL alone; prints the number of cells with text.
#include "addressbook/workbook_reader.h"

#include <QCoreApplication>
#include <QTextStream>

using namespace Qt::StringLiterals;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (app.arguments().size() != 2) {
        QTextStream(stderr) << u"usage: read-workbook FILE"_s << Qt::endl;
        return 2;
    }
    try {
        const auto book = WorkbookReader::Open(app.arguments().at(1));
        qint64 cells = 0;
        for (int row = 1; row <= book->lastRow(); ++row)
            for (int column = 1; column <= 4; ++column)
                cells += book->cellText(row, column).isEmpty() ? 0 : 1;
        QTextStream(stdout) << cells << Qt::endl;
        return 0;
    } catch (const WorkbookError& error) {
        QTextStream(stderr) << error.message() << Qt::endl;
        return 1;
    }
}
