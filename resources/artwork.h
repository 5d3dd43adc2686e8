#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

// Where the pictures of resources/art live once compiled in (":/art/...").
// Linking quillo_resources is all it takes; there is nothing to initialise.
namespace Artwork {

// ":/art/" + fileName, e.g. path(u"header_left.svg").
QString path(QStringView fileName);

// The tray animation, in the order it is stepped through.
QStringList trayFrames();

} // namespace Artwork
