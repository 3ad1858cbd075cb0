/*
 * Shows a data source's dataset in a QTableView through three helpers: TDBGridModel exposes the
 * records read so far and fetches more in chunks as the view reaches the end, TDBGridDelegate
 * sends each cell to PaintCell, and TDBGridOverlay draws Paint above everything. Data-source
 * signals rebuild the columns, reset the model or queue FollowCursor, which moves the current row
 * to the dataset's record. In the other direction, currentChanged moves the dataset's cursor to a
 * clicked row, and m_moving keeps the two from feeding each other. Mouse events on the grid and
 * its viewports pass through eventFilter, which delivers them as usual and then calls the
 * MouseDown, MouseMove and MouseUp hooks in client coordinates.
 */
#include "dbcontrols/DBGrid.h"

#include "controls/Feedback.h"
#include "data/ValueRules.h"
#include "dbcontrols/GridTabbing.h"
#include "platform/error/UserError.h"

#include <QAbstractButton>
#include <QAbstractTableModel>
#include <QCoreApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolTip>

namespace {

// Rows read from the dataset each time the view reaches the last row it has.
constexpr int FetchChunk = 256;
// Every row of the grid, the title row included, is this high.
constexpr int RowHeight = 18;

// Columns of these types are right-justified by RebuildColumns; columns of any other type are
// left-justified.
bool IsNumeric(TFieldType type)
{
    return type == ftInteger || type == ftLargeint || type == ftFloat;
}

} // namespace

// The grid's rows: the records the dataset has read so far, one column per grid column.
class TDBGridModel : public QAbstractTableModel
{
public:
    explicit TDBGridModel(TDBGrid* grid) : m_grid(grid) {}

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : m_rows;
    }
    int columnCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : m_grid->FieldCount();
    }

    // Row r of the model is record r + 1 of the dataset. Cells of a closed dataset, or of a column
    // without a field, are blank.
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid())
            return {};
        if (role == Qt::TextAlignmentRole) {
            // The alignment comes from the grid's column, which RebuildColumns, SetColumns or
            // AddColumn sets, and not from the field.
            switch (m_grid->Columns(index.column()).Alignment) {
            case taRightJustify:
                return int(Qt::AlignRight | Qt::AlignVCenter);
            case taCenter:
                return int(Qt::AlignCenter);
            default:
                return int(Qt::AlignLeft | Qt::AlignVCenter);
            }
        }
        if (role != Qt::DisplayRole)
            return {};
        TDataSet* dataSet = m_grid->DataSet();
        const TField* field = m_grid->ColumnField(index.column());
        if (!dataSet || !field)
            return {};
        return ValueRules::Text(dataSet->FieldValueAt(index.row() + 1, field));
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (role != Qt::DisplayRole)
            return {};
        // Sections beyond the column list get no caption.
        if (orientation == Qt::Horizontal)
            return section < m_grid->FieldCount() ? m_grid->Columns(section).TitleCaption
                                                  : QString();
        // The indicator column marks the current record.
        const TDataSet* dataSet = m_grid->DataSet();
        // Record numbers start at 1, so with RecNo 3 the indicator shows on section 2, the third
        // row.
        return dataSet && dataSet->RecNo() == section + 1 ? QStringLiteral("\u25B8") : QString();
    }

    bool canFetchMore(const QModelIndex& parent) const override
    {
        const TDataSet* dataSet = m_grid->DataSet();
        // Only the top level has rows, and only an open dataset with rows still unread is asked
        // for more.
        return !parent.isValid() && dataSet && dataSet->Active() && dataSet->CanFetchMore();
    }

    void fetchMore(const QModelIndex& parent) override
    {
        TDataSet* dataSet = m_grid->DataSet();
        if (parent.isValid() || !dataSet || !dataSet->Active())
            return;
        // A failed read is reported, and SyncRows below still announces whatever rows were read
        // before it.
        try {
            dataSet->FetchMore(FetchChunk);
        } catch (const UserError& error) {
            Feedback::ShowException(m_grid, error.text());
        }
        SyncRows();
    }

    // Announces the rows the dataset has read since the last look.
    void SyncRows()
    {
        const TDataSet* dataSet = m_grid->DataSet();
        const int fetched = dataSet && dataSet->Active() ? dataSet->FetchedCount() : 0;
        // Example: with m_rows 256 and 512 fetched, rows 256 to 511 are announced. Fewer fetched
        // than shown means the dataset was reread or closed, and only a full reset can drop those
        // rows.
        if (fetched > m_rows) {
            beginInsertRows({}, m_rows, fetched - 1);
            m_rows = fetched;
            endInsertRows();
        } else if (fetched < m_rows) {
            Reset();
        }
    }

    void Reset()
    {
        beginResetModel();
        const TDataSet* dataSet = m_grid->DataSet();
        m_rows = dataSet && dataSet->Active() ? dataSet->FetchedCount() : 0;
        endResetModel();
    }

    // With no rows, last is -1 and nothing is emitted.
    void HeaderChanged(int first, int last)
    {
        if (last >= first)
            Q_EMIT headerDataChanged(Qt::Vertical, first, last);
    }

private:
    TDBGrid* m_grid;
    // The rows the view has been told about; SyncRows compares this with FetchedCount so that only
    // the difference is announced.
    int m_rows = 0;
};

class TDBGridDelegate : public QStyledItemDelegate
{
public:
    explicit TDBGridDelegate(TDBGrid* grid) : QStyledItemDelegate(grid), m_grid(grid) {}
    // Every cell goes through the grid so that descendants can override DrawColumnCell.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        m_grid->PaintCell(painter, option, index);
    }
    void DefaultPaint(QPainter* painter, const QStyleOptionViewItem& option,
                      const QModelIndex& index) const
    {
        // Calls the base class directly, so the default drawing does not re-enter PaintCell.
        QStyledItemDelegate::paint(painter, option, index);
    }

private:
    TDBGrid* m_grid;
};

// Lies over the finished grid (headers and corner included) so that Paint draws on top of
// everything, as on the grid's own canvas; lets every mouse event through.
class TDBGridOverlay : public QWidget
{
public:
    explicit TDBGridOverlay(TDBGrid* grid) : QWidget(grid), m_grid(grid)
    {
        // Clicks fall through to the cells and headers below, so the overlay only draws.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        m_grid->Paint(painter);
    }

private:
    TDBGrid* m_grid;
};

// The model has no Qt parent: m_model owns it and the destructor detaches it. The delegate's
// parent is the grid.
TDBGrid::TDBGrid(QWidget* parent)
    : QTableView(parent), m_model(std::make_unique<TDBGridModel>(this))
{
    setModel(m_model.get());
    setItemDelegate(new TDBGridDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setCornerButtonEnabled(false);
    setWordWrap(false);
    for (QHeaderView* header : {horizontalHeader(), verticalHeader()}) {
        // A minimum of 1 lets narrow column widths stand instead of being raised to the style's
        // default minimum.
        header->setMinimumSectionSize(1);
        header->setHighlightSections(false);
    }
    verticalHeader()->setDefaultSectionSize(RowHeight);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The vertical header is only the narrow record-indicator column.
    verticalHeader()->setFixedWidth(12);
    horizontalHeader()->setFixedHeight(RowHeight);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A width the user drags is stored in the column, so a rebuild of the grid's own columns
    // reapplies it. Sections without a column are ignored.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int section, int, int size) {
                if (section >= 0 && section < FieldCount())
                    m_columns[size_t(section)].Width = size;
            });
    // Created after the headers are set up; resizeEvent later sizes it over them.
    m_overlay = new TDBGridOverlay(this);
    WatchChildren();
}

TDBGrid::~TDBGrid()
{
    // The connections are dropped so that no data-source signal reaches a grid that is being torn
    // down.
    for (const auto& link : std::as_const(m_links))
        disconnect(link);
    // The view must let go of the model before the model goes.
    setModel(nullptr);
}

void TDBGrid::WatchChildren()
{
    // Each of these widgets receives its own mouse events, so each gets the filter. Mouse tracking
    // makes MouseMove fire with no button held. The corner button is the first QAbstractButton
    // child found, if there is one.
    QList<QWidget*> watched{viewport(), horizontalHeader()->viewport(),
                            verticalHeader()->viewport()};
    if (auto* corner = findChild<QAbstractButton*>())
        watched.append(corner);
    for (QWidget* widget : watched) {
        widget->setMouseTracking(true);
        widget->installEventFilter(this);
    }
}

TDataSet* TDBGrid::DataSet() const
{
    return m_dataSource ? m_dataSource->DataSet() : nullptr;
}

void TDBGrid::SetDataSource(TDataSource* Value)
{
    // Setting the same source again keeps its connections instead of adding duplicates.
    if (m_dataSource == Value)
        return;
    for (const auto& link : std::as_const(m_links))
        disconnect(link);
    m_links.clear();
    m_dataSource = Value;
    if (Value) {
        // Opening, closing or swapping the dataset rebuilds everything; a change to a record or to
        // the dataset's state only repaints.
        m_links << connect(Value, &TDataSource::ActiveChanged, this, &TDBGrid::DataSourceChanged);
        m_links << connect(Value, &TDataSource::DataSetChanged, this, &TDBGrid::DataSourceChanged);
        // The cursor may move many times before the window paints again (an export walks
        // every record): the grid catches up once, when it next gets the chance.
        m_links << connect(Value, &TDataSource::DataSetScrolled, this, &TDBGrid::ScheduleFollow);
        m_links << connect(Value, &TDataSource::RecordChanged, this,
                           [this] { viewport()->update(); });
        m_links << connect(Value, &TDataSource::StateChange, this,
                           [this] { viewport()->update(); });
        // A destroyed source's connections are already gone, so the list is only emptied before
        // the grid rebuilds.
        m_links << connect(Value, &QObject::destroyed, this, [this] {
            m_links.clear();
            DataSourceChanged();
        });
    }
    DataSourceChanged();
}

void TDBGrid::DataSourceChanged()
{
    // Columns come first because the model's column count is the column list, then the rows, then
    // the current row.
    RebuildColumns();
    m_model->Reset();
    FollowCursor();
}

void TDBGrid::RebuildColumns()
{
    // The grid's own columns are kept as they are. Automatic columns are rebuilt from the open
    // dataset's visible fields, or left empty when no dataset is open.
    if (!m_ownColumns) {
        m_columns.clear();
        if (TDataSet* dataSet = DataSet(); dataSet && dataSet->Active()) {
            const int charWidth = fontMetrics().horizontalAdvance(QLatin1Char('0'));
            for (TField* field : dataSet->FieldList()) {
                if (!field->Visible())
                    continue;
                TColumn column;
                column.FieldName = field->FieldName();
                column.TitleCaption = field->DisplayLabel();
                const TFieldType type = field->DataType();
                // The width is counted in '0' characters: 10 by default, a string field's size
                // kept within 2 to 24, and never fewer than the caption. Example: a 40-character
                // string field titled "Name", with '0' 7 pixels wide, gives 24 * 7 + 6 = 174
                // pixels.
                int chars = 10;
                if (type == ftString)
                    chars = qBound(2, field->Size(), 24);
                chars = qMax<int>(chars, int(column.TitleCaption.size()));
                column.Width = chars * charWidth + 6;
                column.Alignment = IsNumeric(type) ? taRightJustify : taLeftJustify;
                m_columns.push_back(column);
            }
        }
    }
    // The reset comes first because setColumnWidth needs the header to have the sections already.
    m_model->Reset();
    for (int c = 0; c < FieldCount(); ++c)
        setColumnWidth(c, m_columns[size_t(c)].Width);
}

void TDBGrid::SetColumns(const std::vector<TColumn>& Value)
{
    m_columns = Value;
    // An empty list hands the columns back to the dataset's fields.
    m_ownColumns = !Value.empty();
    RebuildColumns();
}

void TDBGrid::AddColumn(const TColumn& Column)
{
    // The first column added replaces the automatic columns instead of joining them.
    if (!m_ownColumns)
        m_columns.clear();
    m_ownColumns = true;
    m_columns.push_back(Column);
    RebuildColumns();
}

TField* TDBGrid::ColumnField(int Index) const
{
    TDataSet* dataSet = DataSet();
    if (!dataSet || !dataSet->Active() || Index < 0 || Index >= FieldCount())
        return nullptr;
    const QString& name = m_columns[size_t(Index)].FieldName;
    // A column with no field name, or naming a field the dataset lacks, shows nothing.
    return name.isEmpty() ? nullptr : dataSet->FindField(name);
}

void TDBGrid::SetHint(const QString& Value)
{
    m_hint = Value;
    // Hides a tooltip that is already showing once there is no hint left to show.
    if (!m_showHint || m_hint.isEmpty())
        QToolTip::hideText();
}

void TDBGrid::SetShowHint(bool Value)
{
    m_showHint = Value;
    if (!m_showHint)
        QToolTip::hideText();
}

void TDBGrid::ScheduleFollow()
{
    // Any number of scroll signals before the queued call runs produce a single FollowCursor.
    if (m_followScheduled)
        return;
    m_followScheduled = true;
    QMetaObject::invokeMethod(this, &TDBGrid::FollowCursor, Qt::QueuedConnection);
}

void TDBGrid::FollowCursor()
{
    // Cleared first, so a scroll during this call schedules another.
    m_followScheduled = false;
    // Rows are synced first, because the cursor may have reached a record the view has not been
    // told about yet.
    m_model->SyncRows();
    TDataSet* dataSet = DataSet();
    const int row = dataSet && dataSet->Active() ? dataSet->RecNo() - 1 : -1;
    // Tells currentChanged that this move came from the dataset, so it does not write the record
    // number back.
    m_moving = true;
    if (row >= 0 && row < m_model->rowCount()) {
        // The current column is kept and clamped into the column list; with no current index it
        // becomes column 0.
        const int column = qMax(0, currentIndex().column());
        setCurrentIndex(m_model->index(row, qMin(column, qMax(0, FieldCount() - 1))));
    } else {
        // A closed dataset, or a record beyond the rows read so far, leaves no current cell.
        selectionModel()->clearCurrentIndex();
    }
    m_moving = false;
    // Any row's indicator may have changed, so the whole vertical header is refreshed.
    m_model->HeaderChanged(0, m_model->rowCount() - 1);
    viewport()->update();
}

void TDBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTableView::currentChanged(current, previous);
    // Only a change of row moves the cursor. Moving within a row, or a move made by FollowCursor,
    // does not.
    if (m_moving || !current.isValid() || current.row() == previous.row())
        return;
    TDataSet* dataSet = DataSet();
    if (!dataSet || !dataSet->Active() || dataSet->RecNo() == current.row() + 1)
        return;
    try {
        dataSet->SetRecNo(current.row() + 1);
    } catch (const UserError& error) {
        // A record being edited that cannot be posted keeps the cursor where it is.
        Feedback::ShowException(this, error.text());
        // Puts the view back on the record where the cursor stayed.
        ScheduleFollow();
    }
}

bool TDBGrid::focusNextPrevChild(bool next)
{
    TDataSet* dataSet = DataSet();
    // A grid with no open dataset also counts as browsing.
    const bool browsing = !dataSet || !dataSet->Active() || dataSet->State() == dsBrowse;
    // When GridTabbing::LeavesGrid says so, the scroll area's version moves the focus out of the
    // grid; otherwise QTableView's Tab handling moves between cells.
    if (GridTabbing::LeavesGrid(*horizontalHeader(), currentIndex().column(), next, browsing))
        return QAbstractScrollArea::focusNextPrevChild(next);
    return QTableView::focusNextPrevChild(next);
}

bool TDBGrid::CtrlTab(const QKeyEvent* event)
{
    const int key = event->key();
    if (!event->modifiers().testFlag(Qt::ControlModifier) ||
        (key != Qt::Key_Tab && key != Qt::Key_Backtab))
        return false;
    // Ctrl+Tab leaves the grid from any cell, in edit state too: the way out of a control that
    // takes Tab for itself.
    const bool back = key == Qt::Key_Backtab || event->modifiers().testFlag(Qt::ShiftModifier);
    // Calls the scroll area's version, which skips QTableView's cell-to-cell Tab handling.
    QAbstractScrollArea::focusNextPrevChild(!back);
    return true;
}

void TDBGrid::PaintCell(QPainter* Painter, const QStyleOptionViewItem& Option,
                        const QModelIndex& Index)
{
    TGridDrawState state;
    if (Option.state & QStyle::State_Selected)
        state |= gdSelected;
    if (Option.state & QStyle::State_HasFocus)
        state |= gdFocused;
    const int column = Index.column();
    // Cells outside the column list draw nothing.
    if (column < 0 || column >= FieldCount())
        return;
    // These are set only while DrawColumnCell runs, so that CellText and DefaultDrawColumnCell
    // know the record and the style. They are cleared afterwards, which leaves CellText empty
    // outside painting.
    m_paintRecNo = Index.row() + 1;
    m_paintOption = &Option;
    // save and restore keep whatever a descendant's DrawColumnCell sets from carrying over to the
    // next cell.
    Painter->save();
    // Colors follow whether the window is active and whether the row is selected.
    const QPalette::ColorGroup group =
        Option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
    const bool selected = state.testFlag(gdSelected);
    Painter->setBrush(Option.palette.brush(group, selected ? QPalette::Highlight : QPalette::Base));
    Painter->setPen(
        Option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    DrawColumnCell(*Painter, Option.rect, column, Columns(column), state);
    Painter->restore();
    m_paintOption = nullptr;
    m_paintRecNo = 0;
}

QString TDBGrid::CellText(int DataCol) const
{
    TDataSet* dataSet = DataSet();
    const TField* field = ColumnField(DataCol);
    if (!dataSet || !field || m_paintRecNo <= 0)
        return QString();
    return ValueRules::Text(dataSet->FieldValueAt(m_paintRecNo, field));
}

void TDBGrid::DefaultDrawColumnCell(QPainter& Canvas, const QRect& Rect, int DataCol,
                                    TGridDrawState)
{
    // Outside PaintCell there is no style option to draw with.
    if (!m_paintOption)
        return;
    QStyleOptionViewItem option = *m_paintOption;
    // A descendant may pass a rectangle other than the cell's own.
    option.rect = Rect;
    static_cast<TDBGridDelegate*>(itemDelegate())
        ->DefaultPaint(&Canvas, option, m_model->index(m_paintRecNo - 1, DataCol));
}

void TDBGrid::DrawColumnCell(QPainter& Canvas, const QRect& Rect, int DataCol,
                             const TColumn& Column, TGridDrawState State)
{
    DefaultDrawColumnCell(Canvas, Rect, DataCol, State);
    // The signal is raised after the default drawing, so its handlers draw on top of it.
    Q_EMIT OnDrawColumnCell(this, Rect, DataCol, Column, State);
}

// Hooks for descendants; they do nothing here.
void TDBGrid::Paint(QPainter&) {}
void TDBGrid::MouseDown(Qt::MouseButton, TShiftState, int, int) {}
void TDBGrid::MouseMove(TShiftState, int, int) {}
void TDBGrid::MouseUp(Qt::MouseButton, TShiftState, int, int) {}

void TDBGrid::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    // The overlay covers the whole area inside the frame, headers included, and is raised above
    // them on every resize.
    m_overlay->setGeometry(contentsRect());
    m_overlay->raise();
}

bool TDBGrid::event(QEvent* event)
{
    const QEvent::Type type = event->type();
    // Mouse events aimed at the grid itself take the same path as those of its children. While
    // m_inMouse is set, the nested delivery reaches QTableView as usual.
    if (!m_inMouse && (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick ||
                       type == QEvent::MouseMove || type == QEvent::MouseButtonRelease))
        return eventFilter(this, event);
    if (type == QEvent::KeyPress && CtrlTab(static_cast<QKeyEvent*>(event)))
        return true;
    // The grid's hint takes the place of the view's item tooltips; returning true keeps QTableView
    // from showing its own.
    if (type == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (m_showHint && !m_hint.isEmpty())
            QToolTip::showText(help->globalPos(), m_hint, this);
        else
            QToolTip::hideText();
        return true;
    }
    return QTableView::event(event);
}

namespace {

// For a release, buttons() no longer holds the released button, so only buttons still held appear
// in the result.
TShiftState ShiftOf(const QMouseEvent* event)
{
    TShiftState shift;
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (modifiers & Qt::ShiftModifier)
        shift |= ssShift;
    if (modifiers & Qt::AltModifier)
        shift |= ssAlt;
    if (modifiers & Qt::ControlModifier)
        shift |= ssCtrl;
    const Qt::MouseButtons buttons = event->buttons();
    if (buttons & Qt::LeftButton)
        shift |= ssLeft;
    if (buttons & Qt::RightButton)
        shift |= ssRight;
    if (buttons & Qt::MiddleButton)
        shift |= ssMiddle;
    if (event->type() == QEvent::MouseButtonDblClick)
        shift |= ssDouble;
    return shift;
}

} // namespace

bool TDBGrid::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // Tooltips over the viewports and headers also show the grid's hint.
    if (type == QEvent::ToolTip)
        return TDBGrid::event(event);
    const bool mouse = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick ||
                       type == QEvent::MouseMove || type == QEvent::MouseButtonRelease;
    // Non-mouse events and the nested delivery below take the usual path; for a child,
    // QTableView::eventFilter lets the event through.
    if (!mouse || m_inMouse || !watched->isWidgetType())
        return watched == this ? QTableView::event(event) : QTableView::eventFilter(watched, event);

    // The grid's own handling first: the event is delivered as usual (this filter lets it
    // pass on the nested delivery), then the descendant's handler sees it in client
    // coordinates.
    auto* mouseEvent = static_cast<QMouseEvent*>(event);
    // Client coordinates are the point mapped into the grid, less the frame. Example: with a
    // 1-pixel frame, the 12-pixel indicator column and the 18-pixel title row, the viewport sits
    // at (13, 19), so (10, 5) on it gives (23, 24) - (1, 1) = (22, 23).
    const QPoint at =
        static_cast<QWidget*>(watched)->mapTo(this, mouseEvent->position().toPoint()) -
        contentsRect().topLeft();
    const TShiftState shift = ShiftOf(mouseEvent);
    const Qt::MouseButton button = mouseEvent->button();
    // Lets the nested delivery pass through event() and this filter untouched.
    m_inMouse = true;
    if (watched == this)
        QTableView::event(event);
    else
        QCoreApplication::sendEvent(watched, event);
    m_inMouse = false;
    // A hook may delete the grid; the error is reported only while the grid still exists.
    QPointer<TDBGrid> alive(this);
    try {
        switch (type) {
        case QEvent::MouseButtonPress:
        // The second press of a double-click is a MouseDown with ssDouble set.
        case QEvent::MouseButtonDblClick:
            MouseDown(button, shift, at.x(), at.y());
            break;
        case QEvent::MouseMove:
            MouseMove(shift, at.x(), at.y());
            break;
        default:
            MouseUp(button, shift, at.x(), at.y());
            break;
        }
    } catch (const UserError& error) {
        // What a click started and nothing handled: the application's standard report.
        if (alive)
            Feedback::ShowException(this, error.text());
    }
    // The event has already been delivered once; returning true keeps it from being delivered
    // again.
    return true;
}
