#pragma once

#include "common/error.h"

#include <QString>

// The key file cannot be read or made, so a secret cannot be protected.
class SecretKeyError : public QuilloError
{
public:
    using QuilloError::QuilloError;
};

// Protection of a secret kept in a settings file: libsodium's secretbox with a key that
// lives in a per-user file (mode 0600) in the user's configuration folder, so the file
// alone does not give the secret away. Protected texts carry the marker "enc1:".

// Throws SecretKeyError when the key file cannot be made.
QString ProtectSecret(const QString& secret);

// A plain text is returned as it stands; a protected one is opened, or gives the empty
// text when it cannot be (other user, key file gone, damaged value).
QString UnprotectSecret(const QString& stored);

bool IsProtectedSecret(const QString& stored);

// The key file's path; tests point the user's configuration folder elsewhere.
QString SecretKeyFilePath();
