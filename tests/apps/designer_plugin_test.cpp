// The Qt Designer plugin, loaded as Designer loads it: its widget-box entry and
// picture, the XML it places (design size, the six settings, tool tips from the
// published interface), and a .ui file with all six settings loaded through
// QUiLoader, which must hand them to the bar, and the same form compiled by uic
// (forms/customer_form.ui), whose setupUi must apply all six.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QMap>
#include <QPluginLoader>
#include <QUiLoader>
#include <QWidget>
#include <QXmlStreamReader>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>
#include <memory>

#include "ostrel/ostrel.h"
#include "ostrel/ostrel_typeinfo.h"
#include "ostrel/qt/ostrel_widget.h"
#include "ostrel/qt/qt_toolbar.h"
#include "ui_customer_form.h"

namespace {

// Checks the plugin first through the interface object it exports, then through two forms that use
// its widget, one loaded at run time and one compiled in. Parse() reduces the plugin's XML to
// maps, so settings and tool tips are compared as whole sets. Plugin() keeps its loader in a
// static, so all callers share one loaded library and one instance, which belongs to the loader
// and must not be deleted. A failed load is recorded here and yields null, so callers assert on
// the result before using it.
QDesignerCustomWidgetInterface* Plugin() {
  static QPluginLoader loader(QStringLiteral(OSTREL_DESIGNER_PLUGIN));
  QObject* instance = loader.instance();
  EXPECT_NE(instance, nullptr) << loader.errorString().toStdString();
  return qobject_cast<QDesignerCustomWidgetInterface*>(instance);
}

// The size is passed along because a string_view need not end in a null character.
QString Help(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The maps compare without regard to document order, while set_by_name keeps it, so a comparison
// with that list also checks the order of the properties.
struct DomXml {
  QMap<QString, QString> properties;  // name -> value element and text, e.g. "bool:true"
  QMap<QString, QString> tooltips;
  QStringList set_by_name;  // properties written with stdset="0"
  QString geometry;
};

DomXml Parse(const QString& xml) {
  DomXml dom;
  QXmlStreamReader reader(xml);
  // Name of the property still waiting for its value. It is cleared once a value is taken, so a
  // later string or number element is not credited to it.
  QString property;
  while (!reader.atEnd()) {
    if (reader.readNext() != QXmlStreamReader::StartElement) continue;
    QString name = reader.name().toString();
    if (name == "property") {
      property = reader.attributes().value("name").toString();
      if (reader.attributes().value("stdset") == QStringLiteral("0")) dom.set_by_name << property;
    } else if (name == "tooltip") {
      QString tip_for = reader.attributes().value("name").toString();
      dom.tooltips[tip_for] = reader.readElementText();
    } else if (name == "rect") {
      QStringList parts;
      // Each readElementText() consumes one child up to its end tag, so the loop steps from child
      // to child and stops at the end of the rect. Four children holding 0, 0, 220 and 32 become
      // "0,0,220,32".
      while (reader.readNextStartElement())
        parts << reader.readElementText();
      dom.geometry = parts.join(',');
    } else if (!property.isEmpty() &&
               (name == "string" || name == "bool" || name == "number" || name == "enum")) {
      dom.properties[property] = name + ':' + reader.readElementText();
      property.clear();
    }
  }
  // atEnd() is also true after a parse error, so without this check malformed XML would pass for a
  // document that merely lacks settings.
  EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
  return dom;
}

TEST(DesignerPlugin, OffersTheBarInTheWidgetBoxWithItsPicture) {
  QDesignerCustomWidgetInterface* plugin = Plugin();
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(plugin->name(), "ostrel::OstrelWidget");
  EXPECT_EQ(plugin->group(), "Ostrel");
  EXPECT_EQ(plugin->includeFile(), "ostrel/qt/ostrel_widget.h");
  EXPECT_FALSE(plugin->isContainer());
  QList<QSize> sizes = plugin->icon().availableSizes();
  ASSERT_EQ(sizes.size(), 1);
  EXPECT_EQ(sizes[0], QSize(16, 15));
  // Created without a parent, so the test owns the widget and has to delete it.
  std::unique_ptr<QWidget> widget(plugin->createWidget(nullptr));
  ASSERT_NE(widget, nullptr);
  EXPECT_STREQ(widget->metaObject()->className(), "ostrel::OstrelWidget");
}

TEST(DesignerPlugin, PlacesTheBarAtItsDesignSizeWithTheSixSettingsAndTheirHelp) {
  QDesignerCustomWidgetInterface* plugin = Plugin();
  ASSERT_NE(plugin, nullptr);
  DomXml dom = Parse(plugin->domXml());
  // At 96 dots per inch a pixel is 15 twips: 3300 / 15 = 220 and 480 / 15 = 32.
  EXPECT_EQ(dom.geometry, "0,0,220,32");  // 3300 x 480 twips
  // The whole map is compared, so an extra property fails the test just as a missing one does.
  // Geometry stays out of it because Parse stores the rect separately.
  QMap<QString, QString> expected = {{"Server", "string:"},
                                     {"Connect", "string:"},
                                     {"RecordSource", "string:"},
                                     {"Enabled", "bool:true"},
                                     {"UpdateType", "enum:ostrel::OstrelWidget::UpdateTypeBatch"},
                                     {"FetchMetaData", "bool:false"}};
  EXPECT_EQ(dom.properties, expected);
  // uic must set each by name: a setter named after "Enabled" is QWidget's.
  EXPECT_EQ(dom.set_by_name, (QStringList{"Server", "Connect", "RecordSource", "Enabled",
                                          "UpdateType", "FetchMetaData"}));
  namespace ti = ostrel::typeinfo;
  // The expected texts come from the typeinfo constants, so a tool tip worded separately in the
  // plugin would fail here.
  QMap<QString, QString> tips = {{"Server", Help(ti::kHelpServer)},
                                 {"Connect", Help(ti::kHelpConnect)},
                                 {"RecordSource", Help(ti::kHelpRecordSource)},
                                 {"UpdateType", Help(ti::kHelpUpdateType)},
                                 {"FetchMetaData", Help(ti::kHelpFetchMetaData)}};
  EXPECT_EQ(dom.tooltips, tips);  // Enabled has no help string
}

TEST(DesignerPlugin, AFormLoadedFromUiHandsTheSettingsToTheBar) {
  ASSERT_NE(Plugin(), nullptr);
  QUiLoader loader;
  loader.addPluginPath(QStringLiteral(OSTREL_DESIGNER_PLUGIN_DIR));
  // Tells a plugin that was not found in the folder apart from a form that fails to load.
  ASSERT_TRUE(loader.availableWidgets().contains("ostrel::OstrelWidget"));
  // Apart from the empty Server, the values differ from those the plugin places (Enabled false,
  // UpdateType 1, FetchMetaData true), so a setting lost on the way shows up below.
  QByteArray ui = R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <class>CustomerForm</class>
 <widget class="QWidget" name="CustomerForm">
  <layout class="QVBoxLayout" name="layout">
   <item>
    <widget class="ostrel::OstrelWidget" name="bar">
     <property name="Server"><string notr="true"></string></property>
     <property name="Connect"><string notr="true">sqlite:/tmp/ostrel-designer-test.db</string></property>
     <property name="RecordSource"><string notr="true">customers</string></property>
     <property name="Enabled"><bool>false</bool></property>
     <property name="UpdateType"><number>1</number></property>
     <property name="FetchMetaData"><bool>true</bool></property>
    </widget>
   </item>
  </layout>
 </widget>
 <customwidgets>
  <customwidget>
   <class>ostrel::OstrelWidget</class>
   <extends>QWidget</extends>
   <header>ostrel/qt/ostrel_widget.h</header>
  </customwidget>
 </customwidgets>
</ui>
)";
  QBuffer buffer(&ui);
  std::unique_ptr<QWidget> form(loader.load(&buffer));
  ASSERT_NE(form, nullptr) << loader.errorString().toStdString();
  // The plugin carries its own copy of the front end, so the bar is read through
  // its Qt properties, which its getters answer from the component.
  auto* bar = form->findChild<QWidget*>("bar");
  ASSERT_NE(bar, nullptr);
  EXPECT_STREQ(bar->metaObject()->className(), "ostrel::OstrelWidget");
  EXPECT_EQ(bar->property("Server").toString(), "");
  EXPECT_EQ(bar->property("Connect").toString(), "sqlite:/tmp/ostrel-designer-test.db");
  EXPECT_EQ(bar->property("RecordSource").toString(), "customers");
  // Property names are case-sensitive: "Enabled" is the bar's setting, while isEnabled() on the
  // next line reads QWidget's own "enabled". Turning off the first must leave the second on.
  EXPECT_FALSE(bar->property("Enabled").toBool());
  EXPECT_TRUE(bar->isEnabled()) << "only the toolbar is disabled";
  EXPECT_EQ(bar->property("UpdateType").toInt(), ostrel::UpdateTypeCurrent);
  EXPECT_TRUE(bar->property("FetchMetaData").toBool());
}

TEST(DesignerPlugin, AFormCompiledByUicAppliesAllSixSettings) {
  // setupUi makes the widgets children of this form, which deletes them; the Ui object only holds
  // pointers to them.
  QWidget form;
  Ui::CustomerForm ui;
  ui.setupUi(&form);
  // This form uses the front end linked into the test, so the component can be reached directly
  // instead of through Qt properties.
  ostrel::Ostrel& bar = ui.bar->bar();
  EXPECT_EQ(bar.Server(), "");
  EXPECT_EQ(bar.Connect(), "sqlite:/tmp/ostrel-uic-test.db");
  EXPECT_EQ(bar.RecordSource(), "customers");
  EXPECT_FALSE(bar.Enabled());
  // The setting has to reach the toolbar as well as the component, so both are read.
  EXPECT_FALSE(ui.bar->toolbar().Enabled());
  EXPECT_TRUE(ui.bar->isEnabled()) << "only the toolbar is disabled";
  EXPECT_EQ(bar.UpdateType(), ostrel::UpdateTypeCurrent);
  EXPECT_TRUE(bar.FetchMetaData());
}

}  // namespace
