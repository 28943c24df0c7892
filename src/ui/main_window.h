// TProgram, the main window: the PROGRAM page with the chip selector, the
// labels, the Auto panel and the log; the side panel and the menus that run
// the device commands; the status bar with its progress bar; the CONFIG and
// Readme pages. Device commands run on a worker thread through the station's
// operation frame; while one runs every command control is disabled and the
// Stop button (or Esc) asks it to stop.
#pragma once

#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chipdb/catalogue.h"
#include "chipdb/part_description.h"
#include "core/hw/device_watch.h"
#include "core/operation.h"
#include "station/cable_wirings.h"
#include "station/station.h"
#include "ui/qt_port.h"
#include "ui/station_controller.h"
#include "ui/settings.h"
#include "ui/window_options.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QSlider;
class QSocketNotifier;
class QTabWidget;
class QTextEdit;
class QPlainTextEdit;
class QThread;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace quorvel::ui {

class CheckioPage;
class ConfigPage;
class ProgramChoices;
class TForm1;
class FileWatch;
class BufferPage;
class TForm2;
class GlobalHotkeys;
class ProgrammerControls;
class ProductionPanel;
class ProductionRecordControls;
class RecentFiles;
class TProgram final : public QMainWindow {
  Q_OBJECT

 public:
  // One device command: its menu item, the control of the part description
  // that offers it, and the core handler it runs.
  struct CommandEntry;

  explicit TProgram(WindowOptions options, QWidget* parent = nullptr);
  ~TProgram() override;

  // The start-up sequence: the language, the station with its hardware, the
  // catalogue, the readme and the first chip. False with `error` (one line)
  // when the station could not be built.
  bool Start(std::string& error);

  QtOperatorPort& Port() { return controller_->Port(); }
  // Runs the operations on its worker and signals their progress and end.
  StationController& Controller() { return *controller_; }
  // The programming context; only while no operation runs.
  ProgrammingContext& Context() { return controller_->Context(); }
  station::Station& Station() { return controller_->Station(); }
  const chipdb::ChipDatabase& Database() const { return db_; }
  bool Busy() const { return controller_->Busy(); }
  bool Chinese() const { return chinese_; }
  // The window's title: the program, its version and, when simulated, that.
  QString TitleText() const;
  const std::string& SettingsPath() const { return settingsFile_->Path(); }
  QTabWidget* Pages() const { return page_; }
  // The programmer's mode, family, power and serial-number controls and the firmware update.
  ProgrammerControls& Programmer() const { return *programmer_; }
  const WindowSettings& Settings() const { return settings_; }
  bool Simulated() const { return options_.simulate.has_value(); }
  // The BUFFER page (its editor commits pending edits before a save).
  BufferPage* Buffer() const { return bufferPage_; }
  // False until Start built the station.
  bool HasStation() const { return controller_->HasStation(); }
  // The CHECKIO page and the chip-picture window.
  CheckioPage* Checkio() const { return checkioPage_; }
  TForm1* ChipPicture() const { return form1_; }
  // The fuse and lock dialog, one for the whole run.
  TForm2* FuseDialog() const { return form2_; }

  // The catalogue menu's way of choosing a part; false when no entry is
  // named so (nothing changes) or the selection did not complete.
  bool SelectChip(const QString& name);
  // What Load Flash / Load Eeprom do once a file was chosen.
  void LoadFlash(const QString& path);
  void LoadEeprom(const QString& path);
  // Shows the buffers' lengths and the checksum again after a change made
  // outside the window's own commands (the editor's serial and calibration items).
  void RefreshBufferLabels() { ShowBufferLabels(); }
  // The PROGRAM page's choices into the context (before a project is saved).
  void StoreOptions() { CopyOptionsToContext(); }
  // The monitor of the loaded files and the change-triggered Auto.
  FileWatch* Watcher() const { return fileWatch_; }
  // File > Recent.
  RecentFiles* Recent() const { return recent_; }
  // File > Production record: the record of the devices Auto programs.
  ProductionRecordControls* ProductionRecord() const { return productionRecord_; }
  // "Changed Down": a change of a watched file starts Auto.
  bool ChangedDownChecked() const;

  // Starts a device command on the worker. False when it is refused: another
  // operation runs (busy, nothing is touched) or the part does not offer it.
  bool StartCommand(chipdb::CommandId id);
  // Runs any other operation on the worker the same way (the frame inside
  // `body` refuses what it refuses); `after` runs on the GUI thread once it
  // ended, before OperationFinished. False when another operation runs.
  // `step` names it in the log line of a failure ("Operation" when empty).
  bool StartOperation(std::function<Outcome(ProgrammingContext&)> body, std::function<void(Outcome)> after = {},
                      const QString& step = QString());
  // Watches programmers arriving and leaving: each settled burst identifies
  // the programmer again (after the running operation, if one runs).
  void WatchDevices(std::unique_ptr<DeviceWatch> watch);
  // Says in the log which programmer an operation would use now, unless the
  // log's last such line says the same.
  void IdentifyProgrammer();
  int Identifications() const { return identifications_; }

  // The outcome of the last operation that ended.
  Outcome LastOutcome() const { return controller_->LastOutcome(); }

 public slots:
  void EraseChip1Click() { StartCommand(chipdb::CommandId::EraseChip); }
  void BlankCheck1Click() { StartCommand(chipdb::CommandId::BlankCheck); }
  void ReadSignature1Click() { StartCommand(chipdb::CommandId::ReadSignature); }
  void ReadFlash1Click() { StartCommand(chipdb::CommandId::ReadFlash); }
  void WriteFlash1Click() { StartCommand(chipdb::CommandId::WriteFlash); }
  void VerifyFlash1Click() { StartCommand(chipdb::CommandId::VerifyFlash); }
  void ReadEeprom1Click() { StartCommand(chipdb::CommandId::ReadEeprom); }
  void WriteEEprom1Click() { StartCommand(chipdb::CommandId::WriteEeprom); }
  void VerifyEEprom1Click() { StartCommand(chipdb::CommandId::VerifyEeprom); }
  void ProgramFuse1Click() { StartCommand(chipdb::CommandId::ProgramFuse); }
  void LockChip1Click() { StartCommand(chipdb::CommandId::LockChip); }
  void Auto1Click() { StartCommand(chipdb::CommandId::Auto); }
  // Asks the running operation to stop (Stop button, Esc).
  void StopOperation();

 signals:
  // An operation ended on the worker and the window shows its results.
  void OperationFinished(int outcome);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildMenus();
  // Alt+letter for the menu bar's menus, once the captions are set.
  void AddAccessKeys();
  QWidget* BuildSidePanel();
  QWidget* BuildProgramPage();
  QWidget* BuildReadmePage();
  void BuildStatusBar();
  void LoadCatalogueIntoSelector();
  void ShowReadme();
  void AfterSelection();
  void RebuildCommandButtons();
  void UpdateEnabled();
  void ShowBufferLabels();
  void CopyOptionsToContext();
  void OnOperationEnded(int outcome);
  // False (said in a box and the log) when Write Image would carry no Flash data.
  bool ImageWriteHasData();
  // The Signature label after an operation read one; a foreign one is logged.
  void ShowSignatureRead(const std::array<uint8_t, 3>& read);
  void AddLogLine(const QString& line, int colour);
  void LoadFileDialog(bool eeprom);
  void SaveFileDialog(bool eeprom);
  void ShowProgrammerButtons();
  void About1Click();
  // The double-click on a size label: asks, then clears that buffer.
  void ClearBufferAsked(bool eeprom);
  // The settings' command keys: defaults when never set, a clash said in the log.
  void SettleHotKeys();
  void ApplySettings();
  void SaveSettings();
  // The checked command keys as system-wide hotkeys (start-up only).
  void RegisterGlobalHotkeys();
  void GlobalHotkeyPressed(int id);
  const CommandEntry* EntryFor(chipdb::CommandId id) const;
  // True when the selected part offers the command.
  bool Offered(const CommandEntry& entry) const;
  QString T(const Text& text) const;

  WindowOptions options_;
  bool chinese_ = false;
  std::unique_ptr<StationController> controller_;
  chipdb::ChipDatabase db_;
  std::unique_ptr<DeviceWatch> watch_;
  QSocketNotifier* watchNotifier_ = nullptr;
  bool identifyPending_ = false;
  int identifications_ = 0;
  QString lastProgrammerLine_;
  std::unique_ptr<SettingsFile> settingsFile_;
  WindowSettings settings_;

  // Widgets the window updates (the rest are found by object name).
  QTabWidget* page_ = nullptr;
  ProgrammerControls* programmer_ = nullptr;
  BufferPage* bufferPage_ = nullptr;
  CheckioPage* checkioPage_ = nullptr;
  TForm1* form1_ = nullptr;
  QComboBox* comboBox1_ = nullptr;
  QMenu* popupMenu3_ = nullptr;
  FileWatch* fileWatch_ = nullptr;
  ProductionPanel* production_ = nullptr;
  RecentFiles* recent_ = nullptr;
  ProductionRecordControls* productionRecord_ = nullptr;
  QWidget* groupBox5_ = nullptr;
  QLabel* signature_ = nullptr;
  QLabel* fuseVal1_ = nullptr;
  QLabel* fuseVal2_ = nullptr;
  QLabel* lockVal_ = nullptr;
  TForm2* form2_ = nullptr;
  QLabel* flashFileSize_ = nullptr;
  QLabel* eeFileSize_ = nullptr;
  QLabel* checkSum_ = nullptr;
  QTextEdit* richEdit1_ = nullptr;
  QPlainTextEdit* memo2_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* statusPanels_[5] = {};
  QPushButton* stopButton_ = nullptr;
  QPushButton* startButton_ = nullptr;
  QPushButton* readSign_ = nullptr;
  QPushButton* eraseBotton_ = nullptr;
  QToolButton* toolButton15_ = nullptr;
  QToolButton* toolButton17_ = nullptr;
  QSlider* setSpeed_ = nullptr;
  ConfigPage* configPage_ = nullptr;
  ProgramChoices* choices_ = nullptr;
  QWidget* sidePanel_ = nullptr;
  QVBoxLayout* commandButtons_ = nullptr;
  QWidget* commandButtonHost_ = nullptr;
  std::map<chipdb::CommandId, QAction*> commandActions_;
  GlobalHotkeys* hotkeys_ = nullptr;
  QList<QWidget*> lockedWhileBusy_;
  QStringList keyClashes_;  // the settings' command keys given twice, for the log
};

}  // namespace quorvel::ui
