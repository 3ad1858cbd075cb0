#pragma once

#include <QtUiPlugin/QDesignerCustomWidgetCollectionInterface>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

#include <functional>
#include <memory>
#include <vector>

// One widget of the library as Designer sees it: name, header, palette group and a factory.
class TControlWidgetPlugin : public QObject, public QDesignerCustomWidgetInterface
{
    Q_OBJECT
    Q_INTERFACES(QDesignerCustomWidgetInterface)

public:
    TControlWidgetPlugin(QString className, QString header, QString toolTip,
                         std::function<QWidget*(QWidget*)> factory, QObject* parent);

    QString name() const override { return m_className; }
    QString group() const override { return QStringLiteral("Custom"); }
    // Each control's own picture in the widget box, drawn for its 22x22 cell.
    QIcon icon() const override;
    QString toolTip() const override { return m_toolTip; }
    QString whatsThis() const override { return m_toolTip; }
    bool isContainer() const override { return false; }
    QString includeFile() const override { return m_header; }
    QString domXml() const override;
    bool isInitialized() const override { return m_initialized; }
    void initialize(QDesignerFormEditorInterface*) override { m_initialized = true; }
    QWidget* createWidget(QWidget* parent) override { return m_factory(parent); }

private:
    QString m_className;
    QString m_header;
    QString m_toolTip;
    std::function<QWidget*(QWidget*)> m_factory;
    bool m_initialized = false;
};

// The library's page of the widget box ("Custom").
class TControlsPlugin : public QObject, public QDesignerCustomWidgetCollectionInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QDesignerCustomWidgetCollectionInterface")
    Q_INTERFACES(QDesignerCustomWidgetCollectionInterface)

public:
    explicit TControlsPlugin(QObject* parent = nullptr);
    QList<QDesignerCustomWidgetInterface*> customWidgets() const override { return m_widgets; }

private:
    QList<QDesignerCustomWidgetInterface*> m_widgets;
};
