#pragma once

#include <QString>

// The settings file pelta.ini in the data folder: GBK text, classic sections and
// keys. Every read opens the file anew; nothing is cached, so a hand edit counts at once.

QString SettingsFilePath();

// The value of section/key, or defaultValue when the file, section or key is missing.
// Names match without regard to letter case; blanks around the value and one pair of
// enclosing quotes are dropped; a value is cut at 2047 bytes.
QString ReadSetting(const QString& section, const QString& key, const QString& defaultValue = {});

// Writes one value at once, creating file, section or key as needed and keeping every
// other line of the file byte for byte. Throws QuilloError naming the file on failure.
void WriteSetting(const QString& section, const QString& key, const QString& value);

// login/pwd is stored protected (see secret_box.h); a plain value of an older file is
// accepted as it stands, a protected one that cannot be opened reads as empty.
QString ReadRememberedPassword();
void WriteRememberedPassword(const QString& password);

// Default of config/cop: "Quillo", the service telephone and the web address of the installation.
QString DefaultTitleText();
