#pragma once

#include <QString>

namespace palvenor::devserver {

// Stored password form: "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>" (PBKDF2-HMAC-SHA256,
// random 16-byte salt). The seed holds only these; `palvenor-devserver --hash-password` makes one.
QString hashPassword(const QString& password, int iterations = 100000);

// True when password matches the stored form; false for a malformed one.
bool verifyPassword(const QString& password, const QString& stored);

}  // namespace palvenor::devserver
