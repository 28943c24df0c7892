// tools/screenshots.sh under Xvfb: the four pictures exist, have the
// window's size and show more than a blank area.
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
    for (const char* name : {"program-en", "program-zh", "config-en", "config-zh"}) {
      const QImage image(out.path() + "/" + name + ".png");
      QVERIFY2(!image.isNull(), name);
      QCOMPARE(image.size(), QSize(900, 660));  // the whole window, as the script sizes it
      QSet<QRgb> colours;
      for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7) colours.insert(image.pixel(x, y));
      QVERIFY2(colours.size() > 20, name);
    }
  }
};

QTEST_GUILESS_MAIN(ScreenshotsTest)
#include "screenshots_test.moc"
