/*
 * Checks the artwork compiled into the ":/art" resource. The resource must hold exactly the files
 * in kArt, each SVG must declare its listed size and paint at least one visible pixel there, and
 * there must be four tray frames. The login background is checked at 1× and 2×, plus a built BMP
 * when QUILLO_LOGINBG_BMP is defined. In it, only corner areas may use the exact key colour, every
 * pixel must be opaque, and no blended pink fringe may appear.
 */
#include "artwork.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The width and height must equal the SVG's defaultSize, and they are the size rendersAtItsSize
// draws at.
struct ArtFile
{
    const char16_t* name;
    int width;
    int height;
};

// Every picture the windows use, at the size they draw it.
constexpr ArtFile kArt[] = {
    {u"login_background.svg", 360, 225},
    {u"login_close.svg", 20, 20},
    {u"header_left.svg", 521, 113},
    {u"header_joint.svg", 17, 113},
    {u"header_right.svg", 283, 113},
    {u"minimize.svg", 17, 17},
    {u"minimize_hover.svg", 17, 17},
    {u"close.svg", 17, 17},
    {u"close_hover.svg", 17, 17},
    {u"restore.svg", 17, 17},
    {u"restore_hover.svg", 17, 17},
    {u"page_send.svg", 40, 40},
    {u"page_contacts.svg", 40, 40},
    {u"page_records.svg", 40, 40},
    {u"page_phrases.svg", 40, 40},
    {u"page_replies.svg", 40, 40},
    {u"page_maintenance.svg", 40, 40},
    {u"page_exit.svg", 40, 40},
    {u"marker.svg", 57, 57},
    {u"tray_0.svg", 32, 32},
    {u"tray_1.svg", 32, 32},
    {u"tray_2.svg", 32, 32},
    {u"tray_3.svg", 32, 32},
    {u"app_icon.svg", 256, 256},
};

// Opaque magenta in ARGB: alpha 0xff, red 0xff, green 0x00, blue 0xff.
constexpr QRgb kKey = 0xffff00ff;

// The image starts fully transparent, so any pixel with alpha above zero was painted by the SVG.
QImage render(const QString& path, QSize size)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(path);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), size));
    return image;
}

// A blend of the key colour into the picture: pinkish, but not the key itself.
bool isKeyFringe(QRgb pixel)
{
    // For example, 0xffe040f0 (red 224, green 64, blue 240) counts as fringe, while pure kKey does
    // not.
    return pixel != kKey && qRed(pixel) > 200 && qBlue(pixel) > 200 && qGreen(pixel) < 160;
}

} // namespace

class TestArtwork : public QObject
{
    Q_OBJECT

private slots:
    void resourceHoldsExactlyTheKnownFiles();
    void rendersAtItsSize_data();
    void rendersAtItsSize();
    void loginBackgroundShape_data();
    void loginBackgroundShape();
};

void TestArtwork::resourceHoldsExactlyTheKnownFiles()
{
    // No Q_INIT_RESOURCE anywhere: linking quillo_resources must be enough.
    QStringList expected;
    for (const ArtFile& file : kArt)
        expected << QString::fromUtf16(file.name);
    expected.sort();
    // The directory listing is sorted by name and compared with the sorted kArt names, so any
    // extra or missing file fails.
    QCOMPARE(QDir(u":/art"_s).entryList(QDir::Files, QDir::Name), expected);
    QCOMPARE(Artwork::trayFrames().size(), 4);
    QVERIFY(QFile::exists(Artwork::trayFrames().constLast()));
}

void TestArtwork::rendersAtItsSize_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    for (const ArtFile& file : kArt) {
        const QString name = QString::fromUtf16(file.name);
        QTest::newRow(name.toUtf8().constData()) << Artwork::path(name) << QSize(file.width, file.height);
    }
}

void TestArtwork::rendersAtItsSize()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);

    QSvgRenderer renderer(path);
    QVERIFY2(renderer.isValid(), qPrintable(path));
    QCOMPARE(renderer.defaultSize(), size);

    const QImage image = render(path, size);
    bool painted = false;
    // The scan stops at the first pixel with any alpha.
    for (int y = 0; y < image.height() && !painted; ++y) {
        for (int x = 0; x < image.width() && !painted; ++x)
            painted = qAlpha(image.pixel(x, y)) > 0;
    }
    QVERIFY2(painted, qPrintable(path));
}

void TestArtwork::loginBackgroundShape_data()
{
    QTest::addColumn<QImage>("image");
    QTest::newRow("svg") << render(Artwork::path(u"login_background.svg"), QSize(360, 225));
    QTest::newRow("svg at 200 %") << render(Artwork::path(u"login_background.svg"), QSize(720, 450));
#ifdef QUILLO_LOGINBG_BMP
    QTest::newRow("built bmp") << QImage(QStringLiteral(QUILLO_LOGINBG_BMP));
#endif
}

void TestArtwork::loginBackgroundShape()
{
    QFETCH(QImage, image);
    // The window's size, or twice it for a screen at 200 %.
    QVERIFY2(image.size() == QSize(360, 225) || image.size() == QSize(720, 450),
             qPrintable(QString::number(image.width())));
    // 1 for 360 wide, 2 for 720 wide; it scales the expected key-pixel count.
    const int scale = image.width() / 360;
    const int right = image.width() - 1;
    const int bottom = image.height() - 1;

    // The window is shaped by exact key pixels: corners see-through, the
    // rest solid, and no anti-aliased blend of the key along the outline.
    const QPoint corners[] = {{0, 0}, {right, 0}, {0, bottom}, {right, bottom}};
    for (const QPoint& corner : corners)
        QCOMPARE(image.pixel(corner), kKey);
    QVERIFY(image.pixel(image.width() / 2, image.height() / 2) != kKey);
    QVERIFY(image.pixel(image.width() / 2, 0) != kKey);

    int keyPixels = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            QVERIFY2(!isKeyFringe(pixel), qPrintable(u"fringe at %1,%2"_s.arg(x).arg(y)));
            QCOMPARE(qAlpha(pixel), 255);
            keyPixels += pixel == kKey;
        }
    }
    // Four corners of 20 to 60 key pixels each: between 80 and 240 at 1×, and four times that (320
    // to 960) at 2×.
    QVERIFY(keyPixels > 4 * 20 * scale * scale && keyPixels < 4 * 60 * scale * scale);
}

QTEST_MAIN(TestArtwork)
#include "tst_artwork.moc"
