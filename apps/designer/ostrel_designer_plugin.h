// The Qt Designer plugin of the Ostrel bar: puts ostrel::OstrelWidget in Designer's
// widget box under "Ostrel" with its 16 x 15 toolbox picture, places it at its
// design size (3300 x 480 twips: 220 x 32 pixels at 96 DPI) with its six settings
// marked for saving, so that every .ui file stores them and uic or QUiLoader apply
// them when the form loads, and gives each setting the help string of the
// published interface as its tool tip in the property editor.
#pragma once

#include <QObject>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

namespace ostrel::designer {

class OstrelDesignerPlugin : public QObject, public QDesignerCustomWidgetInterface {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QDesignerCustomWidgetInterface")
  Q_INTERFACES(QDesignerCustomWidgetInterface)

 public:
  explicit OstrelDesignerPlugin(QObject* parent = nullptr);

  QString name() const override;
  QString group() const override;
  QString toolTip() const override;
  QString whatsThis() const override;
  QString includeFile() const override;
  QIcon icon() const override;
  bool isContainer() const override;
  QWidget* createWidget(QWidget* parent) override;
  bool isInitialized() const override;
  void initialize(QDesignerFormEditorInterface* core) override;
  QString domXml() const override;

 private:
  bool initialized_ = false;
};

}  // namespace ostrel::designer
