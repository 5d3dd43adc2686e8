#pragma once

#include <QValidator>

// Refuses an edit that would make the text longer than a number of GBK bytes, the way
// the gateway counts field sizes (a Chinese character takes two).
class GbkLengthValidator : public QValidator
{
    Q_OBJECT

public:
    GbkLengthValidator(int maxBytes, QObject* parent = nullptr);

    State validate(QString& input, int& pos) const override;

private:
    int m_maxBytes;
};
