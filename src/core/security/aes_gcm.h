#pragma once

#include <QByteArray>

#include <optional>
#include <stdexcept>

namespace palvenor {

// AES-256-GCM with 12-byte nonces and 16-byte tags (OpenSSL EVP), and the secure random source.
namespace aesgcm {

inline constexpr int kKeyBytes = 32;
inline constexpr int kNonceBytes = 12;
inline constexpr int kTagBytes = 16;

// A failure of the cipher itself (bad key or nonce length, library error); never a failed tag.
class CryptoError : public std::runtime_error {
public:
    explicit CryptoError(const std::string& what) : std::runtime_error(what) {}
};

// Ciphertext followed by the tag.
QByteArray encrypt(const QByteArray& key, const QByteArray& nonce, const QByteArray& plaintext,
                   const QByteArray& associatedData);

// The plaintext, or none when the tag does not verify (wrong key, wrong associated data,
// altered bytes). ciphertextAndTag must hold at least the tag.
std::optional<QByteArray> decrypt(const QByteArray& key, const QByteArray& nonce,
                                  const QByteArray& ciphertextAndTag, const QByteArray& associatedData);

// Bytes from the platform's secure random source; throws CryptoError when it fails.
QByteArray randomBytes(int count);

// Overwrites the bytes with zeros (not optimised away).
void wipe(QByteArray& bytes);

}  // namespace aesgcm
}  // namespace palvenor
