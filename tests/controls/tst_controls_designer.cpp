// The Designer plugin: the library's page of the widget box and forms built through it.
// This program does not link the controls itself; everything comes from the plugin.

#include "tests/support/TestMain.h"

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QMetaProperty>
#include <QPluginLoader>
#include <QUiLoader>
#include <QtUiPlugin/QDesignerCustomWidgetCollectionInterface>

class TestControlsDesigner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void widgetBoxPage()
    {
        // QPluginLoader opens the plugin file whose path the build supplies, and a failed load
        // reports the loader's own error text as the failure message.
        QPluginLoader plugin(QStringLiteral(NEBULIFT_DESIGNER_PLUGIN));
        QVERIFY2(plugin.load(), qPrintable(plugin.errorString()));
        // The cast only succeeds if the plugin's root object is a collection of widget interfaces;
        // a plugin that exposes a single widget would leave collection null.
        auto* collection =
            qobject_cast<QDesignerCustomWidgetCollectionInterface*>(plugin.instance());
        QVERIFY(collection);

        // The collection's order is checked against a fixed list at the end, so adding a control
        // means adding its name there in the same position.
        const QList<QDesignerCustomWidgetInterface*> widgets = collection->customWidgets();
        QStringList names;
        QList<QImage> icons;
        for (QDesignerCustomWidgetInterface* w : widgets) {
            names << w->name();
            // Each control has a picture of its own in the widget box, not the generic one.
            const QImage icon = w->icon().pixmap(22, 22).toImage();
            QVERIFY2(!icon.isNull(), qPrintable(w->name()));
            // QImage equality compares pixels, so two controls that share one picture fail here
            // under the name of the second.
            QVERIFY2(!icons.contains(icon), qPrintable(w->name()));
            icons << icon;
            QCOMPARE(w->group(), QStringLiteral("Custom"));
            // Forms include the header by its folder, as the library's own code does.
            QVERIFY2(w->includeFile().endsWith(u'/' + w->name().mid(1) + u".h"_qs),
                     qPrintable(w->includeFile()));
            QVERIFY2(QFileInfo::exists(qEnvironmentVariable("NEBULIFT_SOURCE_DIR") + u'/' +
                                       w->includeFile()),
                     qPrintable(w->includeFile()));
            QVERIFY(!w->isContainer());
            // The XML that Designer places in a form must name the control's class, so the form
            // later asks for that same class.
            QVERIFY(w->domXml().contains(QStringLiteral("class=\"%1\"").arg(w->name())));
            // With no parent the unique_ptr is the widget's only owner and deletes it at the end
            // of each pass.
            std::unique_ptr<QWidget> widget(w->createWidget(nullptr));
            // The meta-object's class name must equal the widget box name, since a loader creates
            // the control by that name.
            QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), w->name());
            const QMetaObject* meta = widget->metaObject();
            QVERIFY(meta->indexOfProperty("CanCustomize") >= 0);
            // Every control has CanCustomize, but only some have CharFilter; where it exists it
            // must be an enum whose value 3 is named chOneCap, so Designer offers the rules by
            // name.
            const int rule = meta->indexOfProperty("CharFilter");
            if (rule >= 0) {
                QVERIFY(meta->property(rule).isEnumType());
                QCOMPARE(meta->property(rule).enumerator().valueToKey(3), "chOneCap");
            }
        }
        // Fixes both the set of six controls and their order.
        QCOMPARE(names, QStringList({u"TMyEdit"_qs, u"TMyComboBox"_qs, u"TMyDBEdit"_qs,
                                     u"TMyDBLookupComboBox"_qs, u"TMyDBGrid"_qs, u"TMyBitBtn"_qs}));
    }

    void formThroughThePlugin()
    {
        QUiLoader loader;
        // Only the plugin's own folder is searched, so TMyEdit can only come from a plugin in that
        // folder.
        loader.clearPluginPaths();
        loader.addPluginPath(QFileInfo(QStringLiteral(NEBULIFT_DESIGNER_PLUGIN)).absolutePath());
        QVERIFY(loader.availableWidgets().contains(u"TMyEdit"_qs));

        QFile file(QStringLiteral(NEBULIFT_EDIT_FORM));
        QVERIFY(file.open(QIODevice::ReadOnly));
        std::unique_ptr<QWidget> form(loader.load(&file));
        QVERIFY2(form, qPrintable(loader.errorString()));

        // The stored text comes before the rule, which empties it again.
        QWidget* hours = form->findChild<QWidget*>(QStringLiteral("HoursEdit"));
        QVERIFY(hours);
        QCOMPARE(QString::fromLatin1(hours->metaObject()->className()), u"TMyEdit"_qs);
        // Values are read as ints through properties because the enum types are not available
        // here: 6 is chNumber's value and 1 is dtNone's, as tst_myedit's propertiesForForms and
        // formCompiledByUic show.
        QCOMPARE(hours->property("text").toString(), QString());
        QCOMPARE(hours->property("CharFilter").toInt(), 6);
        QCOMPARE(hours->property("DateAge").toInt(), 1);
        QCOMPARE(hours->property("maxLength").toInt(), 5);
        // CountEdit keeps its stored text, unlike HoursEdit.
        QCOMPARE(form->findChild<QWidget*>(QStringLiteral("CountEdit"))->property("text"),
                 QVariant(u"40"_qs));

        // The combo box and button checks show that the loader sets each control's own properties,
        // not only those of TMyEdit.
        QWidget* code = form->findChild<QWidget*>(QStringLiteral("CBCode"));
        QCOMPARE(code->property("ErrorMessage").toString(), u"Codice errato"_qs);
        QCOMPARE(code->property("ExactListValue").toBool(), false);
        QCOMPARE(form->findChild<QWidget*>(QStringLiteral("OkButton"))->property("CanCustomize"),
                 QVariant(true));
    }
};

NEBULIFT_TEST_MAIN(TestControlsDesigner)
#include "tst_controls_designer.moc"
