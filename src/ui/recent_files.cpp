/*
 * Keeps the recently opened files for the File menu. RecentList holds the entries newest first,
 * with no duplicates by cleaned absolute path and at most kKept of them, and converts them to and
 * from the settings records, with the kind stored as a word. RecentFiles attaches its menu to the
 * File menu and rebuilds the items each time the menu is about to show, so the language and the
 * busy state are current.
 */
#include "ui/recent_files.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <algorithm>

#include "core/texts.h"
#include "ui/main_window.h"

namespace quorvel::ui {
namespace {

constexpr Text kClear{"Clear the list", "清除列表"};
constexpr Text kEmpty{"(none yet)", "(还没有)"};
constexpr Text kAsEeprom{"%1  [EEPROM]", "%1  [EEPROM]"};

const char* KindName(FileKind kind) {
  switch (kind) {
    case FileKind::Eeprom: return "eeprom";
    case FileKind::Project: return "project";
    case FileKind::Flash: break;
  }
  return "flash";
}

// This is the inverse of KindName; any unknown word reads back as Flash.
FileKind KindNamed(const std::string& name) {
  if (name == "eeprom") return FileKind::Eeprom;
  if (name == "project") return FileKind::Project;
  return FileKind::Flash;
}

}  // namespace

void RecentList::Note(const QString& path, FileKind kind) {
  // An INI value holds one line.
  if (path.isEmpty() || path.contains('\n') || path.contains('\r')) return;
  // Cleaning the path makes "dir/../a.hex" and "a.hex" in the same folder into one entry.
  const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  std::erase_if(entries_, [&](const RecentEntry& e) { return e.path == absolute; });
  entries_.insert(entries_.begin(), {absolute, kind});
  // With ten entries kept, noting an eleventh file drops the oldest.
  if (entries_.size() > kKept) entries_.resize(kKept);
}

void RecentList::Load(const std::vector<WindowSettings::RecentFile>& stored) {
  entries_.clear();
  // Oldest first, so that the newest ends on top and duplicates drop out.
  for (auto it = stored.rbegin(); it != stored.rend(); ++it)
    Note(QString::fromStdString(it->path), KindNamed(it->kind));
}

std::vector<WindowSettings::RecentFile> RecentList::Stored() const {
  std::vector<WindowSettings::RecentFile> out;
  for (const RecentEntry& e : entries_) out.push_back({e.path.toStdString(), KindName(e.kind)});
  return out;
}

RecentFiles::RecentFiles(TProgram& window) : QObject(&window), window_(window) {
  setObjectName("RecentFiles");
  menu_ = new QMenu(&window);
  menu_->setObjectName("Recent1");
  // Without a File1 menu, the Recent menu is created but not attached anywhere.
  if (auto* file = window.findChild<QMenu*>("File1")) {
    QAction* exit = window.findChild<QAction*>("Exit1");
    file->insertMenu(exit, menu_);
    file->insertSeparator(exit);
  }
  connect(menu_, &QMenu::aboutToShow, this, &RecentFiles::Fill);
  menu_->setTitle("&Recent");  // the captions table gives it the interface language
}

void RecentFiles::Note(const QString& path, FileKind kind) {
  if (QFileInfo(path).isFile()) list_.Note(path, kind);
}

void RecentFiles::Fill() {
  const bool chinese = window_.Chinese();
  auto T = [chinese](const Text& t) { return QString::fromUtf8(Tr(t, chinese)); };
  menu_->clear();
  const std::vector<RecentEntry>& entries = list_.Entries();
  if (entries.empty()) {
    menu_->addAction(T(kEmpty))->setEnabled(false);
    return;
  }
  int n = 0;
  for (const RecentEntry& e : entries) {
    ++n;
    // n % 10 gives the tenth entry the mnemonic &0; the ampersands in the path are doubled so they
    // are not read as mnemonics.
    QString text = QString("&%1 %2").arg(n % 10).arg(QString(e.path).replace('&', "&&"));
    if (e.kind == FileKind::Eeprom) text = T(kAsEeprom).arg(text);
    QAction* action = menu_->addAction(text);
    action->setObjectName(QString("Recent%1").arg(n, 2, 10, QChar('0')));
    // The enabled state is taken when the menu opens; the menu is not updated if an operation
    // starts while it is open.
    action->setEnabled(!window_.Busy());
    // The entry is captured by value, because the list may change before the action fires.
    connect(action, &QAction::triggered, this, [this, e] {
      OpenAs(window_, e.path, e.kind);
    });
  }
  menu_->addSeparator();
  connect(menu_->addAction(T(kClear)), &QAction::triggered, this, [this] { list_.Clear(); });
}

}  // namespace quorvel::ui
