// quillo-xls-reader FILE: writes the first worksheet of a binary workbook to standard output
// as the records of xls_cells.h. Started by the program for every .xls it opens.

#include "addressbook/xls_cells.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: quillo-xls-reader FILE\n", stderr);
        return 2;
    }
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    WriteXlsCells(argv[1], stdout);
    return std::ferror(stdout) ? 1 : 0;
}
