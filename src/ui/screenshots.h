// Pictures of the window for the documentation and the screenshot script
// (quorvel --screenshots DIR): one row per picture.
#pragma once

#include <QString>
#include <functional>
#include <vector>

class QWidget;

namespace quorvel::ui {

class TProgram;

struct Shot {
  const char* name;  // the file is <name>-<en|zh>.png
  // Brings up what the picture shows and returns the widget to grab: the
  // window itself (a page chosen), or a window it opened.
  std::function<QWidget*(TProgram&)> show;
  // Undoes what `show` opened (closes a dialog); may be empty.
  std::function<void(TProgram&, QWidget*)> done;
};

std::vector<Shot> Shots();

// Takes every picture into `dir`; 0, or 1 with a line on stderr.
int WriteScreenshots(TProgram& window, const QString& dir);

}  // namespace quorvel::ui
