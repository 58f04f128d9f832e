#pragma once

#include "database/tables/sii_emisor_config_table.h"
#include "features/settings/domain/org_entities.h"

#include <qcoro/qcorotask.h>

namespace palvenor {

class AppDatabase;

// Copies the issuer identity and the selling settings of the organisation into its local issuer
// row (created when missing), so selling, documents and printing work offline. The VAT rate, the
// resolution and the signing material are left as they are (the configuration pull owns them);
// sells and layout are left alone when the settings have none. Never fails: a failed write is
// logged at WARN under "db" and the row keeps what it had.
QCoro::Task<void> mirrorEmisorLocal(AppDatabase& db, OrgEntity org, OrgSettingsEntity settings);

// The issuer row the configuration pull writes for an organisation: every pulled field (the tax
// id in its canonical RUT form, the activity description as the line of business) and
// updated_at now; the certificate columns are left as they are.
SiiEmisorConfigCompanion orgConfigRow(const QString& orgId, const OrgConfigSync& config);

}  // namespace palvenor
