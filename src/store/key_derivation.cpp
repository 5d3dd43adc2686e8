/*
 * Derives a key by PBKDF2 with HMAC-SHA1 on OpenSSL's block-level SHA-1 calls. The password is
 * reduced to one 64-byte block, and the inner and outer padded blocks are each hashed once into a
 * saved SHA-1 state. Every HMAC then copies those two states instead of hashing the pads again.
 * The output is built from 20-byte blocks numbered from 1 and cut to `length`.
 */
#include "store/key_derivation.h"

// The block-level hash calls are deprecated for general use, but a key derivation that keeps
// the padded key's state between rounds needs exactly them.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>

namespace {
using Digest = std::array<unsigned char, SHA_DIGEST_LENGTH>;
} // namespace

QByteArray Pbkdf2HmacSha1(QByteArrayView password, QByteArrayView salt, int rounds, int length)
{
    // The key fills one block; a key longer than a block is hashed first, as HMAC does.
    std::array<unsigned char, SHA_CBLOCK> keyBlock{};
    const auto* passwordBytes = reinterpret_cast<const unsigned char*>(password.data());
    // A password of exactly SHA_CBLOCK bytes is copied rather than hashed; a shorter one is
    // zero-padded by keyBlock's value-initialisation.
    if (password.size() > SHA_CBLOCK)
        SHA1(passwordBytes, std::size_t(password.size()), keyBlock.data());
    else
        std::copy(passwordBytes, passwordBytes + password.size(), keyBlock.begin());

    const auto padded = [&keyBlock](unsigned char pad) {
        std::array<unsigned char, SHA_CBLOCK> block;
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = keyBlock[i] ^ pad;
        SHA_CTX state;
        SHA1_Init(&state);
        SHA1_Update(&state, block.data(), block.size());
        return state;
    };
    const SHA_CTX inner = padded(0x36);
    const SHA_CTX outer = padded(0x5c);
    // Each call resumes the saved inner state; `out` may be the same buffer as `data`, as in the
    // round loop, because the data is fully consumed before `out` is written.
    const auto hmac = [&inner, &outer](const unsigned char* data, std::size_t size, Digest& out) {
        SHA_CTX state = inner;
        SHA1_Update(&state, data, size);
        SHA1_Final(out.data(), &state);
        state = outer;
        SHA1_Update(&state, out.data(), out.size());
        SHA1_Final(out.data(), &state);
    };

    // A length of zero or below skips the loop and returns an empty array.
    QByteArray derived;
    derived.reserve(length);
    // The block index is appended to the salt as a 4-byte big-endian counter; for a length of 32,
    // two blocks are made and the second is cut to 12 bytes.
    for (quint32 blockIndex = 1; derived.size() < length; ++blockIndex) {
        QByteArray first(salt.data(), salt.size());
        const unsigned char counter[4] = {
            static_cast<unsigned char>(blockIndex >> 24), static_cast<unsigned char>(blockIndex >> 16),
            static_cast<unsigned char>(blockIndex >> 8), static_cast<unsigned char>(blockIndex)};
        first.append(reinterpret_cast<const char*>(counter), 4);
        Digest u;
        hmac(reinterpret_cast<const unsigned char*>(first.constData()), std::size_t(first.size()), u);
        Digest t = u;
        // With rounds of 1 or fewer, T stays the first HMAC.
        for (int round = 1; round < rounds; ++round) {
            hmac(u.data(), u.size(), u);
            for (std::size_t i = 0; i < t.size(); ++i)
                t[i] ^= u[i];
        }
        derived.append(reinterpret_cast<const char*>(t.data()),
                       std::min<qsizetype>(qsizetype(t.size()), length - derived.size()));
    }
    // Clears the copy of the password bytes held in keyBlock.
    OPENSSL_cleanse(keyBlock.data(), keyBlock.size());
    return derived;
}
