// The settings file at hostile paths (folders, FIFOs, devices, links) and the
// stored window geometry fitted to the screens.
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

#include "ui/settings.h"

using namespace quorvel::ui;

namespace {

// lstat does not follow links, so a path is identified by its own file type bits and inode number.
// Any rename, replacement or re-creation changes the result, and "missing" means lstat failed.
std::string Identity(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  return std::to_string(st.st_mode & S_IFMT) + ":" + std::to_string(st.st_ino);
}

// Returns every byte of the file, or an empty string when it cannot be opened.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

class SettingsTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  std::string Path(const char* name) { return (dir_.path() + "/" + name).toStdString(); }

 private slots:
  // Anything but a regular file is left as it is: never renamed, never
  // written, never waited on; the window starts with the defaults.
  void onlyARegularFileIsReadOrWritten_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("folder") << "folder";
    QTest::newRow("fifo") << "FIFO";
    QTest::newRow("device") << "device";
  }
  void onlyARegularFileIsReadOrWritten() {
    QFETCH(QString, kind);
    std::string path = Path("settings.ini");
    // Removes whatever an earlier row left under the same name.
    std::filesystem::remove_all(path);
    if (kind == "folder") std::filesystem::create_directory(path);
    else if (kind == "FIFO") QCOMPARE(::mkfifo(path.c_str(), 0600), 0);
    else path = "/dev/null";
    const std::string before = Identity(path);
    // Runs on another thread so that a blocking open, such as a FIFO with no writer, cannot freeze
    // the test thread. The path is captured by value.
    auto run = std::async(std::launch::async, [path] {
      SettingsFile file(path);
      WindowSettings settings;
      // A value other than the default, so that a save would have something to write.
      settings.CpuType = 7;
      std::string note, error;
      const auto result = file.Load(settings, note);
      const bool saved = file.Save(settings, error);
      return std::make_tuple(result, note, saved, error);
    });
    // A hang detector only, far beyond any loaded machine.
    QVERIFY(run.wait_for(std::chrono::seconds(20)) == std::future_status::ready);
    const auto [result, note, saved, error] = run.get();
    QVERIFY(result == SettingsFile::LoadResult::Refused);
    // The note names both the path and its kind.
    QCOMPARE(QString::fromStdString(note),
             QString::fromStdString("The settings file " + path + " is a " + kind.toStdString() +
                                    ": it is left as it is and the defaults are used"));
    QVERIFY(!saved);
    QVERIFY(!error.empty());
    // The path is still the same object as before: not replaced, renamed or re-created.
    QCOMPARE(Identity(path), before);
    // No ".bad" copy is left beside the path.
    QVERIFY(!std::filesystem::exists(path + ".bad"));
  }

  // The Options box's Pre-verify: on when the file has no word of it, and
  // kept as it was left.
  void preverifyDefaultsOnAndIsKept() {
    const std::string path = Path("preverify.ini");
    {
      // A file with no Preverify key at all.
      std::ofstream(path) << "[Setting]\nReloadBox=1\n";
    }
    std::string note, error;
    WindowSettings settings;
    // Set to false first, so that true after Load shows the default was applied.
    settings.Preverify = false;
    QCOMPARE(SettingsFile(path).Load(settings, note), SettingsFile::LoadResult::Loaded);
    QVERIFY(settings.Preverify);
    settings.Preverify = false;
    QVERIFY(SettingsFile(path).Save(settings, error));
    // The saved key is written with spaces around the equals sign.
    QVERIFY(ReadAll(path).find("Preverify = 0") != std::string::npos);
    WindowSettings back;
    QCOMPARE(SettingsFile(path).Load(back, note), SettingsFile::LoadResult::Loaded);
    QVERIFY(!back.Preverify);
  }

  // A link stays a link: the file it names is read and replaced.
  void aLinkIsFollowed() {
    const std::string real = Path("real.ini"), link = Path("link.ini");
    { std::ofstream(real) << "; mine\n[Programmer]\nCpuType = 3\n"; }
    std::filesystem::create_symlink(real, link);
    SettingsFile file(link);
    WindowSettings settings;
    std::string note, error;
    QVERIFY(file.Load(settings, note) == SettingsFile::LoadResult::Loaded);
    QCOMPARE(settings.CpuType, 3);
    settings.CpuType = 5;
    QVERIFY(file.Save(settings, error));
    // After the save, the link is still a link.
    QVERIFY(std::filesystem::is_symlink(link));
    const std::string text = ReadAll(real);
    QVERIFY(text.find("CpuType = 5") != std::string::npos);
    QVERIFY(text.find("; mine") != std::string::npos);
  }

  void geometryFitsTheScreens_data() {
    QTest::addColumn<QRect>("stored");
    QTest::addColumn<QRect>("fitted");
    QTest::addColumn<bool>("twoScreens");
    // Each row: stored rect, expected rect, second screen or not. For "off screen", x is moved to
    // 0 and y to 1080 - 500 = 580, so the 700x500 window sits on the bottom edge. For "tiny", the
    // position is kept and the size is raised to 200x150.
    QTest::newRow("as it was") << QRect(10, 20, 700, 500) << QRect(10, 20, 700, 500) << false;
    QTest::newRow("huge") << QRect(10, 10, 100000, 100000) << QRect(0, 0, 1920, 1080) << false;
    QTest::newRow("tiny") << QRect(10, 10, 1, -5) << QRect(10, 10, 200, 150) << false;
    QTest::newRow("off screen") << QRect(-50000, 90000, 700, 500) << QRect(0, 580, 700, 500) << false;
    QTest::newRow("second screen") << QRect(2000, 100, 700, 500) << QRect(2000, 100, 700, 500) << true;
    // x = 3300 is past the second screen's right edge at 1920 + 1280 = 3200. The expected x is
    // 1220, which puts the window's right edge at 1920 and keeps its y of 100.
    QTest::newRow("past the second") << QRect(3300, 100, 700, 500) << QRect(1220, 100, 700, 500) << true;
  }
  void geometryFitsTheScreens() {
    QFETCH(QRect, stored);
    QFETCH(QRect, fitted);
    QFETCH(bool, twoScreens);
    std::vector<QRect> screens = {QRect(0, 0, 1920, 1080)};
    if (twoScreens) screens.push_back(QRect(1920, 0, 1280, 1024));
    WindowSettings s;
    s.FormLeft = stored.left();
    s.FormTop = stored.top();
    s.FormWidth = stored.width();
    s.FormHeight = stored.height();
    // FitGeometry changes the settings in place.
    FitGeometry(s, screens);
    QCOMPARE(QRect(s.FormLeft, s.FormTop, s.FormWidth, s.FormHeight), fitted);
  }
};

// No widgets are made here, so a QCoreApplication without a display is enough.
QTEST_GUILESS_MAIN(SettingsTest)
#include "settings_test.moc"
