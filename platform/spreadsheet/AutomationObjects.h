#pragma once

#include "platform/spreadsheet/AutomationNode.h"

#include <memory>

// The objects of the spreadsheet's automation model (listed in Spreadsheet.h): application,
// Workbooks, workbook, worksheet, range and border.
namespace Spreadsheet {

// The application object the program starts with; every other object is reached from it.
std::shared_ptr<Node> MakeApplicationNode(std::shared_ptr<AppState> app);

} // namespace Spreadsheet
