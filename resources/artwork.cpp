/*
 * Builds ":/art/" resource paths and lists the four tray animation frames in stepping order.
 */
#include "artwork.h"

using namespace Qt::StringLiterals;

namespace Artwork {

QString path(QStringView fileName)
{
    return u":/art/"_s.append(fileName);
}

QStringList trayFrames()
{
    return {path(u"tray_0.svg"), path(u"tray_1.svg"), path(u"tray_2.svg"), path(u"tray_3.svg")};
}

} // namespace Artwork
