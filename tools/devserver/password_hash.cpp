/*
 * Turns a password into a text that names its own scheme, iteration count and salt, and checks a
 * password by repeating the same PBKDF2 derivation with the values read back, so hashes made with
 * another count still verify after the default changes.
 */
#include "password_hash.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QStringList>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace palvenor::devserver {

namespace {
constexpr int kHashBytes = 32;

QByteArray derive(const QString& password, const QByteArray& salt, int iterations) {
    const QByteArray utf8 = password.toUtf8();
    QByteArray out(kHashBytes, '\0');
    const int ok = PKCS5_PBKDF2_HMAC(utf8.constData(), static_cast<int>(utf8.size()),
                                     reinterpret_cast<const unsigned char*>(salt.constData()),
                                     static_cast<int>(salt.size()), iterations, EVP_sha256(), kHashBytes,
                                     reinterpret_cast<unsigned char*>(out.data()));
    // An empty array marks a failed derivation; verifyPassword tests the size before comparing, so
    // a failure reads as no match.
    return ok == 1 ? out : QByteArray();
}
}  // namespace

QString hashPassword(const QString& password, int iterations) {
    QByteArray salt(16, '\0');
    QRandomGenerator::system()->generate(salt.begin(), salt.end());
    return QStringLiteral("pbkdf2-sha256$%1$%2$%3")
        .arg(iterations)
        .arg(QString::fromLatin1(salt.toHex()), QString::fromLatin1(derive(password, salt, iterations).toHex()));
}

bool verifyPassword(const QString& password, const QString& stored) {
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts[0] != QLatin1String("pbkdf2-sha256")) return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    if (!ok || iterations < 1) return false;
    const QByteArray salt = QByteArray::fromHex(parts[2].toLatin1());
    const QByteArray expected = QByteArray::fromHex(parts[3].toLatin1());
    // fromHex skips characters that aren't hex digits, so the decoded sizes are checked: exactly
    // 32 bytes must come out, or the comparison below could read past the end.
    if (salt.isEmpty() || expected.size() != kHashBytes) return false;
    const QByteArray actual = derive(password, salt, iterations);
    return actual.size() == kHashBytes && CRYPTO_memcmp(actual.constData(), expected.constData(), kHashBytes) == 0;
}

}  // namespace palvenor::devserver
