#!/usr/bin/env python3
"""Reads an .xlsx workbook with openpyxl and prints what it holds as JSON: per sheet the
column widths and alignments, and every cell with its value, type, alignment and borders."""
import json
import sys

import openpyxl
from openpyxl.utils import get_column_letter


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
                })
        sheets.append({"title": ws.title, "columns": columns, "cells": cells})
    json.dump({"sheets": sheets}, sys.stdout)


if __name__ == "__main__":
    main(sys.argv[1])
