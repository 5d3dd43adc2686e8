#include "common/value_label.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QLineEdit>

using namespace Qt::StringLiterals;

namespace {

constexpr char kCaption[] = "quilloValueCaption";
constexpr char kUnit[] = "quilloValueUnit";

// A value label as screen readers see it: static text named by its caption, the text it shows
// now and the unit. QLabel tells them of each new text (it announces a name change when it
// has no accessible name of its own), so the name read is always the current one.
class ValueLabelAccessible : public QAccessibleWidget
{
public:
    explicit ValueLabelAccessible(QLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    QString text(QAccessible::Text which) const override
    {
        const auto* label = static_cast<const QLabel*>(object());
        if (which == QAccessible::Name)
            return ValueName(label->property(kCaption).toString(), label->text(), label->property(kUnit).toString());
        if (which == QAccessible::Value)
            return label->text();
        return QAccessibleWidget::text(which);
    }
};

QAccessibleInterface* ValueLabelFactory(const QString& className, QObject* object)
{
    if (className == u"QLabel"_s && object->property(kCaption).isValid())
        return new ValueLabelAccessible(static_cast<QLabel*>(object));
    return nullptr;
}

void Mark(QWidget* widget, const QString& caption, const QString& unit)
{
    widget->setProperty(kCaption, caption);
    widget->setProperty(kUnit, unit);
}

} // namespace

QString ValueName(const QString& caption, const QString& value, const QString& unit)
{
    QStringList parts;
    for (const QString& part : {caption, value, unit}) {
        if (!part.trimmed().isEmpty())
            parts.append(part.trimmed());
    }
    return parts.join(u' ');
}

QLabel* ValueLabel(const QString& name, const QString& text, const QString& caption, const QString& unit)
{
    auto* label = new QLabel(text);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    ExposeValue(label, caption, unit);
    return label;
}

void ExposeValue(QLabel* label, const QString& caption, const QString& unit)
{
    [[maybe_unused]] static const bool installed = [] {
        QAccessible::installFactory(&ValueLabelFactory);
        return true;
    }();
    // Installed after the toolkit's own factory, ours is asked first. A name of the label's
    // own would win over the value and silence QLabel's announcement of a new text.
    label->setAccessibleName(QString());
    Mark(label, caption, unit);
    // An interface made for the label before (the toolkit's own, when its text was set while a
    // screen reader listened) would stay in use; it goes, and ours is made in its place.
    QAccessibleInterface* made = QAccessible::queryAccessibleInterface(label);
    if (made && !dynamic_cast<ValueLabelAccessible*>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

void ExposeValue(QLineEdit* box, const QString& caption, const QString& unit)
{
    Mark(box, caption, unit);
    const auto rename = [box, caption, unit] { box->setAccessibleName(ValueName(caption, box->text(), unit)); };
    QObject::connect(box, &QLineEdit::textChanged, box, rename);
    rename();
}

bool ShowsValue(const QWidget* widget)
{
    return widget->property(kCaption).isValid();
}
