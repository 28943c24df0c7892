/*
 * Runs several programmers side by side. FindProgrammers makes one Tile per listed HID programmer
 * or USBasp, each with its own TilePort and with a station built from the window station's config
 * under that programmer's id. AutoOnAll copies the window context's production setup into each
 * tile's context and starts one runner thread. That thread calls station::RunGang over the tiles
 * that have a station, drawing serial numbers from a counter kept for the page's session. Worker
 * threads never touch widgets: TilePort and the outcome callback queue lambdas onto the page's
 * thread, which set the labels. Finished joins the runner and moves the window's serial number to
 * the counter's next unused value.
 */
#include "ui/gang_page.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QShowEvent>
#include <mutex>

#include "core/context.h"
#include "core/texts.h"
#include "station/programmers.h"
#include "station/station.h"
#include "ui/main_window.h"
#include "ui/production_record.h"

namespace quorvel::ui {

namespace {

constexpr Text kGangTab{"Gang", "多机烧录"};
constexpr Text kFind{"Find programmers", "查找编程器"};
constexpr Text kAutoAll{"Auto on all", "全部自动"};
constexpr Text kStopAll{"Stop all", "全部停止"};
constexpr Text kStop{"Stop", "停止"};
constexpr Text kPassedCount{"Passed: %1", "通过: %1"};
constexpr Text kRunning{"running", "烧录中"};
constexpr Text kNoProgrammer{"No programmer is attached.", "没有连接编程器。"};
constexpr Text kNoChip{"No chip selected", "没有选择芯片"};
constexpr Text kAnsweredNo{"%1: %2 (answered No)", "%1: %2 (回答: 否)"};
constexpr Text kNotRecorded{
    "The Gang page does not write the production record that is chosen: no serial number may come from two "
    "places. Choose None under File > Production record to run the gang.",
    "多机烧录不写入已选择的生产记录: 同一个序列号不能有两个来源。请在 文件 > 生产记录 中选择“不记录”后再运行。"};

// Tiles per grid row: tile i goes to row i / 3, column i % 3, so the fifth tile (index 4) lands at
// row 1, column 1.
constexpr int kColumns = 3;

}  // namespace

// The tile's labels and Stop button are children of frame, so deleting frame removes them all.
// station is declared after port, so it is destroyed first, while the port it was built over still
// exists. passed counts results of Ok since the tile was built.
struct GangPage::Tile {
  std::string id;
  QFrame* frame = nullptr;
  QLabel* chip = nullptr;
  QLabel* result = nullptr;
  QLabel* count = nullptr;
  QLabel* message = nullptr;
  QPushButton* stop = nullptr;
  std::unique_ptr<TilePort> port;
  std::unique_ptr<station::Station> station;
  int passed = 0;
};

// A tile's operator port, called on its programmer's thread: lines go to the
// tile on the GUI thread, the last error box is kept for the result.
class GangPage::TilePort final : public OperatorPort {
 public:
  // tile is the index in tiles_ that this port's text goes to; chinese picks the language of the
  // answered-No line.
  TilePort(GangPage& page, int tile, bool chinese) : page_(page), tile_(tile), chinese_(chinese) {}

  // Only Error boxes are kept as the last error, but every box's text, whatever its icon, becomes
  // the tile's message. The mutex is needed because the programmer's thread writes lastError_
  // while TakeLastError may run on another thread.
  void MessageBox(std::string_view, std::string_view text, BoxIcon icon) override {
    if (icon == BoxIcon::Error) {
      std::lock_guard<std::mutex> hold(lock_);
      lastError_ = text;
    }
    Post(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
  }
  // No operator is asked: the question shows on the tile with its caption and text, and false
  // makes the step take its No branch.
  bool QuestionBox(std::string_view caption, std::string_view text, BoxIcon) override {
    Post(QString::fromUtf8(Tr(kAnsweredNo, chinese_))
             .arg(QString::fromUtf8(caption.data(), static_cast<int>(caption.size())),
                  QString::fromUtf8(text.data(), static_cast<int>(text.size()))));
    return false;
  }
  // Returns false without touching the answer string.
  bool InputBox(std::string_view, std::string_view, std::string&) override { return false; }
  // Only status panel 1 reaches the tile; text for other panels is dropped.
  void SetStatus(int panel, std::string_view text) override {
    if (panel == 1) Post(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
  }
  // Progress, pumping, beeps and page enabling have no counterpart on a tile and do nothing.
  void ProgressVisible(bool) override {}
  void ProgressMax(int) override {}
  void ProgressPosition(int) override {}
  // The colour is ignored, and each line replaces the previous message, so the tile shows only the
  // latest.
  void InsertLogLine(std::string_view line, LogColour) override {
    Post(QString::fromUtf8(line.data(), static_cast<int>(line.size())));
  }
  void Pump() override {}
  void Beep() override {}
  void SetProgramPageEnabled(bool) override {}

  // Hands over the last error and leaves it empty. AutoOnAll calls it before a run to drop a stale
  // error, and gives each gang member a callable that calls it.
  std::string TakeLastError() {
    std::lock_guard<std::mutex> hold(lock_);
    std::string text;
    text.swap(lastError_);
    return text;
  }

 private:
  // Runs on the programmer's thread. The page pointer, the index and the text are copied into a
  // lambda queued to the page's thread, where the label is set. The index check drops a line whose
  // tile no longer exists once tiles_ has been rebuilt shorter.
  void Post(const QString& text) {
    GangPage* page = &page_;
    const int tile = tile_;
    QMetaObject::invokeMethod(
        page,
        [page, tile, text] {
          if (tile < static_cast<int>(page->tiles_.size())) page->tiles_[tile]->message->setText(text);
        },
        Qt::QueuedConnection);
  }

  GangPage& page_;
  int tile_;
  bool chinese_;
  std::mutex lock_;
  std::string lastError_;
};

// Parents itself to the window's page widget and adds itself as a tab. The grid stays empty until
// FindProgrammers fills it.
GangPage::GangPage(TProgram& window) : QWidget(window.Pages()), window_(window) {
  setObjectName("GangPage");
  const bool zh = window_.Chinese();
  auto* column = new QVBoxLayout(this);
  auto* buttons = new QHBoxLayout;
  find_ = new QPushButton(QString::fromUtf8(Tr(kFind, zh)), this);
  find_->setObjectName("GangFind");
  autoAll_ = new QPushButton(QString::fromUtf8(Tr(kAutoAll, zh)), this);
  autoAll_->setObjectName("GangAutoAll");
  stopAll_ = new QPushButton(QString::fromUtf8(Tr(kStopAll, zh)), this);
  stopAll_->setObjectName("GangStopAll");
  buttons->addWidget(find_);
  buttons->addWidget(autoAll_);
  buttons->addWidget(stopAll_);
  buttons->addStretch(1);
  column->addLayout(buttons);
  note_ = new QLabel(this);
  note_->setObjectName("GangNote");
  column->addWidget(note_);
  grid_ = new QGridLayout;
  // Tiles of one width, however many there are.
  for (int c = 0; c < kColumns; ++c) grid_->setColumnStretch(c, 1);
  column->addLayout(grid_);
  column->addStretch(1);
  connect(find_, &QPushButton::clicked, this, &GangPage::FindProgrammers);
  connect(autoAll_, &QPushButton::clicked, this, [this] { AutoOnAll(); });
  connect(stopAll_, &QPushButton::clicked, this, &GangPage::StopAll);
  window_.Pages()->addTab(this, QString::fromUtf8(Tr(kGangTab, zh)));
  // With no tiles and no runner, only Find is enabled.
  UpdateButtons();
}

// Retranslate runs before the base class handles the show, so the page appears with current
// captions.
void GangPage::showEvent(QShowEvent* event) {
  Retranslate();
  QWidget::showEvent(event);
}

void GangPage::Retranslate() {
  const bool zh = window_.Chinese();
  // indexOf gives -1 when the page is not among the window's pages, and the tab text is then left
  // alone.
  if (const int index = window_.Pages()->indexOf(this); index >= 0)
    window_.Pages()->setTabText(index, QString::fromUtf8(Tr(kGangTab, zh)));
  find_->setText(QString::fromUtf8(Tr(kFind, zh)));
  autoAll_->setText(QString::fromUtf8(Tr(kAutoAll, zh)));
  stopAll_->setText(QString::fromUtf8(Tr(kStopAll, zh)));
  for (auto& tile : tiles_) {
    tile->stop->setText(QString::fromUtf8(Tr(kStop, zh)));
    tile->count->setText(QString::fromUtf8(Tr(kPassedCount, zh)).arg(tile->passed));
  }
}

// StopAll only asks the programmers to stop. The join then waits for RunGang to return, so the
// thread never outlives the tiles it uses.
GangPage::~GangPage() {
  StopAll();
  if (runner_.joinable()) runner_.join();
}

void GangPage::FindProgrammers() {
  // Refused while a gang or the window's own operation runs, or without a station: rebuilding
  // would destroy the stations a run uses.
  if (Running() || window_.Busy() || !window_.HasStation()) return;
  const bool zh = window_.Chinese();
  // Deleting each frame deletes its labels and Stop button; the Tile objects, with their ports and
  // stations, go with clear().
  for (auto& tile : tiles_) delete tile->frame;
  tiles_.clear();
  const station::StationConfig base = window_.Station().Config();
  for (const station::ProgrammerEntry& entry : window_.Station().ListProgrammers()) {
    // Entries of other families are skipped and take no index.
    if (entry.family != station::ProgrammerFamily::HidProgrammer && entry.family != station::ProgrammerFamily::Usbasp)
      continue;
    const int index = static_cast<int>(tiles_.size());
    auto tile = std::make_unique<Tile>();
    tile->id = entry.id;
    tile->port = std::make_unique<TilePort>(*this, index, zh);
    // Each tile's config is the window station's config, differing only in programmerId.
    station::StationConfig config = base;
    config.programmerId = entry.id;
    station::BuildResult built = station::Station::Build(config, *tile->port);
    // Build may fail. station is then null, the tile is still shown with built.message as its
    // text, and AutoOnAll leaves it out.
    tile->station = std::move(built.station);

    tile->frame = new QFrame(this);
    tile->frame->setObjectName(QString::fromStdString("GangTile:" + entry.id));
    tile->frame->setFrameShape(QFrame::StyledPanel);
    auto* box = new QVBoxLayout(tile->frame);
    auto* id = new QLabel(QString::fromStdString(entry.id), tile->frame);
    id->setStyleSheet("font-weight: bold");
    tile->chip = new QLabel(tile->frame);
    tile->result = new QLabel(tile->frame);
    tile->result->setObjectName("GangResult");
    tile->result->setStyleSheet("font-size: 18pt; font-weight: bold");
    tile->count = new QLabel(QString::fromUtf8(Tr(kPassedCount, zh)).arg(0), tile->frame);
    tile->count->setObjectName("GangCount");
    tile->message = new QLabel(QString::fromStdString(built.station ? "" : built.message), tile->frame);
    tile->message->setWordWrap(true);
    tile->stop = new QPushButton(QString::fromUtf8(Tr(kStop, zh)), tile->frame);
    tile->stop->setObjectName("GangStop");
    for (QWidget* w : std::initializer_list<QWidget*>{id, tile->chip, tile->result, tile->count, tile->message})
      box->addWidget(w);
    box->addWidget(tile->stop, 0, Qt::AlignLeft);
    Tile* raw = tile.get();
    // raw stays valid while the button exists, because the button belongs to the frame, which is
    // deleted before its Tile. A stop is requested only from a running context.
    connect(tile->stop, &QPushButton::clicked, this, [raw] {
      if (raw->station && raw->station->Context().Running()) raw->station->Context().RequestStop();
    });
    grid_->addWidget(tile->frame, index / kColumns, index % kColumns);
    tiles_.push_back(std::move(tile));
  }
  note_->setText(tiles_.empty() ? QString::fromUtf8(Tr(kNoProgrammer, zh)) : QString());
  Retranslate();
  UpdateButtons();
}

// StoreOptions runs before the window's context is read, so the copies made below get what it
// stored.
bool GangPage::AutoOnAll() {
  if (Running() || window_.Busy() || !window_.HasStation() || tiles_.empty()) return false;
  const bool zh = window_.Chinese();
  window_.StoreOptions();
  ProgrammingContext& mine = window_.Context();
  if (!mine.ChipSelected || !mine.CurrentChip) {
    note_->setText(QString::fromUtf8(Tr(kNoChip, zh)));
    return false;
  }
  // The window's record hands out its own serial numbers; the gang's counter
  // knows nothing of them.
  if (window_.ProductionRecord() && !window_.ProductionRecord()->Target().isEmpty()) {
    note_->setText(QString::fromUtf8(Tr(kNotRecorded, zh)));
    return false;
  }
  note_->clear();
  // One counter for the whole session of the page, so that a number is never
  // handed out twice; it starts where the window's serial number stands.
  if (!counter_ || counter_->Unused() < mine.SerialNumber) {
    // For example, with Unused() at 105, a window number of 200 starts a new counter at 200. A
    // window number of 50 keeps the counter at 105.
    counter_ = std::make_unique<station::GangSerialCounter>(mine.SerialNumber);
    // serials_ is made from *counter_, so it is replaced together with it.
    serials_ = std::make_unique<station::GuardedSerialSource>(*counter_);
  }
  std::vector<station::GangMember> members;
  std::vector<int> tileOf;
  for (size_t i = 0; i < tiles_.size(); ++i) {
    Tile& tile = *tiles_[i];
    // Tiles without a station are left out, and tileOf maps a member's position back to its tile.
    // For example, tiles 0 and 2 with tile 1 skipped give tileOf {0, 2}.
    if (!tile.station) continue;
    ProgrammingContext& ctx = tile.station->Context();
    station::CopyProductionSetup(mine, ctx);
    // Drops an error left from an earlier run, so the member's callable reports only this run's
    // errors.
    tile.port->TakeLastError();
    tile.chip->setText(QString::fromStdString(mine.CurrentChip->Name));
    tile.result->setText(QString::fromUtf8(Tr(kRunning, zh)));
    tile.result->setStyleSheet("font-size: 18pt; font-weight: bold");
    TilePort* port = tile.port.get();
    // port stays valid through the run because FindProgrammers refuses to rebuild the tiles while
    // Running().
    members.push_back({tile.id, &ctx, [port] { return port->TakeLastError(); }});
    tileOf.push_back(static_cast<int>(i));
  }
  // No tile has a station: no thread is started, and no tile was changed above.
  if (members.empty()) return false;
  station::SerialSource* serials = serials_.get();
  // Reset before the thread starts, so a Stop all from an earlier run does not stop this one.
  stopping_ = false;
  // members and tileOf are moved into the runner, which owns them. Running() is true from here
  // until Finished joins the thread.
  runner_ = std::thread([this, members = std::move(members), tileOf = std::move(tileOf), serials] {
    station::RunGang(
        members, serials, nullptr,
        [this, &tileOf](size_t member, const station::GangOutcome& outcome) {
          const int tile = tileOf[member];
          QMetaObject::invokeMethod(
              this, [this, tile, outcome] { ShowResult(tile, outcome); }, Qt::QueuedConnection);
        },
        &stopping_);
    // Posted from the same thread after every result, so Finished runs after the results are
    // shown.
    QMetaObject::invokeMethod(this, [this] { Finished(); }, Qt::QueuedConnection);
  });
  UpdateButtons();
  return true;
}

// Sets stopping_, which RunGang reads through its pointer, and asks each running context to stop.
// It does not wait.
void GangPage::StopAll() {
  if (!Running()) return;
  stopping_ = true;
  for (auto& tile : tiles_)
    if (tile->station && tile->station->Context().Running()) tile->station->Context().RequestStop();
}

void GangPage::ShowResult(int index, const station::GangOutcome& outcome) {
  // Drops a result for a tile that no longer exists.
  if (index >= static_cast<int>(tiles_.size())) return;
  Tile& tile = *tiles_[index];
  const station::DeviceRecord& d = outcome.record;
  const bool pass = d.result == station::DeviceResult::Ok;
  if (pass) ++tile.passed;
  // Ok shows PASS in green; Cancelled shows STOP and any other result FAIL, both in red.
  tile.result->setText(pass ? "PASS" : d.result == station::DeviceResult::Cancelled ? "STOP" : "FAIL");
  tile.result->setStyleSheet(QString("font-size: 18pt; font-weight: bold; color: %1").arg(pass ? "green" : "red"));
  tile.count->setText(QString::fromUtf8(Tr(kPassedCount, window_.Chinese())).arg(tile.passed));
  // For example, a failing step "Verify Flash" with message "mismatch" and serial 17 gives "SN 17
  // Verify Flash: mismatch", and a pass with serial 17 gives "SN 17". A record error adds a second
  // line.
  QString text = pass ? QString() : QString::fromStdString(d.failingStep + ": " + d.message);
  if (!d.serial.empty()) text = QString::fromStdString("SN " + d.serial + (text.isEmpty() ? "" : "  ")) + text;
  if (!outcome.recordError.empty()) text += "\n" + QString::fromStdString(outcome.recordError);
  tile.message->setText(text);
}

void GangPage::Finished() {
  // The runner posted this call as its last act, so the join waits at most for the thread to
  // return.
  if (runner_.joinable()) runner_.join();
  // The window's own Auto goes on after the gang's numbers.
  if (counter_ && window_.HasStation() && !window_.Busy())
    window_.Context().SerialNumber = static_cast<uint32_t>(counter_->Unused());
  UpdateButtons();
  // Emitted after the join, so Running() is already false for whoever handles it.
  emit GangFinished();
}

void GangPage::UpdateButtons() {
  // Running() is runner_.joinable(), so the buttons stay in the running state until Finished has
  // joined the thread.
  const bool running = Running();
  find_->setEnabled(!running);
  autoAll_->setEnabled(!running && !tiles_.empty());
  stopAll_->setEnabled(running);
  for (auto& tile : tiles_) tile->stop->setEnabled(running);
}

}  // namespace quorvel::ui
