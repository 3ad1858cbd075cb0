#pragma once

#include <QJsonObject>
#include <QString>

namespace TestSupport {

// What an independent reader (openpyxl, through readxlsx.py) finds in a workbook: its first
// sheet as {"title", "columns": {letter: {width, align, borders}}, "cells": [{ref, row, col,
// value, type, align, borders}]}. Returns an empty object with `error` set when it cannot read
// the file (or python3-openpyxl is missing).
QJsonObject ReadWorkbook(const QString& path, QString* error);

} // namespace TestSupport
