#pragma once

#include <QString>
#include <QStringView>

// The message text of the send page (`txt`): the form in which it is sent and stored, its
// length (`zf`) and its number of parts (`sendno`).
//
// Page binding (TForm3): on every change of `txt` - typing, pasting, a phrase put in by the
// phrase library, the remembered text put back at log-in -
//
//   const QString text = NormaliseMessageText(txt->text());
//   if (text != txt->text()) txt->setText(text);   // the same text raises no further change
//   const int characters = MessageCharacterCount(text);
//   zf->setText(QString::number(characters));
//   sendno->setText(QString::number(MessagePartCount(characters, account.maxChars)));

// Trims codes 0 to 32 at both ends, then makes every ' a ", then removes every LF and CR:
// the result is one line and normalising it again leaves it as it is.
QString NormaliseMessageText(QStringView text);

// UTF-16 code units of the normalised text: a Chinese or an ASCII character counts 1.
int MessageCharacterCount(QStringView normalisedText);

// (characters - 1) div maximum + 1: an empty text is 1 part, 1 to 70 characters are 1 part
// with the maximum 70. A maximum below 1 (a signature of 70 GBK bytes or more leaves no
// room) is taken as 1, so that every character is a part and the balance is never under-weighed.
int MessagePartCount(int characters, int maximum);
