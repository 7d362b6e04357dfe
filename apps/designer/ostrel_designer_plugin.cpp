// The Designer plugin: the widget-box entry of the Ostrel bar and the XML that
// Designer places for it. The tool tips come from the published interface
// description (ostrel/ostrel_typeinfo.h), so they read exactly as the type library.
#include "ostrel_designer_plugin.h"

#include <QIcon>
#include <QPixmap>
#include <string_view>

#include "ostrel/ostrel_typeinfo.h"
#include "ostrel/qt/ostrel_widget.h"
#include "toolbox_picture.h"

namespace ostrel::designer {
namespace {

// The six saved settings, in the order the component restores them, with the Qt
// property that holds each and the value a newly placed bar starts with. Each is
// written with stdset="0": uic then sets it by name instead of calling a setter
// named after it (for Enabled that would be QWidget::setEnabled).
struct Setting {
  const char* property;
  std::string_view member;  // name in the published interface
  const char* value_xml;
  bool text;
};
constexpr Setting kSettings[] = {
    {"Server", "Server", "<string notr=\"true\"></string>", true},
    {"Connect", "Connect", "<string notr=\"true\"></string>", true},
    {"RecordSource", "RecordSource", "<string notr=\"true\"></string>", true},
    {"Enabled", "Enabled", "<bool>true</bool>", false},
    {"UpdateType", "UpdateType", "<enum>ostrel::OstrelWidget::UpdateTypeBatch</enum>", false},
    {"FetchMetaData", "FetchMetaData", "<bool>false</bool>", false},
};

// Design size: 3300 x 480 twips at 15 twips to the pixel.
constexpr int kDesignWidth = 3300 / 15;
constexpr int kDesignHeight = 480 / 15;

QString HelpString(std::string_view member) {
  for (const auto& info : typeinfo::kMembers)
    if (info.name == member && !info.help_string.empty())
      return QString::fromUtf8(info.help_string.data(), qsizetype(info.help_string.size()));
  return {};
}

QString Properties() {
  QString xml = QStringLiteral(
                    "  <property name=\"geometry\"><rect><x>0</x><y>0</y><width>%1</width>"
                    "<height>%2</height></rect></property>\n")
                    .arg(kDesignWidth)
                    .arg(kDesignHeight);
  for (const Setting& s : kSettings)
    xml += QStringLiteral("  <property name=\"%1\" stdset=\"0\">%2</property>\n")
               .arg(QLatin1String(s.property), QLatin1String(s.value_xml));
  return xml;
}

QString PropertyHints() {
  QString xml;
  for (const Setting& s : kSettings) {
    QString help = HelpString(s.member);
    if (!help.isEmpty())
      xml += QStringLiteral("     <tooltip name=\"%1\">%2</tooltip>\n")
                 .arg(QLatin1String(s.property), help.toHtmlEscaped());
    if (s.text)
      xml += QStringLiteral(
                 "     <stringpropertyspecification name=\"%1\" notr=\"true\" "
                 "type=\"singleline\"/>\n")
                 .arg(QLatin1String(s.property));
  }
  return xml;
}

}  // namespace

OstrelDesignerPlugin::OstrelDesignerPlugin(QObject* parent) : QObject(parent) {}

QString OstrelDesignerPlugin::name() const {
  return QStringLiteral("ostrel::OstrelWidget");
}
QString OstrelDesignerPlugin::group() const {
  return QStringLiteral("Ostrel");
}
QString OstrelDesignerPlugin::toolTip() const {
  return QStringLiteral("Ostrel data-navigation bar");
}
QString OstrelDesignerPlugin::whatsThis() const {
  return QStringLiteral(
      "A data-navigation bar (First, Previous, Next, Last, Add, Delete, Save, Undo) over one "
      "recordset opened for RecordSource from Server and Connect. Bind editors and grids to it "
      "to build a data-entry form.");
}
QString OstrelDesignerPlugin::includeFile() const {
  return QStringLiteral("ostrel/qt/ostrel_widget.h");
}
QIcon OstrelDesignerPlugin::icon() const {
  return QIcon(QPixmap::fromImage(ToolboxPicture()));
}
bool OstrelDesignerPlugin::isContainer() const {
  return false;
}
// A bar on a form being designed answers no key: the designer's own shortcuts
// (Ctrl+S, Ctrl+N, ...) keep working while it is on the form.
QWidget* OstrelDesignerPlugin::createWidget(QWidget* parent) {
  auto* bar = new ostrel::OstrelWidget(parent);
  bar->setShortcutsEnabled(false);
  return bar;
}
bool OstrelDesignerPlugin::isInitialized() const {
  return initialized_;
}
void OstrelDesignerPlugin::initialize(QDesignerFormEditorInterface*) {
  initialized_ = true;
}

QString OstrelDesignerPlugin::domXml() const {
  return QStringLiteral(
             "<ui language=\"c++\" displayname=\"Ostrel\">\n"
             " <widget class=\"%1\" name=\"ostrel\">\n%2 </widget>\n"
             " <customwidgets>\n  <customwidget>\n   <class>%1</class>\n"
             "   <propertyspecifications>\n%3   </propertyspecifications>\n"
             "  </customwidget>\n </customwidgets>\n</ui>\n")
      .arg(name(), Properties(), PropertyHints());
}

}  // namespace ostrel::designer
