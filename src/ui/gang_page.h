// The Gang page: one tile per attached programmer (HID programmers and USBasp
// devices) with its id, chip, PASS/FAIL and the count of devices it passed.
// "Auto on all" runs the Auto chain of the PROGRAM page on every tile at
// once, each programmer with its own station on its own thread, with serial
// numbers from one counter the tiles share (it starts at the window's serial
// number, and the window's number follows it); each tile's Stop stops its
// programmer, "Stop all" every one. The tiles' log lines, boxes and questions
// stay on the tile (a question is answered No): several programmers cannot
// ask the operator at once.
#pragma once

#include <QWidget>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "station/gang.h"

class QGridLayout;
class QLabel;
class QPushButton;

namespace quorvel::ui {

class TProgram;

class GangPage final : public QWidget {
  Q_OBJECT

 public:
  // Adds itself to the window's pages.
  explicit GangPage(TProgram& window);
  ~GangPage() override;

  // Builds one tile per attached programmer (not while a gang runs).
  void FindProgrammers();
  // Starts the Auto chain on every tile; false when refused (a gang or a
  // window operation runs, no tile, no chip).
  bool AutoOnAll();
  void StopAll();
  bool Running() const { return runner_.joinable(); }
  int Tiles() const { return static_cast<int>(tiles_.size()); }

 signals:
  // A gang run ended (every tile has its result).
  void GangFinished();

 private:
  struct Tile;
  class TilePort;

  void showEvent(QShowEvent* event) override;
  // The captions in the window's language (chosen only once it started).
  void Retranslate();
  void ShowResult(int tile, const station::GangOutcome& outcome);
  void Finished();
  void UpdateButtons();

  TProgram& window_;
  QGridLayout* grid_ = nullptr;
  QPushButton* find_ = nullptr;
  QPushButton* autoAll_ = nullptr;
  QPushButton* stopAll_ = nullptr;
  QLabel* note_ = nullptr;
  std::vector<std::unique_ptr<Tile>> tiles_;
  std::unique_ptr<station::GangSerialCounter> counter_;
  std::unique_ptr<station::GuardedSerialSource> serials_;
  std::thread runner_;
  std::atomic<bool> stopping_{false};  // Stop all: members not yet started stay untouched
};

}  // namespace quorvel::ui
