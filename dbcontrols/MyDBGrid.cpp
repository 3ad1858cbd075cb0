#include "dbcontrols/MyDBGrid.h"

#include "controls/Feedback.h"
#include "dbcontrols/WorkbookOpener.h"
#include "platform/error/UserError.h"
#include "platform/spreadsheet/SheetAddress.h"
#include "platform/spreadsheet/Spreadsheet.h"

#include <QImage>
#include <QPainter>

namespace {

const QColor GlyphGreen(0, 128, 0);

// The tick: marked pixels per row of a 16 x 16 square, counted from the top left.
struct TickRow
{
    int row;
    std::initializer_list<int> columns;
};
const TickRow TickMask[] = {{3, {11}},   {4, {10}},   {5, {10}},    {6, {9}}, {7, {4, 9}},
                            {8, {5, 8}}, {9, {6, 8}}, {10, {6, 7}}, {11, {7}}};

// An 8-bit 16 x 16 image: index 0 (the background) is transparent, the tick is index 1, dark
// red, or index 255, white, on a selected cell.
QImage TickBitmap(bool selected)
{
    QImage image(16, 16, QImage::Format_Indexed8);
    QList<QRgb> palette(256, qRgba(0, 0, 0, 0));
    palette[1] = qRgb(128, 0, 0);
    palette[255] = qRgb(255, 255, 255);
    image.setColorTable(palette);
    image.fill(0);
    const uint mark = selected ? 255 : 1;
    for (const TickRow& row : TickMask)
        for (int column : row.columns)
            image.setPixel(column, row.row, mark);
    return image;
}

int SheetAlignment(TAlignment alignment)
{
    switch (alignment) {
    case taRightJustify:
        return 1;
    case taCenter:
        return 3;
    default:
        return 2;
    }
}

// Ends an export's walk that failed on record RecNo, and puts the cursor back there: the rows
// the walk let go are read again up to it.
void ReturnTo(TDataSet& dataSet, int RecNo)
{
    if (!dataSet.ForwardWalk())
        return;
    try {
        dataSet.EndForwardWalk();
        if (RecNo > 0 && dataSet.RecNo() != RecNo)
            dataSet.SetRecNo(RecNo);
    } catch (const UserError&) {
        // The database went away meanwhile: the dataset stays as the failure left it.
    }
}

} // namespace

TMyDBGrid::TMyDBGrid(QWidget* parent) : TDBGrid(parent)
{
    // Bound through the virtual functions, so that a descendant's override is what runs.
    OnDataExport = [this](QObject* Sender, TMyDBGrid* Grid) { DataExport(Sender, Grid); };
    OnCellExport = [this](QObject* Sender, QVariant Excel, int& Col, int& Row, QString& Range,
                          QString& Value) { CellExport(Sender, Excel, Col, Row, Range, Value); };
}

TMyDBGrid::~TMyDBGrid() = default;

void TMyDBGrid::SetCanExport(bool Value)
{
    m_canExport = Value;
    m_glyph = m_canExport || m_canCustomize;
}

void TMyDBGrid::SetCanCustomize(bool Value)
{
    m_canCustomize = Value;
    m_glyph = m_canExport || m_canCustomize;
}

QString TMyDBGrid::CodRange(int c1, int c2, int Row)
{
    return SheetAddress::CodRange(c1, c2, Row);
}

QString TMyDBGrid::ColumnName(int Column)
{
    return SheetAddress::ColumnName(Column);
}

void TMyDBGrid::Paint(QPainter& Canvas)
{
    TDBGrid::Paint(Canvas);
    if (m_glyph) {
        Canvas.setBrush(GlyphGreen);
        Canvas.setPen(GlyphGreen);
        const QPoint corners[] = {{1, 1}, {5, 1}, {1, 5}};
        Canvas.drawPolygon(corners, 3);
    }
    // A whole number of 18-pixel rows below the title row.
    if (height() > 3) {
        const int wanted = 3 + 18 * ((height() - 3) / 18);
        if (wanted != height())
            resize(width(), wanted);
    }
}

void TMyDBGrid::MouseMove(TShiftState Shift, int X, int Y)
{
    TDBGrid::MouseMove(Shift, X, Y);
    if (m_canExport && InGlyph(X, Y)) {
        if (!m_exportHint) {
            m_savedHint = Hint();
            m_savedShowHint = ShowHint();
            m_exportHint = true;
        }
        setCursor(Qt::PointingHandCursor);
        // The library's own words, in Italian like every form built on it; not to be
        // translated here.
        SetHint(QStringLiteral("Crea documento Excel"));
        SetShowHint(true);
    } else {
        unsetCursor();
        if (m_exportHint) {
            m_exportHint = false;
            SetHint(m_savedHint);
            SetShowHint(m_savedShowHint);
        }
    }
}

void TMyDBGrid::MouseDown(Qt::MouseButton Button, TShiftState Shift, int X, int Y)
{
    TDBGrid::MouseDown(Button, Shift, X, Y);
    if (!InGlyph(X, Y) || !m_glyph || !Shift.testFlag(ssLeft))
        return;
    if (Shift.testFlag(ssCtrl) && m_canCustomize && OnCustomizeGrid) {
        OnCustomizeGrid(this, this);
        return;
    }
    const TDataSet* dataSet = DataSet();
    if (m_canExport && Shift == TShiftState(ssLeft) && DataSource() && dataSet &&
        dataSet->Active() && OnDataExport)
        OnDataExport(this, this);
}

void TMyDBGrid::MouseUp(Qt::MouseButton Button, TShiftState Shift, int X, int Y)
{
    TDBGrid::MouseUp(Button, Shift, X, Y);
    if (Y <= 16)
        m_colResized = true;
}

void TMyDBGrid::DrawColumnCell(QPainter& Canvas, const QRect& Rect, int DataCol,
                               const TColumn& Column, TGridDrawState State)
{
    const TField* field = ColumnField(DataCol);
    const TDataSet* dataSet = DataSet();
    QString text;
    const bool tick = m_showChecked && field && field->DataType() == ftString &&
                      field->Size() == 1 && dataSet && dataSet->State() != dsEdit &&
                      dataSet->State() != dsInsert &&
                      ((text = CellText(DataCol)) == m_valueChecked || text == m_valueUnchecked);
    if (!tick) {
        TDBGrid::DrawColumnCell(Canvas, Rect, DataCol, Column, State);
        return;
    }
    // The cell's own background, selected or not, without the letter.
    Canvas.fillRect(Rect, Canvas.brush());
    if (text == m_valueChecked)
        Canvas.drawImage(QPoint(Rect.left() + (Rect.width() - 16) / 2, Rect.top() + 1),
                         TickBitmap(State.testFlag(gdSelected)));
}

void TMyDBGrid::CellExport(QObject*, QVariant, int&, int&, QString&, QString&) {}

void TMyDBGrid::DataExport(QObject*, TMyDBGrid*)
{
    TDataSet* dataSet = DataSet();
    if (!DataSource() || !dataSet)
        return;
    // Not being able to start the spreadsheet (here: to create a workbook at all) is not
    // handled here: it reaches the caller.
    const Spreadsheet::Object excel = Spreadsheet::CreateApplication(&WorkbookOpener::Open);
    const QString range = QStringLiteral("Range");
    const QString value = QStringLiteral("Value");
    // Texts and the argument list live across cells: each cell rewrites them in place
    // instead of building new ones (a handler that keeps a copy keeps its own).
    QString cellRange;
    QString cellValue;
    // The column of the cell being handed to the spreadsheet, -1 outside that moment: a cell
    // it refuses (a text beyond a cell's limit) is named to the user.
    int refusedColumn = -1;
    try {
        excel.Set(QStringLiteral("Visible"), true);
        excel.Get(QStringLiteral("Workbooks")).Call(QStringLiteral("Add"));
        excel.Get(QStringLiteral("ActiveWorkbook")).Get(QStringLiteral("ActiveSheet"));
        const int charWidth = qMax(1, fontMetrics().horizontalAdvance(QLatin1Char('0')));
        const int fieldCount = FieldCount();
        for (int c = 0; c < fieldCount; ++c) {
            const TColumn& column = Columns(c);
            const Spreadsheet::Object whole = excel.Get(range, {CodRange(c, c, 0)});
            whole.Set(QStringLiteral("ColumnWidth"), column.Width / charWidth);
            whole.Set(QStringLiteral("HorizontalAlignment"), SheetAlignment(column.Alignment));
            const QVariantList header{CodRange(c, c, 1)};
            excel.Get(range, header).Set(QStringLiteral("HorizontalAlignment"), 3);
            excel.Get(range, header).Set(value, column.TitleCaption);
            for (int b = 1; b <= 4; ++b)
                excel.Get(range, header)
                    .Get(QStringLiteral("Borders"), {b})
                    .Set(QStringLiteral("LineStyle"), 1);
        }
        const QVariant excelVariant = QVariant::fromValue(excel);
        QVariantList rangeArgs(1);
        // Each record is read once, so the dataset need not keep the records it passed.
        dataSet->BeginForwardWalk();
        dataSet->First();
        int row = 1;
        while (!dataSet->Eof()) {
            ++row;
            for (int c = 0; c < fieldCount; ++c) {
                const TColumn& column = Columns(c);
                SheetAddress::WriteCodRange(cellRange, c, c, row);
                if (column.FieldName.isEmpty())
                    cellValue.clear();
                else
                    cellValue = dataSet->FieldByName(column.FieldName)->AsString();
                int col = c + 1;
                int cellRow = row;
                if (OnCellExport)
                    OnCellExport(this, excelVariant, col, cellRow, cellRange, cellValue);
                rangeArgs[0] = cellRange;
                refusedColumn = c;
                excel.Get(range, rangeArgs).Set(value, cellValue);
                refusedColumn = -1;
                // Lets go of the address, so that the next one is written in place.
                rangeArgs[0].clear();
            }
            dataSet->Next();
        }
        dataSet->EndForwardWalk();
        dataSet->First();
    } catch (const UserError& error) {
        // The spreadsheet closes without saving; the dataset stays where the failure left it.
        ReturnTo(*dataSet, dataSet->RecNo());
        try {
            excel.Call(QStringLiteral("Quit"));
        } catch (const UserError&) {
            // Already closed (a handler may have quit it).
        }
        // A handler that stops the export, or a column without its field, ends it quietly.
        // A cell the spreadsheet refused is the data's doing: the user asked for a workbook
        // and gets none, so the cell and the reason are said.
        if (refusedColumn >= 0) {
            QString reason = error.text();
            if (reason.endsWith(u'.'))
                reason.chop(1);
            // The grid addresses one cell as a range of one ("B3:B3"); the user reads "B3".
            QString cell = cellRange;
            if (const QStringList ends = cell.split(u':'); ends.size() == 2 && ends[0] == ends[1])
                cell = ends[0];
            Feedback::ShowMessage(this,
                                  QStringLiteral("Cell %1 (column \"%2\") could not be exported: "
                                                 "%3. No workbook was saved.")
                                      .arg(cell, Columns(refusedColumn).TitleCaption, reason),
                                  QStringLiteral("Errore"), QMessageBox::Critical);
        }
        return;
    }
    // The workbook is handed to the user: saved, and opened because the sheet is "Visible".
    Spreadsheet::Release(excel);
}
