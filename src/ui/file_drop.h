// Files dropped on the window: each is loaded as its name says (FileKind:
// ".eep" into the EEPROM buffer, ".prj" as a project, the image formats into
// the Flash buffer), in the order dropped. A file of another kind, a folder
// or a drop while an operation runs loads nothing and says why in the log.
#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

namespace quorvel::ui {

class TProgram;

class FileDrop final : public QObject {
  Q_OBJECT

 public:
  explicit FileDrop(TProgram& window);

  // What a drop of `urls` does; returns how many files were loaded.
  int Drop(const QList<QUrl>& urls);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TProgram& window_;
};

}  // namespace quorvel::ui
