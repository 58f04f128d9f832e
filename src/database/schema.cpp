#include "database/schema.h"

#include "core/diagnostics/app_logger.h"
#include "database/db.h"
#include "database/like_search.h"
#include "database/search_pieces.h"
#include "database/tables/all_tables.h"

namespace palvenor::db::schema {

namespace {

const QString kTag = QStringLiteral("db");

const TableDef& tableNamed(const QString& name) {
    for (const TableDef* t : allTables()) {
        if (t->name() == name) return *t;
    }
    throw std::invalid_argument("no table " + name.toStdString());
}

const IndexDef& indexNamed(const QString& name) {
    for (const auto& i : allIndexes()) {
        if (i.name == name) return i;
    }
    throw std::invalid_argument("no index " + name.toStdString());
}

void createTable(Db& db, const QString& name) {
    db.execute(tableNamed(name).createSql(true));
}

void createIndex(Db& db, const QString& name) {
    db.execute(indexNamed(name).createSql());
}

// Adds a column with its current definition, unless the table already has it.
void addColumn(Db& db, const QString& table, const QString& column) {
    if (db.tableColumns(table).contains(column)) return;
    db.execute(tableNamed(table).addColumnSql(column));
}

void dropColumn(Db& db, const QString& table, const QString& column) {
    if (!db.tableColumns(table).contains(column)) return;
    db.execute(QStringLiteral("ALTER TABLE %1 DROP COLUMN %2").arg(quoteIdentifier(table), quoteIdentifier(column)));
}

void dropTable(Db& db, const QString& table) {
    db.execute(QStringLiteral("DROP TABLE IF EXISTS %1").arg(quoteIdentifier(table)));
}

// Rows of `table` not yet sent to the server (`unsentWhere`, over that table); every row when the
// table lacks what tells sent rows apart.
qint64 unsentRows(Db& db, const QString& table, const QString& unsentWhere) {
    const QString t = quoteIdentifier(table);
    try {
        return db.scalar<qint64>(QStringLiteral("SELECT count(*) FROM %1 WHERE %2").arg(t, unsentWhere)).value_or(0);
    } catch (const DatabaseError&) {
        return db.scalar<qint64>(QStringLiteral("SELECT count(*) FROM %1").arg(t)).value_or(0);
    }
}

UnusableSchemaError unsentRowsRefusal(const QString& table, qint64 unsent, const QString& why) {
    return UnusableSchemaError(QStringLiteral("la tabla %1 tiene %2 filas sin enviar que su nueva forma no puede "
                                              "recibir (%3); la base de datos no se modifica")
                                   .arg(table)
                                   .arg(unsent)
                                   .arg(why));
}

// Drops a table the current form no longer has. Rows not yet sent to the server stop the upgrade,
// as in recreateKeepingRows: there is nowhere to carry them.
void dropKeepingNothingUnsent(Db& db, const QString& table, const QString& unsentWhere) {
    if (!db.tableExists(table)) return;
    const qint64 unsent = unsentRows(db, table, unsentWhere);
    if (unsent > 0) throw unsentRowsRefusal(table, unsent, QStringLiteral("la tabla ya no existe"));
    dropTable(db, table);
}

// Replaces the table by one of its current definition and carries its rows over. Rows come along
// when the old table has every column the new one requires and they fit its constraints. When
// they cannot, rows not yet sent to the server (`unsentWhere`, over the old table) stop the
// upgrade: it fails, and its transaction leaves the file as it was. Sent rows are let go.
void recreateKeepingRows(Db& db, const QString& table, const QString& unsentWhere) {
    if (!db.tableExists(table)) {
        createTable(db, table);
        return;
    }
    const TableDef& def = tableNamed(table);
    const QStringList oldColumns = db.tableColumns(table);
    QStringList missing;
    QStringList common;
    for (const auto& c : def.columns()) {
        if (oldColumns.contains(c.name)) {
            common.append(quoteIdentifier(c.name));
        } else if (c.required()) {
            missing.append(c.name);
        }
    }
    const QString t = quoteIdentifier(table);
    const QString kept = QStringLiteral("temp.\"palvenor_upgrade_kept\"");
    const auto refuse = [&](const QString& why) {
        const qint64 unsent = unsentRows(db, table, unsentWhere);
        if (unsent > 0) throw unsentRowsRefusal(table, unsent, why);
    };
    const bool carry = missing.isEmpty() && !common.isEmpty();
    if (carry) {
        db.execute(QStringLiteral("DROP TABLE IF EXISTS %1").arg(kept));
        db.execute(QStringLiteral("CREATE TABLE %1 AS SELECT %2 FROM %3").arg(kept, common.join(QStringLiteral(", ")), t));
    } else {
        refuse(QStringLiteral("faltan las columnas ") + missing.join(QStringLiteral(", ")));
    }
    dropTable(db, table);
    createTable(db, table);
    if (!carry) return;
    try {
        db.execute(QStringLiteral("INSERT INTO %1 (%2) SELECT %2 FROM %3").arg(t, common.join(QStringLiteral(", ")), kept),
                   {}, {table});
    } catch (const DatabaseError& e) {
        // A value the new constraints reject; the upgrade's rollback restores the old table.
        throw UnusableSchemaError(QStringLiteral("la tabla %1 tiene filas que su nueva forma no puede recibir (%2); "
                                                 "la base de datos no se modifica")
                                      .arg(table, e.message()));
    }
    db.execute(QStringLiteral("DROP TABLE %1").arg(kept));
}

void indexGroup2(Db& db) {
    createIndex(db, QStringLiteral("idx_local_sales_device"));
    createIndex(db, QStringLiteral("idx_local_sales_sync"));
    createIndex(db, QStringLiteral("idx_local_sale_items_sale"));
}
void indexGroup3(Db& db) {
    createIndex(db, QStringLiteral("idx_products_category"));
}

}  // namespace

QString IndexDef::createSql() const {
    QString sql = QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                      .arg(quoteIdentifier(name), quoteIdentifier(table), columns);
    if (!where.isEmpty()) sql += QStringLiteral(" WHERE ") + where;
    return sql;
}

const std::vector<IndexDef>& allIndexes() {
    static const auto& indexes = *new const std::vector<IndexDef>{  // never destroyed: workers read it until they stop
        {"idx_products_org_active", "products", "\"org_id\"", "active = 1"},
        {"idx_products_barcode", "products", "\"org_id\", \"barcode\"", {}},
        {"idx_local_sales_device", "local_sales", "\"device_id\", \"status\"", {}},
        {"idx_local_sales_sync", "local_sales", "\"sync_status\"", {}},
        {"idx_local_sale_items_sale", "local_sale_items", "\"sale_id\"", {}},
        {"idx_products_category", "products", "\"org_id\", \"category_id\"", "active = 1"},
        {"idx_local_payments_sale", "local_payments", "\"sale_id\"", {}},
        {"idx_local_shifts_device_open", "local_shifts", "\"device_id\", \"opened_at\" DESC", {}},
        {"idx_local_sales_shift", "local_sales", "\"shift_local_id\"", {}},
        {"idx_cash_movements_shift", "local_cash_movements", "\"shift_local_id\", \"created_at\"", {}},
        {"idx_customers_org_rut", "customers", "\"org_id\", \"rut\"", {}},
        // The sale's applied promotions are looked up by sale at every receipt and upload; a new
        // file gets this index too, so it matches an upgraded one.
        {"idx_local_sale_promotions_sale", "local_sale_promotions", "\"sale_id\"", {}},
        // The promotion children are read by promotion id every time the till prices a cart. Made by
        // the creation too, and for files already at the current version when opened, so a new file
        // equals an upgraded one.
        {"idx_promotion_rules_promo", "promotion_rules", "\"promotion_id\"", {}},
        {"idx_promotion_targets_promo", "promotion_targets", "\"promotion_id\"", {}},
        // The selling page's pinned products: a few rows among the whole catalogue, read in order.
        // Files already at the current version get it when opened (ensureLateIndexes).
        {"idx_products_pinned", "products", "\"org_id\", \"search_name\"", "is_pinned = 1 AND active = 1"},
        // The first page of the catalogue without words (pickers, the catalogue page) comes in name
        // order straight from here instead of sorting every active row. Files already at the
        // current version get it when opened (ensureLateIndexes).
        {"idx_products_org_name", "products", "\"org_id\", \"name\"", "active = 1"},
        // The till's first screenful of a word search walks this in its list order and stops at the
        // screenful instead of sorting every match; both search columns are in it, so the rows that
        // do not match are passed over without reading them. Files already at the current version
        // get it when opened (ensureLateIndexes).
        {"idx_products_org_search", "products", "\"org_id\", \"search_name\", \"search_text\"", "active = 1"},
    };
    return indexes;
}

QStringList SearchIndexDef::createSql() const {
    const QString fts = quoteIdentifier(name);
    const QString tbl = quoteIdentifier(table);
    const QString col = quoteIdentifier(column);
    const auto trigger = [&](const char* suffix) { return quoteIdentifier(name + QLatin1String(suffix)); };
    // The 'delete' command must be given the text the row had when it was indexed: old.<column>.
    const QString removeOld = QStringLiteral("INSERT INTO %1 (%1, rowid, %2) VALUES ('delete', old.rowid, old.%2);")
                                  .arg(fts, col);
    const QString addNew = QStringLiteral("INSERT INTO %1 (rowid, %2) VALUES (new.rowid, new.%2);").arg(fts, col);
    return {
        // Only which rows hold which trigrams (detail=none, no column sizes): the searches test the
        // candidate rows with LIKE anyway, and the index is then about half as dear to write.
        QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS %1 USING fts5(%2, content=%3, content_rowid='rowid', "
                       "tokenize='trigram', detail=none, columnsize=0)")
            .arg(fts, col, u'\'' + table + u'\''),  // our own name
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1 AFTER INSERT ON %2 BEGIN %3 END")
            .arg(trigger("_ai"), tbl, addNew),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1 AFTER DELETE ON %2 BEGIN %3 END")
            .arg(trigger("_ad"), tbl, removeOld),
        // Only when the text changes: an upsert that rewrites the same text leaves the index alone.
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1 AFTER UPDATE OF %3 ON %2 WHEN old.%3 IS NOT new.%3 "
                       "BEGIN %4 %5 END")
            .arg(trigger("_au"), tbl, col, removeOld, addNew),
    };
}

const std::vector<SearchIndexDef>& allSearchIndexes() {
    static const auto& indexes = *new const std::vector<SearchIndexDef>{  // never destroyed: workers read it until they stop
        {"products_fts", "products", "search_text"},
        {"services_fts", "services", "search_text"},
    };
    return indexes;
}

namespace {

bool searchIndexComplete(Db& db, const SearchIndexDef& s) {
    const auto n = db.scalar<qint64>(
        QStringLiteral("SELECT count(*) FROM sqlite_master WHERE (type = 'table' AND name = ?) OR "
                       "(type = 'trigger' AND name IN (?, ?, ?))"),
        {s.name, s.name + QStringLiteral("_ai"), s.name + QStringLiteral("_ad"), s.name + QStringLiteral("_au")});
    return n.value_or(0) == 4;
}

QStringList triggerNames(const SearchIndexDef& s) {
    return {s.name + QStringLiteral("_ai"), s.name + QStringLiteral("_ad"), s.name + QStringLiteral("_au")};
}

// The text SQLite keeps in sqlite_master for one of our statements: without IF NOT EXISTS.
QString storedForm(QString sql) {
    sql.replace(QStringLiteral(" IF NOT EXISTS "), QStringLiteral(" "));
    return sql;
}

}  // namespace

bool searchIndexReady(Db& db, const QString& name) {
    for (const auto& s : allSearchIndexes()) {
        if (s.name == name) return searchIndexComplete(db, s);
    }
    return false;
}

bool trigramTokenizerWorks(Db& db) {
    // In the connection's temporary schema: the file itself is not touched.
    const QString probe = QStringLiteral("temp.\"palvenor_trigram_probe\"");
    try {
        db.execute(QStringLiteral("CREATE VIRTUAL TABLE %1 USING fts5(t, tokenize='trigram', detail=none)").arg(probe));
        bool works = false;
        try {
            db.execute(QStringLiteral("INSERT INTO %1 (t) VALUES ('camión verde')").arg(probe));
            works = db.scalar<qint64>(QStringLiteral("SELECT count(*) FROM %1 WHERE %2 MATCH ?")
                                          .arg(probe, QStringLiteral("\"palvenor_trigram_probe\"")),
                                      {QStringLiteral("\"ón \" AND \"VER\"")})
                        .value_or(0) == 1;
        } catch (const DatabaseError&) {
            works = false;
        }
        db.execute(QStringLiteral("DROP TABLE %1").arg(probe));
        return works;
    } catch (const DatabaseError&) {
        // No FTS5 module, or no trigram tokenizer in it.
        return false;
    }
}

void dropSearchTriggers(Db& db) {
    for (const auto& s : allSearchIndexes()) {
        for (const QString& t : triggerNames(s)) {
            db.execute(QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(quoteIdentifier(t)));
        }
    }
}

void refuseForeignCode(Db& db) {
    // What may run SQL of its own when the file is read or written: triggers, views and virtual
    // tables. Only ours, exactly as we write them, are accepted.
    std::map<QString, QString> ours;  // "type name" -> stored SQL
    for (const auto& s : allSearchIndexes()) {
        const QStringList sql = s.createSql();
        ours.emplace(QStringLiteral("table ") + s.name, storedForm(sql.at(0)));
        const QStringList triggers = triggerNames(s);
        for (int i = 0; i < triggers.size(); ++i) {
            ours.emplace(QStringLiteral("trigger ") + triggers.at(i), storedForm(sql.at(i + 1)));
        }
    }
    {
        const QStringList sql = search_pieces::createSql();
        const QStringList triggers = search_pieces::triggerNames();
        for (int i = 0; i < triggers.size(); ++i) {
            ours.emplace(QStringLiteral("trigger ") + triggers.at(i), storedForm(sql.at(i + 1)));
        }
    }
    QStringList foreign;
    for (const auto& r : db.query(QStringLiteral(
             "SELECT type, name, coalesce(sql, '') AS sql FROM sqlite_master WHERE type IN ('trigger', 'view') OR "
             "(type = 'table' AND sql LIKE 'CREATE VIRTUAL TABLE%')"))) {
        const QString key = r.text(u"type") + u' ' + r.text(u"name");
        const auto it = ours.find(key);
        if (it == ours.end() || it->second != r.text(u"sql")) foreign.append(key);
    }
    if (foreign.isEmpty()) return;
    const QString message =
        QStringLiteral("la base de datos contiene objetos que este programa no creó (%1); no se abre ni se modifica")
            .arg(foreign.join(QStringLiteral(", ")));
    AppLogger::error(kTag, message);
    throw UnusableSchemaError(message);
}

// Indexes added after files at the current version were first written: made when missing.
void ensureLateIndexes(Db& db) {
    for (const char* name : {"idx_products_pinned", "idx_promotion_rules_promo", "idx_promotion_targets_promo",
                             "idx_products_org_name", "idx_products_org_search"}) {
        createIndex(db, QString::fromLatin1(name));
    }
}

int ensureSearchIndexes(Db& db) {
    std::vector<const SearchIndexDef*> missing;
    for (const auto& s : allSearchIndexes()) {
        if (!searchIndexComplete(db, s)) missing.push_back(&s);
    }
    if (missing.empty()) return 0;
    db.transaction([&](Db& d) {
        for (const SearchIndexDef* s : missing) {
            // A half-made index (table without its triggers) may be stale: made again from scratch.
            d.execute(QStringLiteral("DROP TABLE IF EXISTS %1").arg(quoteIdentifier(s->name)));
            for (const auto& sql : s->createSql()) d.execute(sql);
            d.execute(QStringLiteral("INSERT INTO %1 (%1) VALUES ('rebuild')").arg(quoteIdentifier(s->name)));
        }
    });
    return int(missing.size());
}

void seedParameters(Db& db) {
    db.execute(QStringLiteral("INSERT OR IGNORE INTO \"parameters\" (\"id\") VALUES (1)"), {}, {"parameters"});
}

void seedPaymentKinds(Db& db) {
    struct Kind {
        const char* code;
        const char* label;
        bool reference;
        bool change;
        bool cash;
    };
    static const Kind kinds[] = {
        {"cash", "Efectivo", false, true, true},
        {"check", "Cheque", true, false, false},
        {"credit", "Crédito interno", false, false, false},
        {"card_debit", "Tarjeta débito", false, false, false},
        {"card_credit", "Tarjeta crédito", false, false, false},
        {"transfer", "Transferencia", false, false, false},
        {"voucher", "Vale / cupón", false, false, false},
        {"wallet", "Billetera digital", false, false, false},
    };
    QList<PaymentKindsCompanion> rows;
    for (const auto& k : kinds) {
        PaymentKindsCompanion c{.code = QString::fromUtf8(k.code), .label = QString::fromUtf8(k.label)};
        // Flags not set here keep their column defaults.
        if (k.reference) c.requiresReference = true;
        if (k.change) c.requiresChange = true;
        if (k.cash) c.isCashEquivalent = true;
        rows.append(c);
    }
    db.insertAll(paymentKindsTable(), rows, InsertMode::OrIgnore);
}

void seedCities(Db& db) {
    static const char* const cities[][2] = {
        {"arica", "Arica"}, {"iquique", "Iquique"}, {"antofagasta", "Antofagasta"}, {"calama", "Calama"},
        {"copiapo", "Copiapó"}, {"la_serena", "La Serena"}, {"coquimbo", "Coquimbo"}, {"valparaiso", "Valparaíso"},
        {"vina_del_mar", "Viña del Mar"}, {"san_antonio", "San Antonio"}, {"santiago", "Santiago"},
        {"puente_alto", "Puente Alto"}, {"maipu", "Maipú"}, {"san_bernardo", "San Bernardo"},
        {"rancagua", "Rancagua"}, {"san_fernando", "San Fernando"}, {"talca", "Talca"}, {"curico", "Curicó"},
        {"linares", "Linares"}, {"chillan", "Chillán"}, {"concepcion", "Concepción"}, {"talcahuano", "Talcahuano"},
        {"los_angeles", "Los Ángeles"}, {"temuco", "Temuco"}, {"angol", "Angol"}, {"valdivia", "Valdivia"},
        {"osorno", "Osorno"}, {"puerto_montt", "Puerto Montt"}, {"puerto_varas", "Puerto Varas"},
        {"castro", "Castro"}, {"coyhaique", "Coyhaique"}, {"punta_arenas", "Punta Arenas"},
    };
    QList<CitiesCompanion> rows;
    qint64 order = 10;
    for (const auto& c : cities) {
        rows.append({.code = QString::fromUtf8(c[0]), .name = QString::fromUtf8(c[1]), .sortOrder = order});
        order += 10;
    }
    db.insertAll(citiesTable(), rows, InsertMode::OrIgnore);
}

void createSchema(Db& db, bool searchIndexes) {
    for (const TableDef* t : allTables()) db.execute(t->createSql(true));
    for (const auto& i : allIndexes()) db.execute(i.createSql());
    if (searchIndexes) {
        for (const auto& s : allSearchIndexes()) {
            for (const auto& sql : s.createSql()) db.execute(sql);
        }
    }
    for (const auto& sql : search_pieces::createSql()) db.execute(sql);
    seedParameters(db);
    seedPaymentKinds(db);
    seedCities(db);
}

void upgradeSchema(Db& db, int v, int to, const UpgradeHooks& hooks, bool searchIndexes) {
    using S = QString;
    auto create = [&](std::initializer_list<const char*> names) {
        for (const char* n : names) createTable(db, S::fromLatin1(n));
    };
    auto add = [&](const char* table, std::initializer_list<const char*> columns) {
        for (const char* c : columns) addColumn(db, S::fromLatin1(table), S::fromLatin1(c));
    };
    auto index = [&](std::initializer_list<const char*> names) {
        for (const char* n : names) createIndex(db, S::fromLatin1(n));
    };

    if (v < 2) {
        create({"local_sales", "local_sale_items"});
        indexGroup2(db);
    }
    if (v < 3) {
        // The old free-text brand lives until step 52 turns it into brand ids.
        if (!db.tableColumns("products").contains("brand")) {
            db.execute(QStringLiteral("ALTER TABLE \"products\" ADD COLUMN \"brand\" TEXT NULL"));
        }
        add("products", {"net_price_cents", "sale_type", "price_unit", "stock_unit", "min_sale_qty", "category_id",
                         "category_name", "category_path", "category_slug"});
        if (db.tableColumns("products").contains("category")) {
            db.execute(QStringLiteral("UPDATE \"products\" SET \"category_id\" = \"category\" WHERE \"category\" IS NOT NULL"));
            dropColumn(db, "products", "category");
        }
        indexGroup3(db);
    }
    if (v < 4) dropTable(db, "pos_catalog_items");
    if (v < 5) create({"app_status"});
    if (v < 6) add("local_sales", {"total_net_cents"});
    if (v < 7) create({"sii_folio_leases"});
    if (v < 8) create({"sii_emisor_config"});
    if (v < 9) {
        dropTable(db, "sii_emisor_config");
        create({"sii_emisor_config"});
    }
    if (v < 10) create({"sii_dte_local"});
    if (v < 11) create({"device_info_local"});
    if (v < 12) {
        for (const char* t : {"devices", "users", "stores", "organizations"}) dropTable(db, t);
    }
    if (v < 13) {
        create({"parameters"});
        seedParameters(db);
    }
    if (v < 14) {
        create({"payment_kinds", "local_payments"});
        index({"idx_local_payments_sale"});
        seedPaymentKinds(db);
    }
    if (v < 15) add("local_sales", {"doc_type"});
    if (v < 16) {
        create({"services"});
        add("local_sale_items", {"service_id", "service_name"});
    }
    if (v < 17) {
        create({"cities"});
        seedCities(db);
    }
    if (v < 18) add("sii_folio_leases", {"environment"});
    if (v < 19) add("device_info_local", {"environment"});
    if (v < 20) create({"manual_invoices_local"});
    if (v == 20) {
        add("manual_invoices_local",
            {"giro", "direccion", "comuna", "ciudad", "fma_pago", "detalle_json", "referencias_json"});
    }
    if (v < 22) create({"acteco"});
    if (v < 23) add("sii_emisor_config", {"acteco_code", "fono", "email"});
    if (v < 24) {
        // Facturas not yet signed and reported must not be lost with the old table.
        recreateKeepingRows(db, QStringLiteral("manual_invoices_local"),
                            QStringLiteral("NOT (\"status\" = 'issued' AND \"reported\" = 1)"));
    }
    if (v == 24) add("manual_invoices_local", {"sale_local_id"});
    if (v < 26) {
        add("sii_dte_local", {"internal_code"});
        add("manual_invoices_local", {"internal_code"});
    }
    if (v < 27) add("manual_invoices_local", {"detalle_product_ids_json"});
    if (v < 28) add("sii_emisor_config", {"nro_resol", "fch_resol"});
    if (v < 29) {
        add("products", {"is_tax_exempt"});
        add("local_sale_items", {"is_tax_exempt"});
    }
    if (v < 30) add("local_sales", {"total_exempt_cents"});
    if (v < 31) add("local_payments", {"change_cents"});
    if (v < 32) add("products", {"cost_cents"});
    if (v < 33) add("sii_emisor_config", {"tax_rate_pct"});
    if (v < 34) {
        create({"local_shifts"});
        add("local_sales", {"shift_local_id"});
        add("parameters", {"blind_cash_count", "require_open_shift"});
        index({"idx_local_shifts_device_open", "idx_local_sales_shift"});
    }
    if (v < 35) {
        create({"local_cash_movements"});
        index({"idx_cash_movements_shift"});
    }
    if (v < 36) {
        create({"customers"});
        add("local_sales", {"customer_id"});
        index({"idx_customers_org_rut"});
    }
    if (v < 37) add("parameters", {"commitment_notify_days_before"});
    if (v < 38) {
        add("products", {"is_pack"});
        create({"product_pack_items"});
    }
    if (v < 39) {
        // The promotions of sales not yet uploaded go with those sales; the table takes its current
        // form here already (step 40 then finds it made).
        recreateKeepingRows(db, QStringLiteral("local_sale_promotions"),
                            QStringLiteral("NOT EXISTS (SELECT 1 FROM \"local_sales\" s WHERE s.\"id\" = "
                                           "\"local_sale_promotions\".\"sale_id\" AND s.\"sync_status\" = 'synced')"));
        // The discounts of lines of sales not yet uploaded have no place in the new form.
        dropKeepingNothingUnsent(db, QStringLiteral("local_item_discounts"),
                                 QStringLiteral("NOT EXISTS (SELECT 1 FROM \"local_sale_items\" i JOIN \"local_sales\" s "
                                                "ON s.\"id\" = i.\"sale_id\" WHERE i.\"id\" = "
                                                "\"local_item_discounts\".\"sale_item_id\" AND s.\"sync_status\" = 'synced')"));
    }
    if (v < 40) {
        create({"promotions", "promotion_rules", "promotion_targets", "local_sale_promotions",
                "local_sale_promotion_items"});
        add("local_sale_items", {"promo_discount_cents"});
        add("customers", {"tags"});
        index({"idx_promotion_rules_promo", "idx_promotion_targets_promo", "idx_local_sale_promotions_sale"});
    }
    if (v < 41) add("products", {"image_path"});
    if (v < 42) {
        add("sii_emisor_config", {"cert_material_enc"});
        dropColumn(db, "sii_emisor_config", "cert_pfx_b64");
        dropColumn(db, "sii_emisor_config", "cert_password");
    }
    if (v < 43) add("products", {"search_name", "search_text"});
    if (v < 44) {
        add("services", {"search_name", "search_text"});
        add("sii_emisor_config", {"sells"});
    }
    if (v < 45) add("products", {"sale_unit"});
    if (v < 46) {
        add("products", {"scale_plu"});
        add("sii_emisor_config", {"scale_encoding"});
    }
    if (v < 47) add("local_sale_items", {"sale_unit"});
    if (v < 48) create({"price_list_items"});
    if (v < 49) add("products", {"is_pinned"});
    if (v < 50) add("sii_emisor_config", {"pos_layout"});
    if (v < 51) {
        create({"brands"});
        add("products", {"brand_id"});
    }
    if (v < 52) {
        dropColumn(db, "products", "brand");
        if (hooks.refreshProductSearch) hooks.refreshProductSearch(db);
    }
    if (v < 44 && hooks.refreshServiceSearch) hooks.refreshServiceSearch(db);
    // Counted from the final search texts (v < 53 had none).
    search_pieces::ensure(db);
    ensureLateIndexes(db);
    // Filled from the final search texts.
    if (searchIndexes) ensureSearchIndexes(db);
    Q_UNUSED(to);
}

void migrate(Db& db, int target, const UpgradeHooks& hooks) {
    const int version = db.userVersion();
    if (version > target || version < 0) {
        const QString message =
            version > target
                ? QStringLiteral("la base de datos tiene la versión de esquema %1, más nueva que la %2 de este "
                                 "programa; no se abre ni se modifica")
                      .arg(version)
                      .arg(target)
                : QStringLiteral("la base de datos tiene la versión de esquema %1, que no es válida; no se abre ni "
                                 "se modifica")
                      .arg(version);
        AppLogger::error(kTag, message);
        if (version > target) throw SchemaTooNewError(message);
        throw UnusableSchemaError(message);
    }
    // Before anything of the file runs: a trigger or view we did not write is refused.
    refuseForeignCode(db);
    const bool trigram = hooks.trigramProbe ? hooks.trigramProbe(db) : trigramTokenizerWorks(db);
    setTrigramIndexesEnabled(trigram);
    if (!trigram) {
        AppLogger::warn(kTag, QStringLiteral("SQLite sin FTS5 con trigramas: las búsquedas usan solo LIKE"));
    }
    if (version == target) {
        // CREATE INDEX IF NOT EXISTS: nothing is written when the index is there.
        ensureLateIndexes(db);
        if (search_pieces::ensure(db)) AppLogger::info(kTag, QStringLiteral("conteo de trozos de búsqueda rehecho"));
        if (!trigram) {
            // Triggers that write to an index this SQLite cannot open would make every write of the
            // catalogue fail; the index table itself is left for a program that can use it.
            dropSearchTriggers(db);
        } else if (const int made = ensureSearchIndexes(db); made > 0) {
            // A file written before the search indexes existed (or without them) gets them once.
            AppLogger::info(kTag, QStringLiteral("índices de búsqueda creados: %1").arg(made));
        }
        return;
    }
    if (version == 0) {
        db.transaction([&](Db& d) {
            createSchema(d, trigram);
            d.setUserVersion(target);
        });
        return;
    }
    AppLogger::info(kTag, QStringLiteral("migración de esquema %1 → %2").arg(version).arg(target));
    try {
        db.transaction([&](Db& d) {
            upgradeSchema(d, version, target, hooks, trigram);
            if (!trigram) dropSearchTriggers(d);
            d.setUserVersion(target);
        });
    } catch (const std::exception& e) {
        AppLogger::error(kTag, QStringLiteral("migración de esquema %1 → %2 fallida: %3")
                                   .arg(version)
                                   .arg(target)
                                   .arg(QString::fromUtf8(e.what())));
        throw;
    }
    AppLogger::info(kTag, QStringLiteral("migración de esquema terminada"));
}

}  // namespace palvenor::db::schema
