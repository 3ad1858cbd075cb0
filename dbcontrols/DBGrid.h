#pragma once

#include "data/DataSource.h"

#include <QPointer>
#include <QTableView>
#include <memory>
#include <vector>

class QAbstractButton;
class QKeyEvent;
class TDBGridModel;
class TDBGridOverlay;

enum TAlignment
{
    taLeftJustify,
    taRightJustify,
    taCenter
};

// How a cell is being drawn.
enum TGridDrawStateFlag
{
    gdSelected = 0x1,
    gdFocused = 0x2,
};
Q_DECLARE_FLAGS(TGridDrawState, TGridDrawStateFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(TGridDrawState)

// The keys and buttons held during a mouse event, and whether it is the second press of a
// double-click.
enum TShiftStateFlag
{
    ssShift = 0x1,
    ssAlt = 0x2,
    ssCtrl = 0x4,
    ssLeft = 0x8,
    ssRight = 0x10,
    ssMiddle = 0x20,
    ssDouble = 0x40,
};
Q_DECLARE_FLAGS(TShiftState, TShiftStateFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(TShiftState)

// One column of a data grid: the field it shows, its title, width in pixels and alignment.
struct TColumn
{
    QString FieldName;
    QString TitleCaption;
    int Width = 64;
    TAlignment Alignment = taLeftJustify;
};

// A grid showing the records of a data source's dataset, one row per record and one column per
// entry of Columns (or, when none are set, one per visible field of the dataset). Cells show
// their values as the fields' AsString does (ValueRules::Text). Rows are read from the dataset
// as they come into view, so a large table opens at once. The current row follows the
// dataset's cursor and a click on a row moves the cursor there.
//
// Like the class library's grid it offers its descendants: Paint, drawn over the finished grid;
// MouseDown, MouseMove and MouseUp in client coordinates (inside the frame), called after the
// grid's own handling of the event; and DrawColumnCell for each data cell, whose default draws
// the cell and raises OnDrawColumnCell. Rows are 18 pixels high, the title row too.
class TDBGrid : public QTableView
{
    Q_OBJECT
    Q_PROPERTY(QString Hint READ Hint WRITE SetHint)
    Q_PROPERTY(bool ShowHint READ ShowHint WRITE SetShowHint)

public:
    explicit TDBGrid(QWidget* parent = nullptr);
    ~TDBGrid() override;

    TDataSource* DataSource() const { return m_dataSource; }
    void SetDataSource(TDataSource* Value);
    // The data source's dataset, or nullptr.
    TDataSet* DataSet() const;

    // The columns the grid shows.
    int FieldCount() const { return int(m_columns.size()); }
    const TColumn& Columns(int Index) const { return m_columns[size_t(Index)]; }
    // Sets the grid's own columns; an empty list goes back to one column per visible field.
    void SetColumns(const std::vector<TColumn>& Value);
    void AddColumn(const TColumn& Column);
    // The field a column shows in the open dataset, or nullptr.
    TField* ColumnField(int Index) const;

    // The grid's hint (its tooltip), shown while ShowHint is set.
    QString Hint() const { return m_hint; }
    void SetHint(const QString& Value);
    bool ShowHint() const { return m_showHint; }
    void SetShowHint(bool Value);

Q_SIGNALS:
    void OnDrawColumnCell(QObject* Sender, const QRect& Rect, int DataCol, const TColumn& Column,
                          TGridDrawState State);

protected:
    virtual void Paint(QPainter& Canvas);
    virtual void MouseDown(Qt::MouseButton Button, TShiftState Shift, int X, int Y);
    virtual void MouseMove(TShiftState Shift, int X, int Y);
    virtual void MouseUp(Qt::MouseButton Button, TShiftState Shift, int X, int Y);
    // Draws one data cell. The canvas's brush is the cell's background (selected or not).
    virtual void DrawColumnCell(QPainter& Canvas, const QRect& Rect, int DataCol,
                                const TColumn& Column, TGridDrawState State);
    // The text of a column's field in the record whose cell is being drawn.
    QString CellText(int DataCol) const;
    // The default drawing of a data cell (background and text).
    void DefaultDrawColumnCell(QPainter& Canvas, const QRect& Rect, int DataCol,
                               TGridDrawState State);

    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    bool focusNextPrevChild(bool next) override;

private:
    friend class TDBGridModel;
    friend class TDBGridDelegate;
    friend class TDBGridOverlay;

    // Moves the focus on (or back) for Ctrl+Tab and Ctrl+Shift+Tab; false for other keys.
    bool CtrlTab(const QKeyEvent* event);
    void PaintCell(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index);
    void DataSourceChanged();
    void FollowCursor();
    void ScheduleFollow();
    void RebuildColumns();
    void WatchChildren();

    QPointer<TDataSource> m_dataSource;
    QList<QMetaObject::Connection> m_links;
    std::unique_ptr<TDBGridModel> m_model;
    TDBGridOverlay* m_overlay = nullptr;
    std::vector<TColumn> m_columns;
    bool m_ownColumns = false;
    QString m_hint;
    bool m_showHint = false;
    bool m_followScheduled = false;
    bool m_moving = false;
    bool m_inMouse = false;
    // While a cell is drawn: its record number and its option.
    int m_paintRecNo = 0;
    const QStyleOptionViewItem* m_paintOption = nullptr;
};
