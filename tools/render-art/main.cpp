// render-art: rasterises one of our SVG pictures, e.g. the login background
// that the program loads as a plain file from its folder.
//
//   render-art in.svg out.bmp|out.png [width height]

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

int fail(const QString& text, int code)
{
    QTextStream(stderr) << u"render-art: "_s << text << Qt::endl;
    return code;
}

} // namespace

int main(int argc, char* argv[])
{
    // A build step, never interactive: no display needed.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const QStringList args = app.arguments();
    if (args.size() != 3 && args.size() != 5)
        return fail(u"usage: render-art in.svg out.bmp|out.png [width height]"_s, 1);

    const QString in = args.at(1);
    const QString out = args.at(2);
    const QString suffix = out.section(u'.', -1).toLower();
    if (suffix != u"bmp"_s && suffix != u"png"_s)
        return fail(u"unsupported output format: "_s + out, 1);

    QSvgRenderer renderer(in);
    if (!renderer.isValid())
        return fail(u"cannot read SVG: "_s + in, 1);

    QSize size = renderer.defaultSize();
    if (args.size() == 5) {
        bool okW = false;
        bool okH = false;
        size = QSize(args.at(3).toInt(&okW), args.at(4).toInt(&okH));
        if (!okW || !okH || size.isEmpty())
            return fail(u"bad size: "_s + args.at(3) + u'x' + args.at(4), 1);
    }

    // A BMP has no alpha channel: whatever the picture leaves transparent
    // becomes the key colour, which the windows treat as see-through.
    const bool keepAlpha = suffix == u"png"_s;
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(keepAlpha ? QColor(Qt::transparent) : QColor(255, 0, 255));
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        renderer.render(&painter, QRectF(QPointF(0, 0), size));
    }
    if (!keepAlpha)
        image = image.convertToFormat(QImage::Format_RGB32);

    if (!image.save(out, suffix.toLatin1().constData()))
        return fail(u"cannot write "_s + out, 2);
    return 0;
}
