/*
 * Registers the library's six widgets with Qt Designer's widget box. The collection builds one
 * TControlWidgetPlugin per control, each holding its class name, header, tooltip and a factory
 * lambda that Designer calls through createWidget to make an instance. Every entry is created with
 * the collection as its QObject parent, so the collection owns them. Both the icon and the default
 * form XML are derived from the class name with its first character dropped.
 */
#include "designer/ControlsPlugin.h"

#include "controls/MyBitBtn.h"
#include "controls/MyComboBox.h"
#include "controls/MyEdit.h"
#include "dbcontrols/MyDBEdit.h"
#include "dbcontrols/MyDBGrid.h"
#include "dbcontrols/MyDBLookupComboBox.h"

TControlWidgetPlugin::TControlWidgetPlugin(QString className, QString header, QString toolTip,
                                           std::function<QWidget*(QWidget*)> factory,
                                           QObject* parent)
    : QObject(parent), m_className(std::move(className)), m_header(std::move(header)),
      m_toolTip(std::move(toolTip)), m_factory(std::move(factory))
{
}

QIcon TControlWidgetPlugin::icon() const
{
    // For "TMyEdit" this asks for the resource ":/nebulift/designer/icons/MyEdit.png"; the
    // picture's file name has to match the class name without its first character.
    return QIcon(QStringLiteral(":/nebulift/designer/icons/%1.png").arg(m_className.mid(1)));
}

QString TControlWidgetPlugin::domXml() const
{
    // New widgets are named after their class without the T, as Designer does for its own.
    QString objectName = m_className.mid(1);
    // Lower-casing the first letter turns "TMyDBGrid" into "myDBGrid"; this needs a class name of
    // at least two characters.
    objectName[0] = objectName[0].toLower();
    return QStringLiteral("<ui language=\"c++\">\n"
                          " <widget class=\"%1\" name=\"%2\"/>\n"
                          "</ui>\n")
        .arg(m_className, objectName);
}

TControlsPlugin::TControlsPlugin(QObject* parent) : QObject(parent)
{
    // Entries appear in customWidgets in the order they are appended here, and passing this as
    // parent makes the collection their owner.
    m_widgets.append(new TControlWidgetPlugin(
        QStringLiteral("TMyEdit"), QStringLiteral("controls/MyEdit.h"),
        QStringLiteral("Edit with a character rule, date aid and validation"),
        [](QWidget* p) { return new TMyEdit(p); }, this));
    m_widgets.append(new TControlWidgetPlugin(
        QStringLiteral("TMyComboBox"), QStringLiteral("controls/MyComboBox.h"),
        QStringLiteral("Editable combo box with a character rule and validation"),
        [](QWidget* p) { return new TMyComboBox(p); }, this));
    m_widgets.append(new TControlWidgetPlugin(
        QStringLiteral("TMyDBEdit"), QStringLiteral("dbcontrols/MyDBEdit.h"),
        QStringLiteral("Data-aware edit with a character rule, date aid and validation"),
        [](QWidget* p) { return new TMyDBEdit(p); }, this));
    m_widgets.append(new TControlWidgetPlugin(
        QStringLiteral("TMyDBLookupComboBox"), QStringLiteral("dbcontrols/MyDBLookupComboBox.h"),
        QStringLiteral("Data-aware lookup combo box"),
        [](QWidget* p) { return new TMyDBLookupComboBox(p); }, this));
    m_widgets.append(new TControlWidgetPlugin(
        QStringLiteral("TMyDBGrid"), QStringLiteral("dbcontrols/MyDBGrid.h"),
        QStringLiteral("Data grid with tick cells and export to a spreadsheet workbook"),
        [](QWidget* p) { return new TMyDBGrid(p); }, this));
    m_widgets.append(new TControlWidgetPlugin(
        QStringLiteral("TMyBitBtn"), QStringLiteral("controls/MyBitBtn.h"),
        QStringLiteral("Glyph button with a customise gesture"),
        [](QWidget* p) { return new TMyBitBtn(p); }, this));
}
