// The bar in Qt Designer's own form editor and property editor (Designer's
// components library, with the plugin loaded from the build as Designer loads it):
// the settings a form designer sees are the six of the bar plus ConfirmDelete, one
// "Enabled" only, UpdateType a choice of its enum's names. The property editor,
// with the bar selected on a form, is saved as a screenshot.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QSplitter>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QtDesigner/QDesignerComponents>
#include <QtDesigner/QDesignerFormEditorInterface>
#include <QtDesigner/QDesignerFormWindowInterface>
#include <QtDesigner/QDesignerFormWindowManagerInterface>
#include <QtDesigner/QDesignerIntegration>
#include <QtDesigner/QDesignerPropertyEditorInterface>

namespace {

const char kForm[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <class>CustomerForm</class>
 <widget class="QWidget" name="CustomerForm">
  <property name="geometry"><rect><x>0</x><y>0</y><width>420</width><height>240</height></rect></property>
  <widget class="ostrel::OstrelWidget" name="bar">
   <property name="geometry"><rect><x>10</x><y>10</y><width>220</width><height>32</height></rect></property>
  </widget>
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

TEST(DesignerPropertyEditor, ShowsTheBarsSettingsOneEnabledAndUpdateTypeByName) {
  // Designer finds plugins in <library path>/designer, where the build puts ours.
  QDir plugins(QStringLiteral(OSTREL_DESIGNER_PLUGIN_DIR));
  ASSERT_TRUE(plugins.cdUp());
  QCoreApplication::addLibraryPath(plugins.path());
  QDesignerComponents::initializeResources();
  QDesignerFormEditorInterface* core = QDesignerComponents::createFormEditor(nullptr);
  QObject* task_menus = QDesignerComponents::createTaskMenu(core, nullptr);
  QDesignerComponents::initializePlugins(core);
  {
    QSplitter window;
    QDesignerPropertyEditorInterface* editor =
        QDesignerComponents::createPropertyEditor(core, &window);
    core->setPropertyEditor(editor);
    new QDesignerIntegration(core, &window);
    QDesignerFormWindowInterface* form = core->formWindowManager()->createFormWindow(&window);
    window.insertWidget(0, form);
    ASSERT_TRUE(form->setContents(QString::fromUtf8(kForm)));
    core->formWindowManager()->setActiveFormWindow(form);
    QWidget* bar = form->mainContainer()->findChild<QWidget*>("bar");
    ASSERT_NE(bar, nullptr);
    ASSERT_STREQ(bar->metaObject()->className(), "ostrel::OstrelWidget")
        << "the plugin was not loaded";
    form->clearSelection();
    form->selectWidget(bar, true);
    editor->setObject(bar);

    // What the editor lists: the rows of its property tree.
    QStringList shown;
    for (QTreeWidget* tree : editor->findChildren<QTreeWidget*>())
      for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if (!(*it)->isHidden()) shown << (*it)->text(0);
    ASSERT_TRUE(shown.contains(QStringLiteral("objectName"))) << shown.join(' ').toStdString();
    for (const char* name :
         {"Server", "Connect", "RecordSource", "UpdateType", "FetchMetaData", "ConfirmDelete"})
      EXPECT_EQ(shown.count(QLatin1String(name)), 1) << name;
    EXPECT_EQ(shown.filter(QStringLiteral("enabled"), Qt::CaseInsensitive),
              QStringList{QStringLiteral("Enabled")});
    const QMetaProperty update_type =
        bar->metaObject()->property(bar->metaObject()->indexOfProperty("UpdateType"));
    ASSERT_TRUE(update_type.isEnumType());
    EXPECT_STREQ(update_type.enumerator().valueToKey(0), "UpdateTypeBatch");
    EXPECT_STREQ(update_type.enumerator().valueToKey(1), "UpdateTypeCurrent");

    window.resize(1150, 760);
    window.setSizes({470, 680});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(100);
    QDir().mkpath(QStringLiteral(OSTREL_SCREENSHOT_DIR));
    window.grab().save(QStringLiteral(OSTREL_SCREENSHOT_DIR "/designer_property_editor.png"));
  }  // the editor and the form go with the window, before the core they use
  delete task_menus;
  delete core;
}

}  // namespace
