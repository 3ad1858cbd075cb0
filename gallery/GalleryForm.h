#pragma once

#include "controls/Strcaps.h"
#include "data/DBTables.h"
#include "data/DataSource.h"
#include "data/Database.h"

#include <QMainWindow>
#include <memory>

class QLabel;
class QLineEdit;
class TEditLookupComboBox;
class TMyADOConnection;
class TMyBitBtn;
class TMyComboBox;
class TMyDBEdit;
class TMyDBGrid;
class TMyDBLookupComboBox;

// One window with every control of the library, bound to the sample database: the validating
// edit with each rule, the data-aware edit, the table-filled combo box, the lookup edit with
// its lookup combo box, the data grid with its export and ticks, the glyph button, and the
// connection component connecting through the registry.
class TGalleryForm : public QMainWindow
{
    Q_OBJECT

public:
    // Opens the sample database at `databasePath` (creating it on first run).
    explicit TGalleryForm(const QString& databasePath, QWidget* parent = nullptr);
    ~TGalleryForm() override;

    // The registry key the connection component reads, below HKEY_CURRENT_USER\Software.
    static QString ConnectionKey() { return QStringLiteral("Nebulift\\Gallery"); }
    // The text the edit of `rule` starts with: one that the rule accepts as it stands.
    static QString SampleText(CharFilterType rule);

    TMyDBGrid* CitiesGrid = nullptr;
    TMyComboBox* ProvinceCombo = nullptr;
    QLabel* ProvinceCodeLabel = nullptr;
    TMyDBEdit* NameDBEdit = nullptr;
    TMyDBEdit* PopulationDBEdit = nullptr;
    TMyDBLookupComboBox* ProvinceDBLookup = nullptr;
    TEditLookupComboBox* ProvinceLookupEdit = nullptr;
    TMyBitBtn* CustomizeBitBtn = nullptr;
    QLineEdit* ProviderEdit = nullptr;
    QLineEdit* DataSourceEdit = nullptr;
    QLineEdit* CatalogEdit = nullptr;
    QLineEdit* UserEdit = nullptr;
    QLineEdit* PasswordEdit = nullptr;
    QLineEdit* ConnectionResult = nullptr;

private:
    // Opens at the size of its content, or smaller on a screen that cannot hold it.
    void FitToScreen(const QSize& content);
    QWidget* BuildEdits();
    QWidget* BuildCombo();
    QWidget* BuildRecord();
    QWidget* BuildButton();
    QWidget* BuildConnection();
    void ProvinceComboChange();
    void SaveButtonClick();
    void CancelButtonClick();
    void SaveRegistryButtonClick();
    void ConnectButtonClick();
    void ShowConnectionResult(const QString& text);
    void ShowStatus(const QString& text);

    TDatabase m_database;
    TTable m_cities;
    TTable m_provinces;
    TDataSource m_citySource;
    TDataSource m_provinceSource;
    std::unique_ptr<TMyADOConnection> m_connection;
};
