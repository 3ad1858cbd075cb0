/*
 * Builds a demonstration window for the project's own controls against a SQLite sample database.
 * The constructor opens the database and two tables, provinces and cities, and wraps each in a
 * data source. It then assembles the groups that the Build methods return into two columns inside
 * a scroll area sized by FitToScreen. The grid, the record edits and the lookup combo share the
 * cities source, while the lookup list and the TMyComboBox read provinces. Handlers report
 * results, and any UserError they catch, through ShowStatus. The connection test writes into its
 * own read-only line through ShowConnectionResult. The registry group edits the key that
 * ConnectionKey() names, which is also given to the TMyADOConnection that each Connect click
 * builds.
 */
#include "gallery/GalleryForm.h"

#include "controls/MyBitBtn.h"
#include "controls/MyComboBox.h"
#include "controls/MyEdit.h"
#include "dbcontrols/DatabaseSource.h"
#include "dbcontrols/EditLookupComboBox.h"
#include "dbcontrols/MyADOConnection.h"
#include "dbcontrols/MyDBEdit.h"
#include "dbcontrols/MyDBGrid.h"
#include "dbcontrols/MyDBLookupComboBox.h"
#include "platform/error/UserError.h"
#include "platform/registry/Registry.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaEnum>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSqlDatabase>
#include <QStatusBar>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace {

// The box has no parent until it is added to a layout that belongs to a widget, which then takes
// ownership of it.
QGroupBox* Group(const QString& title, QLayout* layout)
{
    auto* box = new QGroupBox(title);
    box->setLayout(layout);
    return box;
}

// A long explanation that wraps instead of widening the window.
QLabel* WrappedLabel(const QString& text)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    return label;
}

} // namespace

// Both tables below are opened through this connection, so it is configured and opened first.
TGalleryForm::TGalleryForm(const QString& databasePath, QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Nebulift Gallery"));
    m_database.SetDatabaseName(QStringLiteral("Gallery"));
    m_database.SetDriverName(QStringLiteral("QSQLITE"));
    TConnectionParams params;
    params.Database = databasePath;
    m_database.SetParams(params);
    m_database.Open();

    // Controls bind to these sources rather than to the tables. Cities feed the grid and the
    // record edits; provinces feed the lookup list.
    m_provinces.SetDatabase(m_database);
    m_provinces.SetTableName(QStringLiteral("provinces"));
    m_provinces.SetIndexFieldNames(QStringLiteral("name"));
    m_provinces.Open();
    m_provinceSource.SetDataSet(&m_provinces);
    m_cities.SetDatabase(m_database);
    m_cities.SetTableName(QStringLiteral("cities"));
    m_cities.Open();
    m_citySource.SetDataSet(&m_cities);

    // Two columns, so that everything is in view on a screen of 1024 x 768: the edits and the
    // connection on the left, the grid with its record, the combo box and the button on the
    // right, which takes what width there is to spare.
    auto* central = new QWidget;
    // The Build methods run only after both datasets and their sources exist. They bind controls
    // to the sources, load the combo from the provinces table and read the database path for the
    // connection group.
    auto* left = new QVBoxLayout;
    left->addWidget(BuildEdits());
    left->addWidget(BuildConnection());
    left->addStretch(1);
    auto* right = new QVBoxLayout;
    right->addWidget(BuildRecord(), 1);
    right->addWidget(BuildCombo());
    right->addWidget(BuildButton());
    auto* columns = new QHBoxLayout(central);
    columns->addLayout(left);
    // A stretch of 1 on the right column and 0 on the left gives all spare width to the grid side.
    columns->addLayout(right, 1);
    // On a smaller screen the window shrinks and the controls scroll, so that every button
    // and the window's own frame stay within reach.
    auto* scroll = new QScrollArea;
    // With a resizable widget the content follows the viewport, so it fills a window larger than
    // its size hint.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(central);
    setCentralWidget(scroll);
    // The window is sized from the content's size hint before it is shown, while its real frame is
    // still unknown.
    FitToScreen(central->sizeHint());
    ShowStatus(QStringLiteral("Sample database: %1").arg(databasePath));
}

void TGalleryForm::FitToScreen(const QSize& content)
{
    // The window holds the content and the status bar under it; the window manager's frame,
    // which the window cannot measure before it is shown, goes around both.
    const QSize wanted = content + QSize(0, statusBar()->sizeHint().height());
    // 16 x 48 is a fixed allowance. For example, content of 1100 x 800 with a 22-pixel status bar
    // wants 1100 x 822; on an available area of 1024 x 740 the bound is 1008 x 692, and the
    // content scrolls.
    const QSize frame(16, 48);
    const QSize available = screen()->availableGeometry().size() - frame;
    // boundedTo limits each dimension separately, so content narrower than the screen keeps its
    // width even when its height is cut.
    resize(wanted.boundedTo(available));
}

// Member objects are destroyed after this body, but child widgets would be deleted only later by
// QMainWindow's destructor. Deleting the central widget here removes the bound controls while
// their sources still exist.
TGalleryForm::~TGalleryForm()
{
    // Controls let go of the sources before the datasets close.
    delete takeCentralWidget();
}

void TGalleryForm::ShowStatus(const QString& text)
{
    statusBar()->showMessage(text);
}

QString TGalleryForm::SampleText(CharFilterType rule)
{
    // Each sample is what its rule makes of what a user types, in the user's own separators,
    // so that leaving a field as it came never beeps.
    switch (rule) {
    case chDefault:
        return QStringLiteral("any text");
    case chFirstCap:
    case chFirstCapCong:
    case chOneCap:
    case chAllCaps: {
        // Lower-case input is passed through the rule's own filter, so each field starts with
        // exactly the text that the filter would leave.
        const char* typed = rule == chFirstCap       ? "mario rossi"
                            : rule == chFirstCapCong ? "via del po"
                            : rule == chOneCap       ? "roma"
                                                     : "to";
        return TStringCaps::Filter(QString::fromLatin1(typed), rule);
    }
    case chDate: {
        // Day, month and year in the order of the locale's short date (day first where it
        // shows none), ten characters as the rule wants.
        const QString format = TStringCaps::UserLocale().dateFormat(QLocale::ShortFormat);
        // Each field's position is the first index of its letter in the locale's format, and
        // sorting by position gives the locale's order. For "M/d/yy", M sits at 0, d at 2 and y at
        // 4, giving 04, 21, 2026.
        std::array<std::pair<qsizetype, QString>, 3> fields{
            {{format.indexOf(u'd'), QStringLiteral("21")},
             {format.indexOf(u'M'), QStringLiteral("04")},
             {format.indexOf(u'y'), QStringLiteral("2026")}}};
        // If any of the three letters is missing from the format, the fixed positions 0, 1 and 2
        // give day, month, year.
        if (std::any_of(fields.begin(), fields.end(), [](const auto& f) { return f.first < 0; }))
            fields = {{{0, QStringLiteral("21")},
                       {1, QStringLiteral("04")},
                       {2, QStringLiteral("2026")}}};
        std::sort(fields.begin(), fields.end());
        // With a '/' separator the example above becomes "04/21/2026", ten characters.
        const QChar separator = TStringCaps::DateSeparator();
        return fields[0].second + separator + fields[1].second + separator + fields[2].second;
    }
    case chNumber:
        return QStringLiteral("42");
    case chDecimal:
        // The decimal sample takes TStringCaps' separator, so it reads "3,14" when that separator
        // is a comma.
        return QStringLiteral("3") + TStringCaps::DecimalSeparator() + QStringLiteral("14");
    case chEMail:
        return QStringLiteral("mario.rossi@example.org");
    }
    // Reached only for a value that no case names, which gives an empty sample.
    return {};
}

QWidget* TGalleryForm::BuildEdits()
{
    auto* form = new QFormLayout;
    // There is one edit per enumerator that QMetaEnum lists, so a rule added to the enum gets a
    // row with no change here.
    const QMetaEnum rules = QMetaEnum::fromType<TStringCaps::CharFilterType>();
    for (int i = 0; i < rules.keyCount(); ++i) {
        const auto rule = CharFilterType(rules.value(i));
        auto* edit = new TMyEdit;
        // The object name joins "Edit" with the enumerator's name, and the row's label is that
        // same name.
        edit->setObjectName(QStringLiteral("Edit") + QLatin1String(rules.key(i)));
        edit->SetCharFilter(rule);
        edit->setText(SampleText(rule));
        edit->setCanCustomize(true);
        connect(edit, &TMyEdit::OnCustomizeEdit, this, [this](QObject*, TMyEdit* e) {
            ShowStatus(QStringLiteral("OnCustomizeEdit from %1").arg(e->objectName()));
        });
        // An edit that takes its focus back says why, besides its beep.
        connect(edit, &TMyEdit::OnExit, this, [this, edit, rule] {
            // The message appears only when the text fails ValidData on leaving. It names the rule
            // and quotes SampleText as a text that suits it.
            if (!edit->ValidData())
                ShowStatus(
                    QStringLiteral("\"%1\" does not suit %2: mend it (like \"%3\") or empty "
                                   "the field to leave it")
                        .arg(edit->text(),
                             QLatin1String(QMetaEnum::fromType<CharFilterType>().valueToKey(rule)),
                             SampleText(rule)));
        });
        form->addRow(QLatin1String(rules.key(i)), edit);
    }
    form->addRow(new QLabel(QStringLiteral("Ctrl + Shift + click an edit to customise it")));
    return Group(QStringLiteral("TMyEdit, one per rule"), form);
}

QWidget* TGalleryForm::BuildRecord()
{
    auto* layout = new QVBoxLayout;
    CitiesGrid = new TMyDBGrid;
    CitiesGrid->setObjectName(QStringLiteral("CitiesGrid"));
    CitiesGrid->SetDataSource(&m_citySource);
    // Each column gives the field, its heading, its width and its alignment.
    CitiesGrid->SetColumns(
        {{QStringLiteral("name"), QStringLiteral("City"), 110, taLeftJustify},
         {QStringLiteral("province"), QStringLiteral("Prov."), 45, taCenter},
         {QStringLiteral("population"), QStringLiteral("Population"), 85, taRightJustify},
         {QStringLiteral("capoluogo"), QStringLiteral("Capital"), 55, taCenter},
         {QStringLiteral("founded"), QStringLiteral("Founded"), 85, taLeftJustify},
         {QStringLiteral("notes"), QStringLiteral("Notes"), 170, taLeftJustify}});
    CitiesGrid->SetCanExport(true);
    CitiesGrid->SetCanCustomize(true);
    CitiesGrid->SetTitle(QStringLiteral("Cities"));
    CitiesGrid->setMinimumHeight(21 + 18 * 8);
    // Each customise request flips the grid's ticks and repaints the viewport so the change shows
    // at once, and the status reports the new state.
    CitiesGrid->OnCustomizeGrid = [this](QObject*, TMyDBGrid* grid) {
        grid->SetShowChecked(!grid->ShowChecked());
        grid->viewport()->update();
        ShowStatus(grid->ShowChecked() ? QStringLiteral("OnCustomizeGrid: ticks shown")
                                       : QStringLiteral("OnCustomizeGrid: ticks off"));
    };
    layout->addWidget(WrappedLabel(QStringLiteral(
        "Click the green corner to export to a workbook; Ctrl + click it to customise")));
    layout->addWidget(CitiesGrid, 1);

    auto* form = new QFormLayout;
    NameDBEdit = new TMyDBEdit;
    NameDBEdit->setObjectName(QStringLiteral("NameDBEdit"));
    // Each bound edit carries a filter suited to its field: the multi-word capitalising rule for
    // names and the number rule for population.
    NameDBEdit->SetCharFilter(chFirstCapCong);
    NameDBEdit->SetDataSource(&m_citySource);
    NameDBEdit->SetDataField(QStringLiteral("name"));
    form->addRow(QStringLiteral("TMyDBEdit (name)"), NameDBEdit);
    PopulationDBEdit = new TMyDBEdit;
    PopulationDBEdit->setObjectName(QStringLiteral("PopulationDBEdit"));
    PopulationDBEdit->SetCharFilter(chNumber);
    PopulationDBEdit->SetDataSource(&m_citySource);
    PopulationDBEdit->SetDataField(QStringLiteral("population"));
    form->addRow(QStringLiteral("TMyDBEdit (population)"), PopulationDBEdit);

    // The lookup writes into the city's province field while listing provinces. Cities supply the
    // value, provinces the list, "code" the stored key and "name" the text shown.
    ProvinceDBLookup = new TMyDBLookupComboBox;
    ProvinceDBLookup->setObjectName(QStringLiteral("ProvinceDBLookup"));
    ProvinceDBLookup->SetDataSource(&m_citySource);
    ProvinceDBLookup->SetDataField(QStringLiteral("province"));
    ProvinceDBLookup->SetListSource(&m_provinceSource);
    ProvinceDBLookup->SetKeyField(QStringLiteral("code"));
    ProvinceDBLookup->SetListField(QStringLiteral("name"));
    ProvinceLookupEdit = new TEditLookupComboBox;
    ProvinceLookupEdit->setObjectName(QStringLiteral("ProvinceLookupEdit"));
    // SetDBCombo pairs the lookup edit with the DB combo, and the two share the row with equal
    // stretch.
    ProvinceLookupEdit->SetDBCombo(ProvinceDBLookup);
    auto* pair = new QHBoxLayout;
    pair->addWidget(ProvinceLookupEdit, 1);
    pair->addWidget(ProvinceDBLookup, 1);
    form->addRow(QStringLiteral("TEditLookupComboBox + TMyDBLookupComboBox"), pair);

    auto* buttons = new QHBoxLayout;
    auto* save = new QPushButton(QStringLiteral("Save record"));
    auto* cancel = new QPushButton(QStringLiteral("Cancel changes"));
    connect(save, &QPushButton::clicked, this, &TGalleryForm::SaveButtonClick);
    connect(cancel, &QPushButton::clicked, this, &TGalleryForm::CancelButtonClick);
    buttons->addStretch(1);
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    form->addRow(buttons);
    layout->addLayout(form);
    return Group(QStringLiteral("TMyDBGrid and the current record"), layout);
}

QWidget* TGalleryForm::BuildCombo()
{
    auto* layout = new QHBoxLayout;
    ProvinceCombo = new TMyComboBox;
    ProvinceCombo->setObjectName(QStringLiteral("ProvinceCombo"));
    ProvinceCombo->SetCharFilter(chFirstCap);
    ProvinceCombo->SetExactListValue(true);
    ProvinceCombo->SetErrorMessage(QStringLiteral("Provincia sconosciuta"));
    // A failed load is reported in the status bar and the combo keeps whatever it holds, so the
    // window still opens.
    try {
        ProvinceCombo->LoadFromTable(TDatabaseSource(m_database), QStringLiteral("provinces"),
                                     QStringLiteral("name"), QString());
    } catch (const UserError& error) {
        ShowStatus(error.text());
    }
    ProvinceCodeLabel = new QLabel;
    // The slot is connected only after the list is loaded and the label exists, so filling the
    // list cannot run it early. The direct call below then shows the code for the first text.
    connect(ProvinceCombo, &QComboBox::currentTextChanged, this,
            &TGalleryForm::ProvinceComboChange);
    layout->addWidget(new QLabel(QStringLiteral("LoadFromTable(provinces.name):")));
    layout->addWidget(ProvinceCombo, 1);
    layout->addWidget(ProvinceCodeLabel);
    ProvinceComboChange();
    return Group(QStringLiteral("TMyComboBox"), layout);
}

void TGalleryForm::ProvinceComboChange()
{
    // The code is looked up again on each change of text, and a null QVariant is shown as
    // "(none)".
    try {
        const QVariant code = ProvinceCombo->LoadCodiceFromTable(
            TDatabaseSource(m_database), QStringLiteral("provinces"), QStringLiteral("name"),
            QStringLiteral("code"), QString());
        ProvinceCodeLabel->setText(
            QStringLiteral("LoadCodiceFromTable: %1")
                .arg(code.isNull() ? QStringLiteral("(none)") : code.toString()));
    } catch (const UserError& error) {
        ShowStatus(error.text());
    }
}

QWidget* TGalleryForm::BuildButton()
{
    auto* layout = new QVBoxLayout;
    CustomizeBitBtn = new TMyBitBtn;
    CustomizeBitBtn->setObjectName(QStringLiteral("CustomizeBitBtn"));
    CustomizeBitBtn->setText(QStringLiteral("Press me"));
    CustomizeBitBtn->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
    CustomizeBitBtn->SetCanCustomize(true);
    connect(CustomizeBitBtn, &QPushButton::clicked, this,
            [this] { ShowStatus(QStringLiteral("TMyBitBtn pressed")); });
    connect(CustomizeBitBtn, &TMyBitBtn::OnCustomizeBitBtn, this,
            [this] { ShowStatus(QStringLiteral("OnCustomizeBitBtn: customise the button")); });
    layout->addWidget(CustomizeBitBtn);
    layout->addWidget(new QLabel(QStringLiteral("Ctrl + Shift + click to customise")));
    layout->addStretch(1);
    return Group(QStringLiteral("TMyBitBtn"), layout);
}

QWidget* TGalleryForm::BuildConnection()
{
    auto* form = new QFormLayout;
    form->addRow(WrappedLabel(
        QStringLiteral("The connection has no string of its own: its first connect falls back "
                       "to HKEY_CURRENT_USER\\Software\\%1 and tries the user and password below.")
            .arg(ConnectionKey())));
    ProviderEdit = new QLineEdit;
    DataSourceEdit = new QLineEdit;
    CatalogEdit = new QLineEdit;
    // What the registry holds now, or the sample itself as a start.
    {
        TRegistry registry;
        QString provider, source, catalog;
        try {
            // The key is opened without being created. When it cannot be opened, all three strings
            // stay empty and the defaults below apply.
            if (registry.OpenKey(QStringLiteral("Software\\") + ConnectionKey(), false)) {
                provider = registry.ReadString(QStringLiteral("Provider"));
                source = registry.ReadString(QStringLiteral("Data Source"));
                catalog = registry.ReadString(QStringLiteral("Initial Catalog"));
            }
        } catch (const UserError& error) {
            ShowStatus(error.text());
        }
        // An empty provider shows QSQLITE. The data source falls back to the sample database's
        // path only when provider and source are both empty, so a saved provider with no source
        // leaves it empty.
        ProviderEdit->setText(provider.isEmpty() ? QStringLiteral("QSQLITE") : provider);
        DataSourceEdit->setText(
            source.isEmpty() && provider.isEmpty() ? m_database.Params().Database : source);
        CatalogEdit->setText(catalog);
    }
    ProviderEdit->setPlaceholderText(QStringLiteral("QSQLITE, QPSQL, ..."));
    DataSourceEdit->setPlaceholderText(QStringLiteral("host[:port], or the SQLite file"));
    form->addRow(QStringLiteral("Provider"), ProviderEdit);
    form->addRow(QStringLiteral("Data Source"), DataSourceEdit);
    form->addRow(QStringLiteral("Initial Catalog"), CatalogEdit);
    auto* saveRegistry = new QPushButton(QStringLiteral("Save to the registry"));
    connect(saveRegistry, &QPushButton::clicked, this, &TGalleryForm::SaveRegistryButtonClick);
    form->addRow(QString(), saveRegistry);
    UserEdit = new QLineEdit;
    PasswordEdit = new QLineEdit;
    PasswordEdit->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("User name"), UserEdit);
    form->addRow(QStringLiteral("Password"), PasswordEdit);
    auto* connectButton = new QPushButton(QStringLiteral("Connect with TMyADOConnection"));
    connect(connectButton, &QPushButton::clicked, this, &TGalleryForm::ConnectButtonClick);
    // One line however long the answer: a wrapped one would push the window past a small
    // screen. The whole answer is its tooltip, and it can be scrolled and copied.
    ConnectionResult = new QLineEdit;
    ConnectionResult->setReadOnly(true);
    ShowConnectionResult(QStringLiteral("Not connected"));
    form->addRow(QString(), connectButton);
    form->addRow(QStringLiteral("Result"), ConnectionResult);
    return Group(QStringLiteral("TMyADOConnection"), form);
}

void TGalleryForm::SaveRegistryButtonClick()
{
    try {
        TRegistry registry;
        // Here the key is created if it is missing. A failure to open it is thrown as a UserError,
        // so the single catch below reports it the same way as a failed write.
        if (!registry.OpenKey(QStringLiteral("Software\\") + ConnectionKey(), true))
            throw UserError(QStringLiteral("Cannot open the registry key %1").arg(ConnectionKey()));
        // Values are trimmed before they are saved, so surrounding spaces typed in the edits never
        // reach the registry.
        registry.WriteString(QStringLiteral("Provider"), ProviderEdit->text().trimmed());
        registry.WriteString(QStringLiteral("Data Source"), DataSourceEdit->text().trimmed());
        registry.WriteString(QStringLiteral("Initial Catalog"), CatalogEdit->text().trimmed());
        ShowStatus(QStringLiteral("Saved to HKEY_CURRENT_USER\\Software\\%1").arg(ConnectionKey()));
    } catch (const UserError& error) {
        ShowStatus(error.text());
    }
}

void TGalleryForm::ConnectButtonClick()
{
    // A new component each time: its registry fallback runs once in its life.
    m_connection = std::make_unique<TMyADOConnection>();
    // Assigning to the unique_ptr above destroys the component from the previous click. The user
    // and password go in as "name=value" strings, read from the edits as they stand, possibly
    // empty.
    m_connection->SetRegistryKey(ConnectionKey());
    m_connection->SetMultiParams({QStringLiteral("user name=") + UserEdit->text(),
                                  QStringLiteral("password=") + PasswordEdit->text()});
    try {
        // Open can fail in two ways: by throwing a UserError, whose text is shown as it is, or by
        // leaving the component unconnected, in which case LastError is shown.
        m_connection->Open();
    } catch (const UserError& error) {
        ShowConnectionResult(error.text());
        return;
    }
    if (!m_connection->Connected()) {
        ShowConnectionResult(QStringLiteral("Not connected: %1").arg(m_connection->LastError()));
        return;
    }
    // On success the answer gives the provider and data source that the connection string ended up
    // with, and the database's tables, or "none".
    const QStringList tables = m_connection->Connection().tables();
    ShowConnectionResult(
        QStringLiteral("Connected (%1 %2); tables: %3")
            .arg(m_connection->ConnectionStringValue(QStringLiteral("Provider")),
                 m_connection->ConnectionStringValue(QStringLiteral("Data Source")),
                 tables.isEmpty() ? QStringLiteral("none") : tables.join(QStringLiteral(", "))));
}

void TGalleryForm::ShowConnectionResult(const QString& text)
{
    ConnectionResult->setText(text);
    ConnectionResult->setToolTip(text);
    // setText leaves the cursor at the end, so it is put back to 0 to show the start of a long
    // answer.
    ConnectionResult->setCursorPosition(0);
}

void TGalleryForm::SaveButtonClick()
{
    try {
        // Post runs only while the cities dataset is editing or inserting. Otherwise the click
        // does nothing, and the status stays as it was.
        if (m_cities.State() == dsEdit || m_cities.State() == dsInsert) {
            m_cities.Post();
            ShowStatus(QStringLiteral("Record saved"));
        }
    } catch (const UserError& error) {
        ShowStatus(error.text());
    }
}

void TGalleryForm::CancelButtonClick()
{
    // Cancel is called whatever the state, and the status reports a cancel even when there was
    // nothing to cancel.
    m_cities.Cancel();
    ShowStatus(QStringLiteral("Changes cancelled"));
}
