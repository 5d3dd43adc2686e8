// freexl-read FILE: every cell of the first sheet read with FreeXL alone (the reference for
// the .xls import); prints the number of cells that hold a value.
#include <cstdio>
#include <freexl.h>

int main(int argc, char** argv)
{
    const void* handle = NULL;
    unsigned int rows = 0, r;
    unsigned short columns = 0, c;
    unsigned long cells = 0;
    FreeXL_CellValue value;
    if (argc != 2 || freexl_open(argv[1], &handle) != FREEXL_OK)
        return 1;
    if (freexl_select_active_worksheet(handle, 0) != FREEXL_OK ||
        freexl_worksheet_dimensions(handle, &rows, &columns) != FREEXL_OK)
        return 1;
    for (r = 0; r < rows; r++)
        for (c = 0; c < columns; c++)
            if (freexl_get_cell_value(handle, r, c, &value) == FREEXL_OK && value.type != FREEXL_CELL_NULL)
                cells++;
    freexl_close(handle);
    printf("%lu\n", cells);
    return 0;
}
