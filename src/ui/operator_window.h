// Operator mode (quorvel --operator PROJECT): a window with only Auto, Stop,
// the production panel and the log, over a station window that stays hidden
// and holds the project. The project must be locked (quorvel-cli project
// lock); a file that changed since then refuses every run, naming the file.
// Every device goes into the production record of --db, else the one chosen
// with the project (ProductionRecordControls).
#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace quorvel::ui {

class TProgram;

class OperatorWindow final : public QWidget {
  Q_OBJECT

 public:
  // `station` must outlive this window; it is not shown.
  OperatorWindow(TProgram& station, const QString& project, QWidget* parent = nullptr);

  // Checks the lock and opens the project. False with `error` set (also shown
  // in the log, Auto stays off) when the project may not run.
  bool Open(QString& error);
  // Starts Auto after checking the lock again; false when refused or busy.
  bool StartAuto();
  int Good() const { return good_; }
  int Failed() const { return failed_; }

 private:
  bool CheckLock(QString& error);
  void Refuse(const QString& error);
  void AddLine(const QString& line, int colour);
  void UpdatePanel();

  TProgram& station_;
  QString project_;
  bool usable_ = false;
  int good_ = 0, failed_ = 0;
  QPushButton* auto_ = nullptr;
  QPushButton* stop_ = nullptr;
  QLabel* projectLabel_ = nullptr;
  QLabel* chipLabel_ = nullptr;
  QLabel* countsLabel_ = nullptr;
  QLabel* serialLabel_ = nullptr;
  QLabel* recordLabel_ = nullptr;
  QLabel* stateLabel_ = nullptr;
  QPlainTextEdit* log_ = nullptr;
};

}  // namespace quorvel::ui
