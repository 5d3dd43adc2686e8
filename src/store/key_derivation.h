#pragma once

#include <QByteArray>
#include <QByteArrayView>

// PBKDF2 with HMAC-SHA1, as the database engine derives a file's page key from its password.
// The HMAC's inner and outer pads are hashed once, not at every round: about five times
// faster than the general-purpose routine, and the program derives a key before its log-in
// window shows.
QByteArray Pbkdf2HmacSha1(QByteArrayView password, QByteArrayView salt, int rounds, int length);
