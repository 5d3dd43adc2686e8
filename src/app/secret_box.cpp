/*
 * Encrypts secrets for the settings file with libsodium's secretbox, and opens them again.
 * ProtectSecret loads or makes the per-user key through loadKey(true). It seals the UTF-8 text
 * under a random nonce and returns the marker followed by the Base64 of nonce, tag and ciphertext.
 * UnprotectSecret passes unmarked text through and loads the key without ever making one. It turns
 * every failure into an empty string.
 */
#include "app/secret_box.h"

#include "common/error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
constexpr QLatin1StringView kMarker("enc1:");

bool sodiumReady()
{
    // A function-local static, so sodium_init runs once on first use and its result, success or
    // failure, is kept for the life of the process.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Reads the key; with `create` a missing or damaged key file is replaced by a fresh key.
QByteArray loadKey(bool create)
{
    const QString path = SecretKeyFilePath();
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        // One byte more than a key is read so that an overlong file is told apart from a right
        // one: with 32-byte secretbox keys, a 33-byte read is refused just like a short one.
        const QByteArray key = file.read(crypto_secretbox_KEYBYTES + 1);
        if (key.size() == crypto_secretbox_KEYBYTES)
            return key;
        file.close();
    }
    // With create set, a fresh key replaces an unreadable one, so values protected under the old
    // key then read as empty.
    if (!create)
        return {};

    QDir().mkpath(QFileInfo(path).absolutePath());
    ::chmod(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), 0700);
    QByteArray key(crypto_secretbox_KEYBYTES, Qt::Uninitialized);
    randombytes_buf(key.data(), key.size());
    // Written to a private temporary file first, so that no moment exists at which the
    // key file is readable by others or holds half a key. The temporary is made anew
    // (O_EXCL): a file or link left in its place is never written through.
    const QByteArray tmp = QFile::encodeName(path + u".new"_s);
    const auto failed = [&path] {
        return SecretKeyError(u"无法创建密钥文件：%1"_s.arg(QDir::toNativeSeparators(path)));
    };
    ::unlink(tmp.constData());
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw failed();
    const bool written =
        ::fchmod(fd, 0600) == 0 && ::write(fd, key.constData(), key.size()) == key.size() && ::fsync(fd) == 0;
    ::close(fd);
    // rename replaces the key file in one step; on any failure the temporary is removed before the
    // error is thrown.
    if (!written || ::rename(tmp.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(tmp.constData());
        throw failed();
    }
    return key;
}
} // namespace

QString SecretKeyFilePath()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(base).filePath(u"quillo/settings.key"_s);
}

bool IsProtectedSecret(const QString& stored)
{
    return stored.startsWith(kMarker);
}

QString ProtectSecret(const QString& secret)
{
    if (!sodiumReady())
        throw SecretKeyError(u"无法初始化加密库"_s);
    const QByteArray key = loadKey(true);
    const QByteArray plain = secret.toUtf8();
    // Layout is the nonce, then the 16-byte tag and ciphertext: a 5-byte secret gives 24 + 16 + 5
    // = 45 bytes, 60 Base64 characters after the marker.
    QByteArray box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), Qt::Uninitialized);
    auto* nonce = reinterpret_cast<unsigned char*>(box.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.constData()), plain.size(), nonce,
                          reinterpret_cast<const unsigned char*>(key.constData()));
    return kMarker + QString::fromLatin1(box.toBase64());
}

QString UnprotectSecret(const QString& stored)
{
    if (!IsProtectedSecret(stored))
        return stored;
    if (!sodiumReady())
        return {};
    const QByteArray key = loadKey(false);
    if (key.isEmpty())
        return {};
    const auto decoded = QByteArray::fromBase64Encoding(stored.sliced(kMarker.size()).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // The length check keeps cipherSize minus MACBYTES from going negative; exactly 40 bytes opens
    // to an empty text.
    if (!decoded || decoded.decoded.size() < qsizetype(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES))
        return {};
    const QByteArray& box = decoded.decoded;
    const auto* nonce = reinterpret_cast<const unsigned char*>(box.constData());
    const qsizetype cipherSize = box.size() - crypto_secretbox_NONCEBYTES;
    QByteArray plain(cipherSize - crypto_secretbox_MACBYTES, Qt::Uninitialized);
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), nonce + crypto_secretbox_NONCEBYTES,
                                   cipherSize, nonce, reinterpret_cast<const unsigned char*>(key.constData())) != 0)
        return {};
    return QString::fromUtf8(plain);
}
