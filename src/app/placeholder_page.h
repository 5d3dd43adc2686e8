#pragma once

#include "common/page_widget.h"

// Stands in the page area for a page whose subsystem has not arrived yet: it shows the
// page's caption.
class PlaceholderPage : public PageWidget
{
    Q_OBJECT

public:
    explicit PlaceholderPage(const QString& caption, QWidget* parent = nullptr);
};
