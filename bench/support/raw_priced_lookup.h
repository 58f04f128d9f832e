#pragma once

// The raw peer of the till's priced code look-up: the product by barcode and its list price, as two
// statements prepared once on a plain read-only SQLite connection (no access object, no worker, no
// mapping), with the layer's page cache size. One per thread.

#include "raw_connection.h"

#include <QByteArray>
#include <QString>

#include <sqlite3.h>

namespace palvenor::bench {

class RawPricedLookup {
public:
    explicit RawPricedLookup(const QString& path) {
        m_db = openRawReader(path);
        sqlite3_prepare_v2(m_db,
                           "SELECT * FROM products WHERE org_id = ? AND barcode = ? AND active = 1 LIMIT 1", -1,
                           &m_product, nullptr);
        sqlite3_prepare_v2(m_db,
                           "SELECT net_price_cents, unit_price_cents FROM price_list_items"
                           " WHERE org_id = ? AND kind = 'product' AND active = 1 AND item_id = ?",
                           -1, &m_price, nullptr);
    }
    ~RawPricedLookup() {
        sqlite3_finalize(m_product);
        sqlite3_finalize(m_price);
        sqlite3_close(m_db);
    }
    bool ok() const { return m_product && m_price; }

    // true when the product was found with a price.
    bool find(const QByteArray& org, const QByteArray& barcode) {
        bool found = false;
        sqlite3_bind_text(m_product, 1, org.constData(), int(org.size()), SQLITE_STATIC);
        sqlite3_bind_text(m_product, 2, barcode.constData(), int(barcode.size()), SQLITE_STATIC);
        if (sqlite3_step(m_product) == SQLITE_ROW) {
            // Every column read, as the layer reads the whole row.
            for (int c = 0, n = sqlite3_column_count(m_product); c < n; ++c) {
                sqlite3_column_text(m_product, c);
                m_bytes += sqlite3_column_bytes(m_product, c);
            }
            const QByteArray id(reinterpret_cast<const char*>(sqlite3_column_text(m_product, 0)),
                                sqlite3_column_bytes(m_product, 0));
            sqlite3_bind_text(m_price, 1, org.constData(), int(org.size()), SQLITE_STATIC);
            sqlite3_bind_text(m_price, 2, id.constData(), int(id.size()), SQLITE_TRANSIENT);
            found = sqlite3_step(m_price) == SQLITE_ROW;
            sqlite3_reset(m_price);
        }
        sqlite3_reset(m_product);
        return found;
    }

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_product = nullptr;
    sqlite3_stmt* m_price = nullptr;
    long long m_bytes = 0;
};

}  // namespace palvenor::bench
