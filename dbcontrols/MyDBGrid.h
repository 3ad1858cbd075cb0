#pragma once

#include "dbcontrols/DBGrid.h"

#include <QVariant>
#include <functional>

class TMyDBGrid;

using TCustomizeMyDBGrid = std::function<void(QObject* Sender, TMyDBGrid* Grid)>;
// Excel holds the spreadsheet application (a Spreadsheet::Object); the handler may change Range
// and Value, changes to Col and Row have no effect.
using TCellExportMyDBGrid = std::function<void(QObject* Sender, QVariant Excel, int& Col, int& Row,
                                               QString& Range, QString& Value)>;

// The library's data grid. A small green glyph in its top-left corner exports the grid's
// columns and every record of its dataset to a new spreadsheet workbook on a plain left click
// (CanExport), or raises OnCustomizeGrid on Ctrl + left click (CanCustomize). One-character
// text fields holding ValueChecked are drawn as a tick, those holding ValueUnchecked as an
// empty cell. The grid's height stays 3 + 18·k pixels, and ColResized records a mouse button
// released on the title row.
class TMyDBGrid : public TDBGrid
{
    Q_OBJECT
    Q_PROPERTY(bool CanExport READ CanExport WRITE SetCanExport DESIGNABLE true)
    Q_PROPERTY(bool CanCustomize READ CanCustomize WRITE SetCanCustomize DESIGNABLE true)
    Q_PROPERTY(QString Title READ Title WRITE SetTitle DESIGNABLE true)
    Q_PROPERTY(QString ValueChecked READ ValueChecked WRITE SetValueChecked DESIGNABLE true)
    Q_PROPERTY(QString ValueUnchecked READ ValueUnchecked WRITE SetValueUnchecked DESIGNABLE true)
    Q_PROPERTY(bool ShowChecked READ ShowChecked WRITE SetShowChecked DESIGNABLE true)

public:
    explicit TMyDBGrid(QWidget* parent = nullptr);
    ~TMyDBGrid() override;

    bool CanExport() const { return m_canExport; }
    void SetCanExport(bool Value);
    bool CanCustomize() const { return m_canCustomize; }
    void SetCanCustomize(bool Value);
    // Free text for the application; the grid neither shows nor exports it.
    QString Title() const { return m_title; }
    void SetTitle(const QString& Value) { m_title = Value; }
    QString ValueChecked() const { return m_valueChecked; }
    void SetValueChecked(const QString& Value) { m_valueChecked = Value; }
    QString ValueUnchecked() const { return m_valueUnchecked; }
    void SetValueUnchecked(const QString& Value) { m_valueUnchecked = Value; }
    bool ShowChecked() const { return m_showChecked; }
    void SetShowChecked(bool Value) { m_showChecked = Value; }
    bool ColResized() const { return m_colResized; }
    void SetColResized(bool Value) { m_colResized = Value; }

    // The setter names that uic generates.
    void setCanExport(bool Value) { SetCanExport(Value); }
    void setCanCustomize(bool Value) { SetCanCustomize(Value); }
    void setTitle(const QString& Value) { SetTitle(Value); }
    void setValueChecked(const QString& Value) { SetValueChecked(Value); }
    void setValueUnchecked(const QString& Value) { SetValueUnchecked(Value); }
    void setShowChecked(bool Value) { SetShowChecked(Value); }

    TCustomizeMyDBGrid OnCustomizeGrid;
    // Run by a plain left click on the glyph; the grid's own DataExport unless replaced.
    TCustomizeMyDBGrid OnDataExport;
    // Called for every exported data cell; the grid's own CellExport unless replaced.
    TCellExportMyDBGrid OnCellExport;

    // Exports the grid to a new workbook (both arguments are ignored). Does nothing without a
    // data source or dataset. A failure while the workbook is filled closes the spreadsheet
    // without saving and without a message; a workbook that cannot be created or written
    // throws UserError.
    virtual void DataExport(QObject* Sender, TMyDBGrid* Grid);
    // The default per-cell hook: changes nothing.
    virtual void CellExport(QObject* Sender, QVariant Excel, int& Col, int& Row, QString& Range,
                            QString& Value);

    // Spreadsheet address of columns c1..c2 (zero-based) on a row, or of whole columns for
    // row 0: (1, 1, 0) "B:B", (2, 3, 12) "C12:D12".
    static QString CodRange(int c1, int c2, int Row);
    // Letters of a zero-based column: 0 "A", 26 "AA", 701 "ZZ".
    static QString ColumnName(int Column);

protected:
    void Paint(QPainter& Canvas) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    void MouseDown(Qt::MouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseUp(Qt::MouseButton Button, TShiftState Shift, int X, int Y) override;
    void DrawColumnCell(QPainter& Canvas, const QRect& Rect, int DataCol, const TColumn& Column,
                        TGridDrawState State) override;

private:
    static bool InGlyph(int X, int Y) { return X >= 1 && X <= 5 && Y >= 1 && Y <= 5; }

    bool m_canExport = false;
    bool m_canCustomize = false;
    bool m_glyph = false;
    QString m_title;
    QString m_valueChecked = QStringLiteral("S");
    QString m_valueUnchecked = QStringLiteral("N");
    bool m_showChecked = true;
    bool m_colResized = false;
    // The grid's own hint while the export hint stands in for it.
    bool m_exportHint = false;
    QString m_savedHint;
    bool m_savedShowHint = false;
};
