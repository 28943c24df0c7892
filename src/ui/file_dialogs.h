// The file dialogs of the File menu: Load / Save Flash and Eeprom with their
// filters and default extensions, and Open / Save Project. The dialog itself
// is one replaceable function, so tests can answer it.
#pragma once

#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace quorvel::ui {

class TProgram;

struct FileDialogRequest {
  bool save = false;
  // "Caption|patterns|Caption|patterns...", patterns separated by ';'.
  QString filter;
  int filterIndex = 1;  // the filter shown first, counted from 1
  // Added (without the dot) to a name chosen without an extension.
  QString defaultExt;
};

using FileDialogFunction = std::function<QString(QWidget* parent, const FileDialogRequest& request)>;

// Replaces the file dialog; an empty function brings the real one back.
void SetFileDialog(FileDialogFunction dialog);
// The path chosen, empty when the operator cancelled. Saving never asks
// about an existing file here: the save itself asks.
QString AskFileName(QWidget* parent, const FileDialogRequest& request);

// What each command asks with.
FileDialogRequest LoadFlashRequest();
FileDialogRequest LoadEepromRequest();
FileDialogRequest SaveBufferRequest();
FileDialogRequest OpenProjectRequest();
FileDialogRequest SaveProjectRequest();

// SaveProject1Click and OpenProject1Click.
void SaveProject1Click(TProgram& window);
void OpenProject1Click(TProgram& window);
// Opens the project at `path` as Open Project does once the file was chosen;
// false when it was not opened (the operator was told why).
bool OpenProjectFile(TProgram& window, const QString& path);

// How a file is opened: into the Flash buffer, the EEPROM buffer, or as a project.
enum class FileKind { Flash, Eeprom, Project };
// The kind a file's name says: ".eep" EEPROM, ".prj" a project, the image
// formats Load Flash offers (binary, Intel HEX, S-records, ELF) Flash;
// nothing for any other name.
std::optional<FileKind> KindOfName(const QString& path);
// Loads `path` as `kind`, as the File menu does once a file was chosen.
// Nothing happens while an operation runs.
void OpenAs(TProgram& window, const QString& path, FileKind kind);

// Lets the desktop's file chooser portal show the file dialogs, where the
// session has a desktop and Qt's portal theme is installed and nobody chose
// another theme. Before the application object is made.
void PreferPortalFileDialogs();

}  // namespace quorvel::ui
