/*
 * Defines the provider of the signing mode, whose factory starts it as local.
 */
#include "features/sii/domain/dte_signing_mode.h"

namespace palvenor {

Provider<DteSigningMode> dteSigningModeProvider("dteSigningModeProvider", [](Container&) {
    return std::make_shared<DteSigningMode>(DteSigningMode::local);
});

}  // namespace palvenor
