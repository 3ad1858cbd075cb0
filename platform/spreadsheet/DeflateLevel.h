#pragma once

// The zlib level the workbook's parts are packed with.
//
// libxlsxwriter always asks its ZIP writer (minizip) for zlib's default level 6, and offers no
// setting for it. On the large sheets an export writes, level 6 spends twice the time of
// level 3 for files under a tenth smaller, so the program stands in front of minizip's entry
// point and passes its own level on while a DeflateLevelScope is alive on the calling thread.
// Anything else in the process that packs through minizip keeps the level it asks for.
//
// The stand-in works when the executable exports it (the library's link options see to that);
// otherwise the library's default stays in force and only the speed differs.
namespace Spreadsheet {

class DeflateLevelScope
{
public:
    explicit DeflateLevelScope(int level);
    ~DeflateLevelScope();
    DeflateLevelScope(const DeflateLevelScope&) = delete;
    DeflateLevelScope& operator=(const DeflateLevelScope&) = delete;

private:
    int m_outer;
};

// The level the last part packed under a DeflateLevelScope (on any thread) got; -1 when the
// stand-in has not been reached since the scope began (the library's own default applied).
int LastDeflateLevel();

} // namespace Spreadsheet
