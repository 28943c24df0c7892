// The CHECKIO page: the 40-pin socket of the high-voltage programmer
// (Shape1-Shape44 and the AUTO sweep) and the ISP connector of the ISP
// programmer (ISP1-ISP10). A click drives one pin and shows what the
// programmer read back: red active, blue inactive. Each command runs on the
// window's worker; the sweep repaints pin by pin and stops with Stop or Esc.
#pragma once

#include <QWidget>

#include "core/pin_test.h"

class QGroupBox;
class QLabel;
class QToolButton;

namespace quorvel::ui {

class PinShape;
class TProgram;

class CheckioPage final : public QWidget {
  Q_OBJECT

 public:
  CheckioPage(TProgram& window, QWidget* parent);

  void ApplyLanguage(bool chinese);
  // The window's station exists (after its start): the page may ask it.
  void Attach();
  // Enables the pins the programmer in use has: the socket on the
  // high-voltage model, the ISP lines on the ISP model, AUTO on either.
  // Only while no operation runs (it asks the station).
  void ShowOffered();

  PinShape* Shape(int n) const { return shapes_[n - 1]; }  // 1..44
  PinShape* Isp(int n) const { return isp_[n - 1]; }       // 1..10
  bool Sweeping() const { return sweeping_; }
  // The sweep's time per pin on the wall clock (kSweepStepMs unless set).
  void SetSweepStepMs(int ms) { sweepStepMs_ = ms; }

  // Mouse down on Shape n (1..44), on ISP m (1..6), and the AUTO button.
  void SocketPinClick(int n);
  void IspLineClick(int m);
  void SweepClick();

 signals:
  // The sweep's step (SweepStep::Phase) for `pin` (1..45) is painted.
  void SweepStepShown(int pin, int phase);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* BuildSocket();
  QWidget* BuildIsp();
  void ShowSweepStep(const SweepStep& step);
  void PinClick(PinBus bus, PinShape* shape, int number);

  TProgram& window_;
  PinShape* shapes_[kSocketShapes] = {};
  PinShape* isp_[10] = {};
  QToolButton* auto_ = nullptr;
  QGroupBox* socketGroup_ = nullptr;
  QGroupBox* ispGroup_ = nullptr;
  bool socketOffered_ = false;
  bool ispOffered_ = false;
  bool sweeping_ = false;
  int sweepStepMs_ = static_cast<int>(kSweepStepMs);
  bool attached_ = false;
};

}  // namespace quorvel::ui
