// tools/screenshots.sh under Xvfb: every picture in both languages, not blank.
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

class ScreenshotsTest : public QObject {
  Q_OBJECT

 private slots:
  void picturesOfBothPagesInBothLanguages() {
    QTemporaryDir out;
    QProcess script;
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QUORVEL_SOURCE_DIR "/tools/screenshots.sh", {out.path(), QUORVEL_BUILD_DIR});
    QVERIFY(script.waitForFinished(120000));
    QVERIFY2(script.exitCode() == 0, script.readAll().constData());
    // Every picture comes in both languages and shows more than a blank area;
    // the pages are the whole window, as the script sizes it (wide enough for
    // the widest page).
    const QStringList pictures = QDir(out.path()).entryList({"*-en.png", "*-zh.png"});
    for (const char* picture : {"program-en.png", "config-zh.png", "readme-en.png", "readme-zh.png", "production-en.png", "gang-en.png"})
      QVERIFY2(pictures.contains(picture), picture);
    for (const QString& name : pictures) {
      QString twin = name;
      twin.replace(name.endsWith("-en.png") ? "-en.png" : "-zh.png", name.endsWith("-en.png") ? "-zh.png" : "-en.png");
      QVERIFY2(pictures.contains(twin), qPrintable(name));
      const QImage image(out.path() + "/" + name);
      QVERIFY2(!image.isNull(), qPrintable(name));
      if (name.startsWith("program-") || name.startsWith("config-")) {
        QCOMPARE(image.height(), 660);
        QVERIFY2(image.width() >= 920 && image.width() <= 1260, qPrintable(name));
      }
      QSet<QRgb> colours;
      for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7) colours.insert(image.pixel(x, y));
      QVERIFY2(colours.size() > 20, qPrintable(name));
    }
  }
};

QTEST_GUILESS_MAIN(ScreenshotsTest)
#include "screenshots_test.moc"
