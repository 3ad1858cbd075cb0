#!/usr/bin/env python3
"""Reads an .xlsx workbook with openpyxl and prints what it holds as JSON: per sheet the
column widths and alignments, and every cell with its value, type, alignment and borders.
A text cell also gets "text": its value with the format's _xHHHH_ escapes turned back into
characters, as a spreadsheet program shows it (openpyxl hands inline texts over as stored)."""
import json
import re
import sys

import openpyxl
from openpyxl.utils import get_column_letter


ESCAPE = re.compile("_x([0-9A-Fa-f]{4})_")


def decoded(value):
    # One pass from the left, so "_x005F_x0041_" gives back "_x0041_", not "A". Lone
    # surrogates come back as the UTF-16 unit they were; JSON carries them as escapes.
    return ESCAPE.sub(lambda match: chr(int(match.group(1), 16)), value)


def borders(border):
    return {edge: getattr(border, edge).style for edge in ("left", "right", "top", "bottom")}


def main(path):
    book = openpyxl.load_workbook(path)
    sheets = []
    for ws in book.worksheets:
        columns = {}
        for key, dim in ws.column_dimensions.items():
            # openpyxl groups equal neighbouring columns under the first one's letter
            for index in range(dim.min or 1, (dim.max or dim.min or 1) + 1):
                columns[get_column_letter(index)] = {
                    "width": dim.width,
                    "align": dim.alignment.horizontal if dim.style_id else None,
                    "borders": borders(dim.border) if dim.style_id else None,
                }
        cells = []
        for row in ws.iter_rows():
            for cell in row:
                if cell.value is None and not cell.has_style:
                    continue
                cells.append({
                    "ref": cell.coordinate,
                    "row": cell.row,
                    "col": cell.column,
                    "value": cell.value,
                    "type": cell.data_type,
                    "align": cell.alignment.horizontal,
                    "borders": borders(cell.border),
                    "text": decoded(cell.value) if isinstance(cell.value, str) else None,
                })
        sheets.append({"title": ws.title, "columns": columns, "cells": cells})
    json.dump({"sheets": sheets}, sys.stdout, ensure_ascii=True)


if __name__ == "__main__":
    main(sys.argv[1])
