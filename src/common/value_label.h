#pragma once

#include <QString>

class QLabel;
class QLineEdit;
class QWidget;

// Controls that show a value (a balance, a count, a total, a progress line) read that value
// to screen readers: the accessible name is the caption, the value shown now and its unit,
// "余额 1234.5 条", kept current whatever sets the text. The object name stays the control's
// name for the code and the tests.

// The accessible name of a value: caption, value and unit joined by spaces, empty parts left
// out.
QString ValueName(const QString& caption, const QString& value, const QString& unit = {});

// A plain-text label named `name` that shows `text` and reads as above.
QLabel* ValueLabel(const QString& name, const QString& text, const QString& caption, const QString& unit = {});

// The same for a label or a read-only box made elsewhere.
void ExposeValue(QLabel* label, const QString& caption, const QString& unit = {});
void ExposeValue(QLineEdit* box, const QString& caption, const QString& unit = {});

// Whether `widget` was made to read its value (for the checks that walk the windows).
bool ShowsValue(const QWidget* widget);
