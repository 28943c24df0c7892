#include "ui/file_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QSlider>

#include "chipdb/catalogue.h"
#include "files/project_file.h"
#include "ui/buffer_page.h"
#include "ui/main_window.h"
#include "ui/production_record.h"
#include "ui/recent_files.h"
#include "ui/window_texts.h"

namespace quorvel::ui {
namespace {

FileDialogFunction& Replacement() {
  static FileDialogFunction dialog;
  return dialog;
}

// "Intel Hex(*.hex)" and "*.hex" as a Qt name filter, "Intel Hex (*.hex)".
// "*.*" means every file; on Linux that is "*".
QStringList NameFilters(const QString& filter) {
  const QStringList parts = filter.split('|');
  QStringList out;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString caption = parts[i];
    if (const qsizetype open = caption.indexOf('('); open >= 0) caption = caption.left(open);
    QString patterns = parts[i + 1];
    patterns.replace(';', ' ');
    if (patterns == "*.*") patterns = "*";
    out << caption.trimmed() + " (" + patterns + ")";
  }
  return out;
}

QString RealDialog(QWidget* parent, const FileDialogRequest& request) {
  QFileDialog dialog(parent);
  dialog.setObjectName(request.save ? "SaveDialog1" : "OpenDialog1");
  dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  const QStringList filters = NameFilters(request.filter);
  dialog.setNameFilters(filters);
  if (request.filterIndex >= 1 && request.filterIndex <= filters.size())
    dialog.selectNameFilter(filters[request.filterIndex - 1]);
  if (!request.defaultExt.isEmpty()) {
    // A name typed without an extension gets the one of the filter chosen,
    // so the file is written in the format that filter names.
    dialog.setDefaultSuffix(request.defaultExt);
    if (request.save) {
      QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
        const qsizetype dot = filter.indexOf("*.");
        if (dot < 0) return;
        const QString ext = filter.mid(dot + 2).section(QRegularExpression("[ )]"), 0, 0);
        if (!ext.isEmpty() && ext != "*") dialog.setDefaultSuffix(ext);
      });
    }
  }
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.selectedFiles().value(0);
}

constexpr const char* kBufferFilters =
    "Binary (*.bin)|*.bin|Intel Hex(*.hex)|*.hex|Motorola SRec (*.src,*.rom)|*.src;*.rom";

}  // namespace

void SetFileDialog(FileDialogFunction dialog) { Replacement() = std::move(dialog); }

QString AskFileName(QWidget* parent, const FileDialogRequest& request) {
  QString path = Replacement() ? Replacement()(parent, request) : RealDialog(parent, request);
  if (!path.isEmpty() && request.save && !request.defaultExt.isEmpty() && QFileInfo(path).suffix().isEmpty())
    path += "." + request.defaultExt;
  return path;
}

FileDialogRequest LoadFlashRequest() {
  return {false, QString(kBufferFilters) + "|ELF (*.elf)|*.elf|Image (*.img)|*.img|All files (*.*)|*.*", 2, {}};
}

FileDialogRequest LoadEepromRequest() {
  return {false, QString(kBufferFilters) + "|EEProm (*.eep)|*.eep|ELF (*.elf)|*.elf", 4, {}};
}

// Intel HEX shown first, as the name typed without an extension is saved.
FileDialogRequest SaveBufferRequest() { return {true, kBufferFilters, 2, "hex"}; }

FileDialogRequest OpenProjectRequest() { return {false, "Project (*.prj)|*.prj", 1, {}}; }

FileDialogRequest SaveProjectRequest() { return {true, "project (*.prj)|*.prj", 1, "prj"}; }

void SaveProject1Click(TProgram& window) {
  if (window.Busy()) return;
  // Pending edits in the hex editor are not committed first.
  const QString path = AskFileName(&window, SaveProjectRequest());
  if (path.isEmpty()) return;
  window.StoreOptions();
  ProgrammingContext& ctx = window.Context();
  const SaveResult saved = SaveProject(ctx, path.toStdString());
  if (saved == SaveResult::Declined) return;
  const bool ok = saved == SaveResult::Saved;
  const Text& said = ok ? wtxt::kProjectSaved : wtxt::kProjectNotSaved;
  ctx.Port().InsertLogLine(FormatLogLine(QString::fromUtf8(ctx.T(said)).arg(path).toStdString()),
                           ok ? LogColour::Default : LogColour::Red);
  if (!ok) return;
  if (RecentFiles* recent = window.Recent()) recent->Note(path, FileKind::Project);
  if (ProductionRecordControls* record = window.ProductionRecord()) record->ProjectChanged(path, true);
}

std::optional<FileKind> KindOfName(const QString& path) {
  const QString ext = QFileInfo(path).suffix().toLower();
  if (ext == "eep") return FileKind::Eeprom;
  if (ext == "prj") return FileKind::Project;
  static const QStringList flash = {"hex", "ihx", "srec", "s19", "s28", "s37", "mot", "src",
                                    "rom", "bin", "img", "elf"};
  if (flash.contains(ext)) return FileKind::Flash;
  return std::nullopt;
}

void OpenAs(TProgram& window, const QString& path, FileKind kind) {
  if (window.Busy()) return;
  switch (kind) {
    case FileKind::Flash: window.LoadFlash(path); break;
    case FileKind::Eeprom: window.LoadEeprom(path); break;
    case FileKind::Project: OpenProjectFile(window, path); break;
  }
}

void PreferPortalFileDialogs() {
  // Qt itself turns to the portal only inside a sandbox; a desktop session
  // that runs the portal offers its own file chooser to every program.
  if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORMTHEME")) return;
  if (qEnvironmentVariableIsEmpty("XDG_CURRENT_DESKTOP") || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
    return;
  const QString plugin = QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platformthemes/libqxdgdesktopportal.so";
  // The portal theme keeps the desktop's own theme for everything else, and
  // its dialogs fall back to that theme's when no portal answers.
  if (QFileInfo::exists(plugin)) qputenv("QT_QPA_PLATFORMTHEME", "xdgdesktopportal");
}

void OpenProject1Click(TProgram& window) {
  if (window.Busy()) return;
  const QString path = AskFileName(&window, OpenProjectRequest());
  if (path.isEmpty()) return;
  OpenProjectFile(window, path);
}

bool OpenProjectFile(TProgram& window, const QString& path) {
  if (window.Busy()) return false;
  ProgrammingContext& ctx = window.Context();
  auto* selector = window.findChild<QComboBox*>("ComboBox1");
  // The chip as if the operator had chosen it in the selector.
  const OpenResult result = OpenProject(ctx, path.toStdString(), [&](const std::string& name) {
    const int index = chipdb::FindSelectorItem(window.Database().selector, name);
    if (index < 0 || index >= selector->count()) return false;
    selector->setCurrentIndex(index);
    emit selector->activated(index);
    return ctx.ChipSelected && window.Database().selector.itemIndex == index;
  });
  if (result != OpenResult::Opened) return false;
  if (RecentFiles* recent = window.Recent()) recent->Note(path, FileKind::Project);
  ctx.Port().InsertLogLine(FormatLogLine(QString::fromUtf8(ctx.T(wtxt::kProjectOpened)).arg(path).toStdString()),
                           LogColour::Default);
  // The production record chosen with the project.
  if (ProductionRecordControls* record = window.ProductionRecord()) record->ProjectChanged(path, false);
  // The window shows what the project set.
  const AutoBoxes& boxes = ctx.AutoChecked;
  const std::pair<const char*, bool> checks[] = {
      {"SignatBox", boxes.SignatBox},     {"EraseBox", boxes.EraseBox},
      {"BlankBox", boxes.BlankBox},       {"ProgFlBox", boxes.ProgFlBox},
      {"ProgEEBox", boxes.ProgEEBox},     {"VerifyFlBox", boxes.VerifyFlBox},
      {"VerifyEEBox", boxes.VerifyEEBox}, {"ProgramFuseBox", boxes.ProgramFuseBox},
      {"LockBox", boxes.LockBox}};
  for (const auto& [name, on] : checks)
    if (auto* box = window.findChild<QCheckBox*>(name)) box->setChecked(on);
  if (auto* speed = window.findChild<QSlider*>("SetSpeed")) speed->setValue(ctx.Options.speedPosition);
  const auto& f = ctx.FuseWriteValues;
  if (auto* fuses = window.findChild<QLabel*>("Fuse_Val2"))
    fuses->setText("0x" + QString::number(f[2] << 16 | f[1] << 8 | f[0], 16).toUpper());
  if (auto* lock = window.findChild<QLabel*>("Lock_Val"))
    lock->setText("0x" + QString::number(ctx.LockWriteValue, 16).toUpper());
  window.RefreshBufferLabels();
  // The editor shows the buffer of its tab (never the Flash data under the
  // EEPROM tab, which a later commit would write into the EEPROM buffer).
  if (BufferPage* page = window.Buffer()) page->RefreshIfShown();
  return true;
}

}  // namespace quorvel::ui
