// The window's production record: File > Production record chooses the
// database every device of the window's Auto goes into (an SQLite file, a
// postgresql:// URL, or none), remembered with the project that was open or
// saved then. Auto records the way quorvel-cli auto --db does (the station's
// AutoRunRecord): the record is opened and the run's entry written before the
// first device after the record, the project or the images changed; each
// device's serial number comes from the database; a record that cannot be
// written refuses Auto with the reason in a box and the log; a record lost
// while a device was programmed keeps that device in the unsent-record file
// and refuses Auto until the record is chosen again.
#pragma once

#include <QObject>
#include <QString>
#include <string>
#include <vector>

#include "core/auto_sequence.h"
#include "station/record/auto_run_record.h"
#include "ui/settings.h"

class QMenu;

namespace quorvel::ui {

class TProgram;

class ProductionRecordControls final : public QObject {
  Q_OBJECT

 public:
  // Adds File > Production record to the window's File menu.
  explicit ProductionRecordControls(TProgram& window);

  // The records remembered in the settings, and back.
  void Load(const WindowSettings& settings);
  void Store(WindowSettings& settings) const;
  // The command line's --db (used for this session, ahead of the records
  // remembered with projects, never remembered itself), --lot, --station and
  // --operator-name.
  void SetCommandLine(const station::RecordChoice& choice);

  // A project was opened (or saved) at `path`: an opened project brings the
  // record remembered with it; the record in use is remembered with a saved
  // one, and with an opened one that has none.
  void ProjectChanged(const QString& path, bool saved);
  // Uses `target` (an SQLite file or a postgresql:// URL; empty: none) from
  // now on and remembers it with the project; a missing SQLite file is made
  // only when `mayCreate`. False when it cannot be opened: said in a box and
  // the log; it stays chosen and Auto is refused until it opens.
  bool Choose(const QString& target, bool mayCreate);

  // The record in use (empty: none).
  const QString& Target() const { return target_; }
  // The record as the panels show it: the file or the URL without its
  // password, and "(lost)" or "(cannot be opened)"; "none".
  QString Shown() const;

  // Before Auto starts, the options in the context: opens the record,
  // writes the run's entry when the run changed and reserves the device's
  // serial number. False (said in a box and the log) when Auto must not start.
  bool BeforeAuto();
  // After the Auto that BeforeAuto let start (GUI thread): records the device
  // the run reached, or gives the serial number back.
  void AfterAuto(const AutoReport& report, const Result& result);

 private:
  void ChooseFile();
  void ChooseServer();
  // Opens target_ anew; false with `error`. A missing SQLite file is made
  // only when `mayCreate`.
  bool OpenTarget(std::string& error, bool mayCreate);
  void Remember(const std::string& project, const std::string& record);
  void Refuse(const QString& text);
  void ShowInPanel();
  QString T(const Text& text) const;

  TProgram& window_;
  QMenu* menu_ = nullptr;
  QString target_;
  bool fromCommandLine_ = false;
  station::RecordChoice choice_;  // lot, station and operator; db unused
  std::string project_;
  std::string noProjectRecord_;
  std::vector<WindowSettings::ProjectRecord> remembered_;
  station::AutoRunRecord record_;
  std::string runKey_;
  bool pending_ = false;  // BeforeAuto let a run start
  bool lost_ = false;
  QString openError_;
};

}  // namespace quorvel::ui
