// File > Recent: the last ten files and projects opened or saved, newest
// first, each opened again the way it was (Flash, EEPROM or project). Kept in
// the settings file's [Recent] section.
#pragma once

#include <QObject>
#include <QString>
#include <vector>

#include "ui/file_dialogs.h"
#include "ui/settings.h"

class QMenu;

namespace quorvel::ui {

class TProgram;

struct RecentEntry {
  QString path;  // absolute
  FileKind kind;
};

// The list itself: newest first, at most kKept entries, one per file.
class RecentList {
 public:
  static constexpr int kKept = 10;
  // Puts `path` (made absolute) on top as `kind`; an entry of the same file
  // goes away, the eleventh falls off.
  void Note(const QString& path, FileKind kind);
  void Clear() { entries_.clear(); }
  const std::vector<RecentEntry>& Entries() const { return entries_; }

  // To and from the settings file.
  void Load(const std::vector<WindowSettings::RecentFile>& stored);
  std::vector<WindowSettings::RecentFile> Stored() const;

 private:
  std::vector<RecentEntry> entries_;
};

class RecentFiles final : public QObject {
  Q_OBJECT

 public:
  // Adds the Recent menu (Recent1) to the window's File menu, above Exit.
  explicit RecentFiles(TProgram& window);

  // A file opened or saved: noted when it is there as a regular file.
  void Note(const QString& path, FileKind kind);
  RecentList& List() { return list_; }
  QMenu* Menu() const { return menu_; }

 private:
  void Fill();

  TProgram& window_;
  RecentList list_;
  QMenu* menu_ = nullptr;
};

}  // namespace quorvel::ui
