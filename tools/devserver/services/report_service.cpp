// "report.ReportService": sales reports over a history generated once a day from the seed (about
// 120 days over every shop: lunch and evening peaks, four payment kinds, boletas, facturas and a
// credit note, manual discounts, products without cost, stock left unsold, and the cash shifts of
// those days) plus every sale a terminal uploaded to the sale service. The same day gives the same
// history.

#include "services/catalog_store.h"
#include "services/dte_xml.h"
#include "services/services.h"

#include "report.pb.h"
#include "sale.pb.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <random>

namespace palvenor::devserver {

namespace {

// Answers reports on sales, products, idle stock and cash shifts from two sources: a pseudo-random
// history, and the sales and documents that terminals sent. history() builds the first and keeps
// it until the date changes, while uploadedSales() rebuilds the second from the host's lists on
// each call. salesIn() joins both for a period and a shop, and fillKpis, aggregate, ranked and
// unsold turn the result into figures. Sales point to shops and lines to products by index into
// the current RepHistory. The handlers hold m_mutex while they work on it.
struct RepProduct {
    QString id;
    QString name;
    QString sku;
    qint64 priceCents = 0;
    qint64 costCents = 0;  // 0: no declared cost
    bool byWeight = false;
    int stock[2] = {0, 0};
    int minStock = 0;
    int popularity = 0;  // relative weight in baskets; 0 never sold in the history
};

// One line of a sale. A weight above 0 marks it as sold by weight, and then gross() ignores the
// quantity.
struct RepLine {
    int product = -1;  // -1: a line whose product is not in the report catalogue
    QString name;
    QString sku;
    int quantity = 1;
    double weight = 0;
    qint64 unitPrice = 0;
    qint64 manualDiscount = 0;
    QString reason;
    qint64 promoDiscount = 0;
    QString promoLabel;
    // The price is per kilogram for a weighed line: 0.25 at 400000 cents gives 100000. Other lines
    // multiply by the pieces.
    qint64 gross() const { return weight > 0 ? qint64(std::llround(unitPrice * weight)) : unitPrice * quantity; }
    // Both discounts are amounts for the whole line, not per unit.
    qint64 total() const { return gross() - manualDiscount - promoDiscount; }
};

struct RepPayment {
    QString code;
    qint64 amount = 0;
    QString reference;
};

// One sale or document. A credit note holds negative total, net, tax and exempt amounts, but its
// lines stay positive, so code that adds up lines has to multiply by sign.
struct RepSale {
    QString id;
    QDateTime soldAt;
    int store = 0;
    // The code uses 39 for a boleta, 33 for a factura, 61 for a credit note and 0 for a sale
    // without a document.
    int dteCode = 39;
    int folio = 0;
    QString siiStatus;
    QString docStatus;
    QString cashier;
    QString customerName;
    QString customerRut;
    QList<RepLine> lines;
    QList<RepPayment> payments;
    qint64 total = 0;
    qint64 exempt = 0;  // the part of the total on exempt lines, which carries no IVA
    // Neto and IVA: as the sale's document declares them, else split from the total.
    qint64 net = 0;
    qint64 tax = 0;
    qint64 manualDiscount = 0;
    // Manual and promotional discounts together; manualDiscount above holds the manual part alone.
    qint64 discount = 0;
    int sign = 1;  // -1 for a credit note: its amounts, units and lines are taken off
    bool isSale() const { return sign > 0; }
    // A weighed line counts as one item whatever its weight, so 2 pieces and 1.5 kg of something
    // else make 3 items.
    int items() const {
        int n = 0;
        for (const auto& l : lines) n += l.weight > 0 ? 1 : l.quantity;
        return n;
    }
};

// One cash shift of a shop. counted and difference mean something only while hasCount is true; an
// open shift has no count and no closing time.
struct RepShift {
    QString id;
    int store = 0;
    QString device;
    QString cashier;
    QString closedBy;
    qint64 opening = 0;
    // The opening cash plus the payments in cash kinds, that is, what the drawer should hold.
    qint64 expected = 0;
    qint64 counted = 0;
    qint64 difference = 0;
    bool hasCount = true;
    bool open = false;
    QDateTime openedAt;
    QDateTime closedAt;
    int saleCount = 0;
    qint64 salesTotal = 0;
    QString notes;
};

// A way of paying. cash decides whether its payments count towards the cash a shift expects.
struct RepKind {
    QString code;
    QString label;
    bool cash = false;
};

// The generated data of one day. storeIds and storeNames run in parallel, and the store and
// product numbers in sales, lines and shifts are indexes into these lists, so the order of the
// lists must not change after generation.
struct RepHistory {
    QDate day;  // the day it was generated for
    QList<QString> storeIds;
    QList<QString> storeNames;
    std::vector<RepProduct> products;
    std::vector<RepSale> sales;  // oldest first
    std::vector<RepShift> shifts;
    QList<RepKind> kinds;
};

// Neto and IVA of a total in cents: the 19 % is inside the taxable part only, never the exempt one.
struct RepTaxSplit {
    qint64 net = 0;
    qint64 tax = 0;
};
// A total of 139000 with 20000 exempt leaves 119000 taxable, of which 19000 is tax and 100000
// neto. The sum is done in integers, where adding 119 before dividing by 238 rounds to the nearest
// cent.
RepTaxSplit repTaxSplit(qint64 totalCents, qint64 exemptCents) {
    const qint64 taxable = totalCents - exemptCents;
    const qint64 tax = (taxable * 19 * 2 + 119) / (119 * 2);  // round(taxable × 19 / 119), taxable >= 0
    // Neto is what remains after the tax, so neto, tax and the exempt part add up to the total
    // exactly, whatever the rounding.
    return {taxable - tax, tax};
}

// A sale without a document of its own: its neto and IVA split from its total.
void repSplitTax(RepSale& s) {
    const RepTaxSplit split = repTaxSplit(s.total, s.exempt);
    s.net = split.net;
    s.tax = split.tax;
}

// A sale's or note's amounts as its signed document declares them (whole pesos to cents), with the
// sign of the document (a credit note takes off).
void repDeclaredAmounts(RepSale& s, const DevDocumentXml& doc) {
    // The sign has to be set before this runs. A credit note declaring 11900 pesos becomes
    // -1190000 cents, so plain sums take it off.
    s.total = s.sign * doc.total * 100;
    s.net = s.sign * doc.neto * 100;
    s.tax = s.sign * doc.iva * 100;
    s.exempt = s.sign * doc.exento * 100;
}

QString repIso(const QDateTime& t) {
    return t.toUTC().toString(Qt::ISODateWithMs);
}

// Binds six read-only reports. The history is not built here but by the first request that needs
// it.
class ReportService : public Service {
public:
    ReportService(ServiceHost& host, MethodRouter& router) : m_host(host) {
        router.bind("/report.ReportService/GetSalesSummary", this, &ReportService::getSalesSummary);
        router.bind("/report.ReportService/ListSales", this, &ReportService::listSales);
        router.bind("/report.ReportService/GetSaleDetail", this, &ReportService::getSaleDetail);
        router.bind("/report.ReportService/ListProductSales", this, &ReportService::listProductSales);
        router.bind("/report.ReportService/ListUnsoldProducts", this, &ReportService::listUnsoldProducts);
        router.bind("/report.ReportService/ListCashSessions", this, &ReportService::listCashSessions);
    }

private:
    // ---- history ----------------------------------------------------------

    const RepHistory& history() {
        // A new day replaces the whole object, so a reference to it must not be kept from one
        // request to the next.
        const QDate today = QDate::currentDate();
        if (!m_history || m_history->day != today) m_history = std::make_unique<RepHistory>(generate(today));
        return *m_history;
    }

    // Builds the products, the sales and shifts of 120 days and one credit note. The draws come
    // from one generator in sequence, so adding, removing or moving a draw changes everything
    // generated after it.
    RepHistory generate(const QDate& today) {
        RepHistory h;
        h.day = today;
        QStringList cashiers;
        QJsonArray seedCustomers;
        QJsonArray seedKinds;
        QStringList orgKinds;
        {
            // Copies what is needed from the shared state, so the lock is not held during the long
            // generation.
            std::lock_guard lock(m_host.state.mutex);
            for (const auto& s : m_host.state.stores) {
                h.storeIds << s.id;
                h.storeNames << s.name;
            }
            for (const auto& u : m_host.state.users) cashiers << u.name;
            seedCustomers = m_host.state.seed.value(QLatin1String("customers")).toArray();
            seedKinds = m_host.state.seed.value(QLatin1String("paymentKinds")).toArray();
            for (const auto& v : m_host.state.seed.value(QLatin1String("orgPaymentKinds")).toArray()) orgKinds << v.toString();
        }
        // The loops below need at least one shop, and later code indexes these two lists without
        // checking.
        if (h.storeIds.isEmpty()) {
            h.storeIds << QStringLiteral("store-1");
            h.storeNames << QStringLiteral("Tienda");
        }
        // Cashiers are picked with a remainder by the size of the list, which must not be 0.
        if (cashiers.isEmpty()) cashiers << QStringLiteral("Cajero");
        for (const auto& v : seedKinds) {
            const QJsonObject k = v.toObject();
            const QString code = k.value(QLatin1String("code")).toString();
            // An organisation that names its kinds gets only those; an empty list lets all the
            // seed's kinds through.
            if (!orgKinds.isEmpty() && !orgKinds.contains(code)) continue;
            h.kinds.append({code, k.value(QLatin1String("label")).toString(), k.value(QLatin1String("isCashEquivalent")).toBool()});
        }
        // At least one kind is needed, because the choice of payment below clamps to the last
        // index of this list.
        if (h.kinds.isEmpty()) h.kinds.append({QStringLiteral("cash"), QStringLiteral("Efectivo"), true});

        // A constant seed makes the sequence of draws repeat from one start of the server to the
        // next.
        std::mt19937 rng(20260105u);
        auto uniform = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        auto chance = [&rng](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };

        // The report catalogue: the first products of the catalogue seed.
        QJsonArray catalogue;
        try {
            catalogue = readSeedObject(defaultCatalogSeedFile(), "catalogue").value(QLatin1String("products")).toArray();
        } catch (const std::exception&) {
        }
        // At most 90 products take part. Others sold by a terminal get the product index -1 and
        // stay out of the product rankings.
        const int count = std::min<int>(90, int(catalogue.size()));
        for (int i = 0; i < count; ++i) {
            const QJsonObject p = catalogue.at(i).toObject();
            RepProduct r;
            r.id = p.value(QLatin1String("id")).toString();
            r.name = p.value(QLatin1String("name")).toString();
            r.sku = p.value(QLatin1String("sku")).toString();
            r.priceCents = qint64(p.value(QLatin1String("priceCents")).toDouble());
            r.costCents = qint64(p.value(QLatin1String("costCents")).toDouble());
            r.byWeight = p.value(QLatin1String("saleType")).toString() == QLatin1String("weight");
            // One popular product costs an eighth more than its price, say 90000 against 80000, so
            // the "sold_below_cost" alert has something to show.
            if (i == 11) r.costCents = r.priceCents + r.priceCents / 8;  // sold below its cost
            r.minStock = 6 + i % 5;
            for (int s = 0; s < 2; ++s) r.stock[s] = uniform(0, 60);
            if (i < 45) {
                // The first 45 products sell with falling weight: the first gets 45 to 53, the
                // last 1 to 9.
                r.popularity = 45 - i + uniform(0, 8);
                // This holds for the indexes 3, 12, 21, 30 and 39. One draw gives both shops the
                // same 1 to 4 units, under the lowest minimum of 6.
                if (i % 9 == 3) r.stock[0] = r.stock[1] = uniform(1, 4);  // best sellers below the minimum
            } else if (i < 60) {
                // Products 45 to 59 get this marker and go to oldOnly below. From 60 on the
                // popularity stays 0 and they are not sold in the history at all.
                r.popularity = -1;  // sold only long ago
            }
            // A product without stock could not appear as unsold, so it gets at least a few units.
            if (r.stock[0] + r.stock[1] == 0) r.stock[0] = 5;
            h.products.push_back(r);
        }
        std::vector<int> basket;  // product indexes weighted by popularity
        for (int i = 0; i < int(h.products.size()); ++i) {
            // A product's index is repeated as often as its popularity, so a uniform pick from
            // basket is a weighted pick of a product. The -1 marker counts as 0 here.
            for (int k = 0; k < std::max(0, h.products[size_t(i)].popularity); ++k) basket.push_back(i);
        }
        std::vector<int> oldOnly;
        for (int i = 0; i < int(h.products.size()); ++i) {
            if (h.products[size_t(i)].popularity == -1) oldOnly.push_back(i);
        }

        const QDateTime now = QDateTime::currentDateTime();
        int folioBoleta = 41200;
        int folioFactura = 860;
        int folioNota = 15;
        int saleNo = 0;
        const int days = 120;
        // Runs from the oldest day to today, so folios grow with the days. The second shop's open
        // shift also depends on this order, as later days are added to an earlier one.
        for (int d = days - 1; d >= 0; --d) {
            const QDate date = today.addDays(-d);
            for (int s = 0; s < h.storeIds.size(); ++s) {
                const bool weekend = date.dayOfWeek() >= 6;
                // The first shop makes 18 to 28 sales on a weekday and the others 11 to 21;
                // Saturday and Sunday add 7.
                int salesToday = (s == 0 ? 22 : 15) + uniform(-4, 6) + (weekend ? 7 : 0);
                // The shift of the day.
                RepShift shift;
                shift.id = QStringLiteral("shift-%1-%2").arg(date.toString(QStringLiteral("yyyyMMdd"))).arg(s);
                shift.store = s;
                shift.device = QStringLiteral("Caja %1").arg(s + 1);
                // Moves through the cashiers by day and shop, so neighbouring shops have different
                // cashiers when there are several.
                shift.cashier = cashiers.at((d + s) % cashiers.size());
                shift.openedAt = QDateTime(date, QTime(8, 45 + uniform(0, 10)));
                shift.opening = 5000000;
                QList<int> hours;
                for (int k = 0; k < salesToday; ++k) {
                    // Lunch and evening peaks over a day from 9 to 21.
                    const int r = uniform(0, 99);
                    // Of 100 draws, 30 fall between 12 and 14 and 30 between 18 and 20. The other
                    // 40 spread over the whole day and may land in the peaks too.
                    int hour = r < 30 ? uniform(12, 14) : r < 60 ? uniform(18, 20) : uniform(9, 21);
                    hours << hour;
                }
                // Sorted so that ids and folios rise from hour to hour. Minutes are drawn later,
                // so two sales within one hour may still be out of order until the final sort.
                std::sort(hours.begin(), hours.end());
                for (int hour : hours) {
                    RepSale sale;
                    sale.soldAt = QDateTime(date, QTime(hour, uniform(0, 59), uniform(0, 59)));
                    // Today's history stops at the present moment. Skipping here, before the id
                    // and folio are taken, leaves no gaps in the numbers.
                    if (sale.soldAt > now) continue;
                    sale.id = QStringLiteral("hist-%1").arg(++saleNo, 6, 10, QLatin1Char('0'));
                    sale.store = s;
                    sale.cashier = shift.cashier;
                    const int lines = uniform(1, 4);
                    for (int l = 0; l < lines && !basket.empty(); ++l) {
                        RepLine line;
                        line.product = basket[size_t(uniform(0, int(basket.size()) - 1))];
                        const RepProduct& p = h.products[size_t(line.product)];
                        line.name = p.name;
                        line.sku = p.sku;
                        line.unitPrice = p.priceCents;
                        if (p.byWeight) {
                            // Between 0.25 and 2.5 kg in steps of a gram. The quantity stays 1
                            // because weight alone prices the line.
                            line.weight = uniform(250, 2500) / 1000.0;
                            line.quantity = 1;
                        } else {
                            line.quantity = uniform(1, 3);
                        }
                        sale.lines.append(line);
                    }
                    // About one sale in seven older than 70 days also carries an oldOnly product.
                    // In a recent period that product is unsold, yet it has a date of last sale.
                    if (!oldOnly.empty() && d > 70 && chance(0.15)) {
                        RepLine line;
                        line.product = oldOnly[size_t(uniform(0, int(oldOnly.size()) - 1))];
                        line.name = h.products[size_t(line.product)].name;
                        line.sku = h.products[size_t(line.product)].sku;
                        line.unitPrice = h.products[size_t(line.product)].priceCents;
                        sale.lines.append(line);
                    }
                    if (chance(0.06)) {
                        RepLine& line = sale.lines.first();
                        // A tenth of the line, rounded down to a multiple of 1000 cents: 1234500
                        // gives 123450 and then 123000.
                        line.manualDiscount = (line.gross() / 10 / 1000) * 1000;
                        line.reason = chance(0.5) ? QStringLiteral("Producto con la caja dañada")
                                                  : QStringLiteral("Cliente frecuente");
                    }
                    if (chance(0.08)) {
                        RepLine& line = sale.lines.last();
                        // A fifth of the line, rounded down in the same way. In a sale with one
                        // line both discounts may fall on it.
                        line.promoDiscount = (line.gross() / 5 / 1000) * 1000;
                        line.promoLabel = QStringLiteral("Promo 20% en la segunda unidad");
                    }
                    // Added up after both discounts are set, because total() already takes them
                    // off.
                    for (const auto& l : sale.lines) {
                        sale.total += l.total();
                        sale.manualDiscount += l.manualDiscount;
                        sale.discount += l.manualDiscount + l.promoDiscount;
                    }
                    // 9 in 100 sales become facturas, 4 go without a document and 87 are boletas.
                    // Without seed customers the factura share falls to the group without a
                    // document, as a factura here needs a customer to name.
                    const int docRoll = uniform(0, 99);
                    if (docRoll < 9 && !seedCustomers.isEmpty()) {
                        sale.dteCode = 33;
                        sale.folio = ++folioFactura;
                        const QJsonObject c = seedCustomers.at(uniform(0, int(seedCustomers.size()) - 1)).toObject();
                        sale.customerName = c.value(QLatin1String("name")).toString();
                        sale.customerRut = c.value(QLatin1String("rut")).toString();
                    } else if (docRoll < 13) {
                        sale.dteCode = 0;
                    } else {
                        sale.dteCode = 39;
                        sale.folio = ++folioBoleta;
                    }
                    if (sale.dteCode != 0) {
                        // The status follows the age: accepted from two days on, sent yesterday,
                        // still pending today. A sale without a document keeps both status texts
                        // empty.
                        if (d >= 2) {
                            sale.siiStatus = QStringLiteral("OK");
                            sale.docStatus = QStringLiteral("accepted");
                        } else if (d == 1) {
                            sale.docStatus = QStringLiteral("sent_sii");
                        } else {
                            sale.docStatus = QStringLiteral("pending");
                        }
                    }
                    // Payment kinds: cash, debit, credit, transfer with a split now and then.
                    const int payRoll = uniform(0, 99);
                    // Kinds are chosen by their place in the list with 45, 30, 15 and 10 percent.
                    const int kind = payRoll < 45 ? 0 : payRoll < 75 ? 1 : payRoll < 90 ? 2 : 3;
                    // With fewer than four kinds, the missing places fall on the last one.
                    const RepKind& k = h.kinds.at(std::min(kind, int(h.kinds.size()) - 1));
                    // A split needs two kinds and more than 200000 cents. A total of 333000 gives
                    // 166000 in the first kind, rounded down to a multiple of 1000, and the
                    // remaining 167000 in the second, so the parts add up to the total.
                    if (chance(0.05) && h.kinds.size() > 1 && sale.total > 200000) {
                        const qint64 part = (sale.total / 2 / 1000) * 1000;
                        sale.payments.append({h.kinds.at(0).code, part, {}});
                        sale.payments.append({h.kinds.at(1).code, sale.total - part, QStringLiteral("%1").arg(uniform(100000, 999999))});
                    } else {
                        sale.payments.append({k.code, sale.total, k.cash ? QString() : QStringLiteral("%1").arg(uniform(100000, 999999))});
                    }
                    for (const auto& pay : sale.payments) {
                        for (const auto& kk : h.kinds) {
                            // Only cash kinds raise the cash expected in the drawer; card payments
                            // count in salesTotal alone.
                            if (kk.code == pay.code && kk.cash) shift.expected += pay.amount;
                        }
                    }
                    repSplitTax(sale);
                    shift.saleCount += 1;
                    shift.salesTotal += sale.total;
                    h.sales.push_back(sale);
                }
                // Closing the shift: most balance, some short or over, a few without a count.
                shift.expected += shift.opening;
                const int closeRoll = uniform(0, 99);
                shift.closedAt = QDateTime(date, QTime(21, 10 + uniform(0, 30)));
                shift.closedBy = closeRoll < 10 ? cashiers.at((d + s + 1) % cashiers.size()) : shift.cashier;
                // 62 of 100 shifts balance, 14 are short by 500 to 4000 cents, 12 are over by 500
                // to 3000 and 12 close without a count.
                if (closeRoll < 62) {
                    shift.counted = shift.expected;
                } else if (closeRoll < 76) {
                    shift.counted = shift.expected - uniform(1, 8) * 500;
                    shift.notes = closeRoll < 70 ? QStringLiteral("Faltó sencillo al dar vuelto en la tarde.") : QString();
                } else if (closeRoll < 88) {
                    shift.counted = shift.expected + uniform(1, 6) * 500;
                } else {
                    shift.hasCount = false;
                }
                // Stays 0 without a count, so readers must look at hasCount before calling a shift
                // balanced.
                shift.difference = shift.hasCount ? shift.counted - shift.expected : 0;
                // Today's shift of the first shop still runs; the second shop's shift of two days
                // ago was never closed and holds the sales since.
                const bool stuckOpen = s == 1 && d <= 2 && h.storeIds.size() > 1;
                // Before opening time today's shift does not exist. The second shop is let
                // through, because its day is folded into the open shift below.
                if (shift.openedAt > now && !stuckOpen) continue;  // the day has not started yet
                shift.open = (d == 0 && s == 0) || (stuckOpen && d == 2);
                // The closing was drawn above for this shift like any other, so an open one has to
                // lose its closing time, closer, count and note again.
                if (shift.open) {
                    shift.closedAt = QDateTime();
                    shift.closedBy.clear();
                    shift.hasCount = false;
                    shift.counted = 0;
                    shift.difference = 0;
                    shift.notes.clear();
                }
                if (stuckOpen && d < 2) {
                    // The second shop's last two days are added to its open shift of two days ago,
                    // which is already in the list. The day's own opening cash is taken off first:
                    // with 5000000 opening and 8000000 expected, 3000000 is added.
                    for (auto& other : h.shifts) {
                        if (other.store == 1 && other.open) {
                            other.saleCount += shift.saleCount;
                            other.salesTotal += shift.salesTotal;
                            other.expected += shift.expected - shift.opening;
                        }
                    }
                    continue;
                }
                h.shifts.push_back(shift);
            }
        }
        // One credit note undoing a factura of last week.
        for (auto it = h.sales.rbegin(); it != h.sales.rend(); ++it) {
            // Walking backwards finds a recent factura that is at least five days old, so the note
            // dated one day later is still in the past.
            if (it->dteCode == 33 && it->soldAt.date() <= today.addDays(-5)) {
                RepSale note = *it;
                note.id = QStringLiteral("hist-nc-1");
                note.dteCode = 61;
                note.folio = ++folioNota;
                note.soldAt = it->soldAt.addDays(1);
                note.siiStatus = QStringLiteral("OK");
                note.docStatus = QStringLiteral("accepted");
                // The lines are copied with positive quantities, and this sign takes them off in
                // the sums; the amounts below are negated directly.
                note.sign = -1;
                note.total = -note.total;
                note.exempt = -note.exempt;
                note.net = -note.net;
                note.tax = -note.tax;
                for (auto& pay : note.payments) pay.amount = -pay.amount;  // paid back the way it was paid
                h.sales.push_back(note);
                // The push above may move the whole vector and leave the iterator invalid, so the
                // loop must end here.
                break;
            }
        }
        // Facturas, notes and the sales of several shops were appended out of order; sales of the
        // same second keep their order of creation.
        std::stable_sort(h.sales.begin(), h.sales.end(), [](const RepSale& a, const RepSale& b) { return a.soldAt < b.soldAt; });
        return h;
    }

    // The history plus the uploaded sales, for a period and a shop (-1: all).
    std::vector<RepSale> salesIn(const QDate& from, const QDate& to, int store) {
        const RepHistory& h = history();
        std::vector<RepSale> out;
        for (const auto& s : h.sales) {
            // Both ends of the period are included, compared by calendar day.
            const QDate d = s.soldAt.date();
            if (d >= from && d <= to && (store < 0 || s.store == store)) out.push_back(s);
        }
        for (const auto& s : uploadedSales()) {
            const QDate d = s.soldAt.date();
            if (d >= from && d <= to && (store < 0 || s.store == store)) out.push_back(s);
        }
        // Uploaded sales were appended after the history, so both parts have to be sorted
        // together; listSales relies on this when it reverses the result.
        std::stable_sort(out.begin(), out.end(), [](const RepSale& a, const RepSale& b) { return a.soldAt < b.soldAt; });
        return out;
    }

    // The sales terminals uploaded, each with the document it was reported or uploaded with (its
    // type, folio, amounts and line names as the document declares them), plus the documents made
    // without a sale: manual facturas, and credit notes, which take their amounts off.
    std::vector<RepSale> uploadedSales() {
        const RepHistory& h = history();
        std::vector<StoredSale> stored;
        {
            // The sales and the document lists are copied under their own locks, one after the
            // other. The two locks are not held together, and the parsing below runs without
            // either.
            std::lock_guard lock(m_host.sales->mutex);
            stored = m_host.sales->sales;
        }
        std::vector<ReportedFolio> reports;
        std::vector<UploadedDocument> uploads;
        {
            std::lock_guard lock(m_host.folioReports->mutex);
            reports = m_host.folioReports->reports;
            uploads = m_host.folioReports->uploads;
        }
        struct SaleDocument {
            int code = 0;
            qint64 folio = 0;
            std::string xml;
        };
        std::map<QString, SaleDocument> documentOf;  // by the sale's local id, the first accepted one
        // Reports come first, so for the same sale a reported document wins over an uploaded one.
        // A report without XML is passed over, which lets an upload fill its place.
        for (const auto& r : reports) {
            if (r.accepted && !r.saleLocalId.isEmpty() && !r.dteXml.empty() && !documentOf.count(r.saleLocalId)) {
                documentOf[r.saleLocalId] = {r.dteCode, r.folio, r.dteXml};
            }
        }
        for (const auto& u : uploads) {
            if (u.accepted && !u.saleLocalId.isEmpty() && !documentOf.count(u.saleLocalId)) {
                documentOf[u.saleLocalId] = {u.dteCode, u.folio, u.dteXml};
            }
        }
        std::vector<RepSale> out;
        for (const auto& st : stored) {
            sale::CreateSaleRequest req;
            // A stored request that cannot be parsed is left out, so one bad entry does not fail
            // the whole report.
            if (!req.ParseFromString(st.requestBytes)) continue;
            RepSale s;
            s.id = st.id;
            s.soldAt = QDateTime::fromString(QString::fromStdString(req.soldat()), Qt::ISODateWithMs).toLocalTime();
            // An unreadable sale time falls back to the moment the server received the sale.
            if (!s.soldAt.isValid()) s.soldAt = st.receivedAt;
            s.dteCode = 0;
            s.store = storeOfDevice(h, st.deviceId);
            s.cashier = QStringLiteral("Terminal");
            const auto doc = documentOf.find(st.localId);
            // Without a document this stays empty, and the branch on doc further down then ignores
            // its amounts.
            const DevDocumentXml declared =
                doc != documentOf.end() ? devReadDocumentXml(QString::fromStdString(doc->second.xml)) : DevDocumentXml{};
            int n = 0;
            for (const auto& item : req.items()) {
                RepLine l;
                // Gives -1 for services and for products outside the report catalogue. Such lines
                // keep their amounts but have no SKU, margin or ranking.
                l.product = productIndex(h, QString::fromStdString(item.productid()));
                // The name the document printed for the line, else the catalogue's.
                l.name = size_t(n) < declared.lines.size() && int(declared.lines.size()) == req.items_size()
                             ? declared.lines[size_t(n)].nombre
                             : itemName(QString::fromStdString(item.productid()), QString::fromStdString(item.serviceid()));
                l.sku = l.product >= 0 ? h.products[size_t(l.product)].sku : QString();
                l.quantity = item.quantity();
                l.weight = item.weightqty();
                l.unitPrice = item.unitpricecents();
                l.manualDiscount = item.manualdiscountcents();
                l.reason = QString::fromStdString(item.manualdiscountreason());
                l.promoDiscount = item.promodiscountcents();
                s.lines.append(l);
                ++n;
            }
            for (const auto& p : req.payments()) {
                s.payments.append({QString::fromStdString(p.method()), p.amountcents(), QString::fromStdString(p.reference())});
            }
            s.total = req.totalcents();
            // Keeps the exempt part between 0 and the total, because repTaxSplit needs a taxable
            // part that is not negative.
            s.exempt = std::clamp<qint64>(req.totalexemptcents(), 0, s.total);
            s.discount = req.discountcents();
            for (const auto& l : s.lines) s.manualDiscount += l.manualDiscount;
            if (doc != documentOf.end()) {
                s.dteCode = doc->second.code;
                s.folio = int(doc->second.folio);
                s.docStatus = QStringLiteral("reported");
                // Replaces the total and exempt part taken from the request, so the report agrees
                // with the document that was issued.
                repDeclaredAmounts(s, declared);
            } else {
                repSplitTax(s);
            }
            out.push_back(s);
        }
        for (const auto& u : uploads) {
            // An upload that names a sale belongs to that sale; listing it here as well would
            // count the sale twice.
            if (!u.accepted || !u.saleLocalId.isEmpty()) continue;
            RepSale s;
            // Built from type, environment and folio, so the id is the same on each call.
            // getSaleDetail needs that, as these entries are rebuilt rather than stored.
            s.id = QStringLiteral("dte-%1-%2-%3").arg(u.dteCode).arg(u.environment).arg(u.folio);
            s.soldAt = u.receivedAt;
            s.store = storeOfDevice(h, u.deviceId);
            s.cashier = QStringLiteral("Terminal");
            s.dteCode = u.dteCode;
            s.folio = int(u.folio);
            s.docStatus = QStringLiteral("reported");
            // Set before repDeclaredAmounts, which multiplies the amounts by it.
            s.sign = u.dteCode == 61 ? -1 : 1;
            const DevDocumentXml declared = devReadDocumentXml(QString::fromStdString(u.dteXml));
            s.customerName = declared.receptorRazonSocial;
            s.customerRut = declared.receptorRut;
            for (size_t i = 0; i < declared.lines.size(); ++i) {
                const DevDocumentLine& d = declared.lines[i];
                RepLine l;
                // productIds is matched to the document's lines by position. A shorter list gives
                // an empty id and so -1.
                l.product = productIndex(h, qsizetype(i) < u.productIds.size() ? u.productIds.at(qsizetype(i)) : QString());
                l.name = d.nombre;
                l.sku = l.product >= 0 ? h.products[size_t(l.product)].sku : QString();
                // The document has one quantity for pieces and weights: 3 becomes quantity 3
                // without weight, while 1.5 becomes weight 1.5 with quantity 1.
                const bool whole = d.cantidad == std::floor(d.cantidad);
                l.quantity = whole ? int(d.cantidad) : 1;
                l.weight = whole ? 0 : d.cantidad;
                // The document's price is in pesos and may have decimals, so it is rounded after
                // the change to cents.
                l.unitPrice = qint64(std::llround(d.precio * 100));
                l.manualDiscount = d.descuentoMonto * 100;
                s.lines.append(l);
            }
            repDeclaredAmounts(s, declared);
            out.push_back(s);
        }
        return out;
    }

    int storeOfDevice(const RepHistory& h, const QString& deviceId) {
        QString storeId;
        {
            std::lock_guard lock(m_host.state.mutex);
            if (const DemoDevice* dev = m_host.state.findDevice(deviceId)) storeId = dev->storeId;
        }
        // indexOf gives -1 for an unknown device or shop, and such sales are shown under the first
        // shop.
        return std::max<int>(0, int(h.storeIds.indexOf(storeId)));
    }

    // Finds the position in the report catalogue; an empty id gives -1 without a search.
    static int productIndex(const RepHistory& h, const QString& productId) {
        if (productId.isEmpty()) return -1;
        for (int i = 0; i < int(h.products.size()); ++i) {
            if (h.products[size_t(i)].id == productId) return i;
        }
        return -1;
    }

    // The host's name lookup is optional, and without it the line has an empty name.
    QString itemName(const QString& productId, const QString& serviceId) {
        return m_host.catalogItemName ? m_host.catalogItemName(productId, serviceId) : QString();
    }

    // ---- request helpers -------------------------------------------------

    static QDate repDate(const std::string& text) {
        const QDate d = QDate::fromString(QString::fromStdString(text), Qt::ISODate);
        // Empty text is refused as well, so the comparison dates of the summary are as necessary
        // as the main ones.
        if (!d.isValid()) throw CallError(3, QStringLiteral("Fecha inválida: %1").arg(QString::fromStdString(text)));
        return d;
    }

    int storeIndex(const std::string& storeId) {
        // An empty id means all shops and gives -1, the value salesIn and unsold read that way. An
        // id that is not in the list throws code 5 instead of reporting on everything.
        if (storeId.empty()) return -1;
        const int i = int(history().storeIds.indexOf(QString::fromStdString(storeId)));
        if (i < 0) throw CallError(5, QStringLiteral("Sucursal no encontrada."));
        return i;
    }

    // The payment kinds the settings serve (managers may rename them), then those of the history
    // the settings do not hold.
    QList<RepKind> kinds() {
        QList<RepKind> out;
        if (m_host.paymentKinds) {
            for (const auto& [code, label, cash] : m_host.paymentKinds()) out.append({code, label, cash});
        }
        for (const RepKind& k : history().kinds) {
            // For a code known to both, the settings win, so a renamed kind shows its new label on
            // old sales too.
            const bool known = std::any_of(out.begin(), out.end(), [&](const RepKind& o) { return o.code == k.code; });
            if (!known) out.append(k);
        }
        return out;
    }

    // Callers show the bare code when this finds nothing, which happens for a method that neither
    // the settings nor the history know.
    std::optional<RepKind> kindOf(const QString& code) {
        for (const RepKind& k : kinds()) {
            if (k.code == code) return k;
        }
        return std::nullopt;
    }

    // The period's figures: each sale's neto and IVA added up as their documents declare them (a
    // credit note's taken off), never a split of the period's total.
    static void fillKpis(report::SalesKpis* k, const std::vector<RepSale>& sales, const RepHistory& h) {
        qint64 total = 0, exempt = 0, net = 0, tax = 0, marginBase = 0, margin = 0;
        double units = 0;
        int count = 0;
        for (const auto& s : sales) {
            total += s.total;
            exempt += s.exempt;
            net += s.net;
            tax += s.tax;
            // A credit note lowers the amounts but is not a sale, so it does not change the count.
            if (s.isSale()) ++count;
            for (const auto& l : s.lines) {
                const double qty = l.weight > 0 ? l.weight : l.quantity;
                units += s.sign * qty;
                // Such a line still counts in the units, but without a product there is no cost to
                // work out a margin from.
                if (l.product < 0) continue;
                const RepProduct& p = h.products[size_t(l.product)];
                if (p.costCents <= 0) continue;
                // Holds only the sales of products with a cost, so that a margin rate can be taken
                // from figures covering the same lines.
                marginBase += s.sign * l.total();
                // A line of 250000 cents with 2 units at a cost of 80000 leaves 90000; on a credit
                // note the same amount is taken off.
                margin += s.sign * (l.total() - qint64(std::llround(p.costCents * qty)));
            }
        }
        k->set_totalcents(total);
        k->set_netcents(net);
        k->set_taxcents(tax);
        k->set_exemptcents(exempt);
        k->set_salecount(count);
        // Credit notes lower the total but not the count; a period without sales gives 0 instead
        // of a division by zero.
        k->set_avgticketcents(count == 0 ? 0 : total / qint64(count));
        // Rounding to grams removes the tail left by adding binary fractions.
        k->set_units(std::round(units * 1000) / 1000);
        k->set_margincents(margin);
        k->set_marginbasecents(marginBase);
    }

    // What one product sold over a set of sales, after credit notes.
    struct ProductAgg {
        double units = 0;
        qint64 total = 0;
        qint64 margin = 0;
        QDateTime lastSold;
    };

    std::map<int, ProductAgg> aggregate(const std::vector<RepSale>& sales) {
        const RepHistory& h = history();
        std::map<int, ProductAgg> out;
        for (const auto& s : sales) {
            for (const auto& l : s.lines) {
                if (l.product < 0) continue;
                // The entry is created on first sight, so a product whose sale was fully credited
                // stays in the map with totals of 0 and does not count as unsold.
                auto& a = out[l.product];
                const double qty = l.weight > 0 ? l.weight : l.quantity;
                a.units += s.sign * qty;
                a.total += s.sign * l.total();
                const RepProduct& p = h.products[size_t(l.product)];
                if (p.costCents > 0) a.margin += s.sign * (l.total() - qint64(std::llround(p.costCents * qty)));
                // A credit note does not move the date of the last sale. The comparison makes the
                // result independent of the order of the sales.
                if (s.isSale() && (!a.lastSold.isValid() || s.soldAt > a.lastSold)) a.lastSold = s.soldAt;
            }
        }
        return out;
    }

    void fillTopProduct(report::TopProduct* t, int index, const ProductAgg& a) {
        const RepProduct& p = history().products[size_t(index)];
        t->set_productid(p.id.toStdString());
        t->set_name(p.name.toStdString());
        t->set_sku(p.sku.toStdString());
        t->set_units(std::round(a.units * 1000) / 1000);
        t->set_totalcents(a.total);
        t->set_margincents(p.costCents > 0 ? a.margin : 0);
        // Tells a margin of exactly 0 from one that is not known because the product has no cost.
        t->set_hascost(p.costCents > 0);
        t->set_costcents(p.costCents);
    }

    // Products ranked by the key; without cost last under "margin".
    std::vector<std::pair<int, ProductAgg>> ranked(const std::map<int, ProductAgg>& agg, const QString& sort) {
        const RepHistory& h = history();
        // The map hands the rows over by product index, and the stable sort keeps that order
        // between equal rows.
        std::vector<std::pair<int, ProductAgg>> rows(agg.begin(), agg.end());
        std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
            if (sort == QLatin1String("units")) return a.second.units > b.second.units;
            if (sort == QLatin1String("margin")) {
                const bool ca = h.products[size_t(a.first)].costCents > 0;
                const bool cb = h.products[size_t(b.first)].costCents > 0;
                // When only one of the two has a cost, that one goes first, even if its margin is
                // negative.
                if (ca != cb) return ca;
                return a.second.margin > b.second.margin;
            }
            // "amount" and any key not handled above rank by the amount sold.
            return a.second.total > b.second.total;
        });
        return rows;
    }

    struct UnsoldRow {
        int product;
        int stock;
        qint64 value;
        QDateTime lastSold;
    };

    // Lists products that have stock but no line in the period, with the date of their last sale
    // up to its end. It reads the sales twice, once for the period and once from 2000 on for that
    // date.
    std::vector<UnsoldRow> unsold(const QDate& from, const QDate& to, int store) {
        const RepHistory& h = history();
        const auto inPeriod = aggregate(salesIn(from, to, store));
        const auto ever = aggregate(salesIn(QDate(2000, 1, 1), to, store));
        std::vector<UnsoldRow> rows;
        for (int i = 0; i < int(h.products.size()); ++i) {
            const RepProduct& p = h.products[size_t(i)];
            // Products hold stock for two shops only, so a third shop and those after it read the
            // second one's figure.
            const int stock = store < 0 ? p.stock[0] + p.stock[1] : p.stock[std::min(store, 1)];
            if (stock <= 0 || inPeriod.count(i)) continue;
            const auto e = ever.find(i);
            // The value is at cost. Without a cost it is 0, which puts the product at the end of
            // the list.
            rows.push_back({i, stock, p.costCents > 0 ? p.costCents * stock : 0,
                            e != ever.end() ? e->second.lastSold : QDateTime()});
        }
        std::stable_sort(rows.begin(), rows.end(), [](const UnsoldRow& a, const UnsoldRow& b) { return a.value > b.value; });
        return rows;
    }

    // ---- methods -----------------------------------------------------------

    report::SalesSummaryResponse getSalesSummary(const CallContext&, const report::GetSalesSummaryRequest& r) {
        std::lock_guard guard(m_mutex);  // calls arrive on several threads
        const QDate from = repDate(r.from()), to = repDate(r.to());
        const QDate cFrom = repDate(r.comparefrom()), cTo = repDate(r.compareto());
        const int store = storeIndex(r.storeid());
        const RepHistory& h = history();
        const auto cur = salesIn(from, to, store);
        const auto prev = salesIn(cFrom, cTo, store);
        report::SalesSummaryResponse out;
        fillKpis(out.mutable_current(), cur, h);
        fillKpis(out.mutable_previous(), prev, h);
        out.set_previousfrom(r.comparefrom());
        out.set_previousto(r.compareto());
        static const QStringList months{"ene", "feb", "mar", "abr", "may", "jun", "jul", "ago", "sep", "oct", "nov", "dic"};
        // Set by the main period alone, and both series follow it. For a single day, the
        // comparison series adds up its whole period by hour.
        const bool hourly = from == to;
        out.set_granularity(hourly ? "hour" : "day");
        auto series = [&](google::protobuf::RepeatedPtrField<report::SeriesPoint>* points, const std::vector<RepSale>& sales,
                          const QDate& a, const QDate& b) {
            if (hourly) {
                // The hours are fixed at 9 to 21, so both series have 13 points that can be drawn
                // over each other. A sale outside those hours is not in the series.
                for (int hr = 9; hr <= 21; ++hr) {
                    auto* p = points->Add();
                    qint64 sum = 0;
                    int n = 0;
                    for (const auto& s : sales) {
                        if (s.soldAt.time().hour() == hr) {
                            sum += s.total;
                            n += s.isSale() ? 1 : 0;
                        }
                    }
                    p->set_bucket(QStringLiteral("%1").arg(hr, 2, 10, QLatin1Char('0')).toStdString());
                    p->set_label(QStringLiteral("%1h").arg(hr).toStdString());
                    p->set_totalcents(sum);
                    p->set_salecount(n);
                }
                return;
            }
            // Days without sales get a point with 0 too, so the chart has no gaps.
            for (QDate d = a; d <= b; d = d.addDays(1)) {
                auto* p = points->Add();
                qint64 sum = 0;
                int n = 0;
                for (const auto& s : sales) {
                    if (s.soldAt.date() == d) {
                        sum += s.total;
                        n += s.isSale() ? 1 : 0;
                    }
                }
                p->set_bucket(d.toString(Qt::ISODate).toStdString());
                // The fifth of March reads "5 mar"; months count from 1 and the list from 0.
                p->set_label(QStringLiteral("%1 %2").arg(d.day()).arg(months.at(d.month() - 1)).toStdString());
                p->set_totalcents(sum);
                p->set_salecount(n);
            }
        };
        series(out.mutable_series(), cur, from, to);
        series(out.mutable_previousseries(), prev, cFrom, cTo);
        // Hours from the first to the last with sales.
        std::map<int, std::pair<qint64, int>> hours;
        for (const auto& s : cur) {
            auto& b = hours[s.soldAt.time().hour()];
            b.first += s.total;
            b.second += s.isSale() ? 1 : 0;
        }
        if (!hours.empty()) {
            // Sales at 10 and 13 give rows for 10, 11, 12 and 13, the two in between with 0.
            // Unlike the series, this covers the hours that occur in the data.
            for (int hr = hours.begin()->first; hr <= hours.rbegin()->first; ++hr) {
                auto* b = out.add_hours();
                b->set_hour(hr);
                b->set_totalcents(hours.count(hr) ? hours[hr].first : 0);
                b->set_salecount(hours.count(hr) ? hours[hr].second : 0);
            }
        }
        for (const auto& k : kinds()) {
            qint64 sum = 0;
            int n = 0;
            for (const auto& s : cur) {
                for (const auto& p : s.payments) {
                    if (p.code == k.code) {
                        sum += p.amount;
                        // A sale paid in two kinds counts once under each, so these counts may add
                        // up to more than the number of sales.
                        n += s.isSale() ? 1 : 0;
                    }
                }
            }
            // A kind that no sale used in the period is left out of the reply.
            if (n == 0) continue;
            auto* p = out.add_payments();
            p->set_method(k.code.toStdString());
            p->set_label(k.label.toStdString());
            p->set_amountcents(sum);
            p->set_count(n);
            p->set_iscashequivalent(k.cash);
        }
        const auto agg = aggregate(cur);
        const auto top = ranked(agg, QStringLiteral("amount"));
        for (size_t i = 0; i < top.size() && i < 5; ++i) fillTopProduct(out.add_topproducts(), top[i].first, top[i].second);
        if (store < 0) {
            // With all shops chosen, each gets a row, even one without sales.
            for (int s = 0; s < h.storeIds.size(); ++s) {
                auto* row = out.add_stores();
                qint64 sum = 0, prevSum = 0;
                int n = 0;
                for (const auto& x : cur) {
                    if (x.store == s) {
                        sum += x.total;
                        n += x.isSale() ? 1 : 0;
                    }
                }
                for (const auto& x : prev) {
                    if (x.store == s) prevSum += x.total;
                }
                row->set_storeid(h.storeIds[s].toStdString());
                row->set_storename(h.storeNames[s].toStdString());
                row->set_totalcents(sum);
                row->set_salecount(n);
                row->set_previoustotalcents(prevSum);
            }
        } else {
            // With one shop, the sums were already made by fillKpis and are reused, so the row
            // cannot differ from the headline figures.
            auto* row = out.add_stores();
            row->set_storeid(h.storeIds[store].toStdString());
            row->set_storename(h.storeNames[store].toStdString());
            row->set_totalcents(out.current().totalcents());
            row->set_salecount(out.current().salecount());
            row->set_previoustotalcents(out.previous().totalcents());
        }
        // Alerts: best sellers under their minimum stock, idle stock, lines under cost, no cost.
        int low = 0;
        // Looks at the ten products with the highest sales, twice as many as the reply lists, and
        // counts those below their minimum.
        for (size_t i = 0; i < top.size() && i < 10; ++i) {
            const RepProduct& p = h.products[size_t(top[i].first)];
            const int stock = store < 0 ? p.stock[0] + p.stock[1] : p.stock[std::min(store, 1)];
            if (stock < p.minStock) ++low;
        }
        if (low > 0) {
            auto* a = out.add_alerts();
            a->set_kind("low_stock_top");
            a->set_count(low);
        }
        // The amount of this alert is the stock's value at cost, where products without a cost add
        // 0 but are still counted.
        const auto idle = unsold(from, to, store);
        if (!idle.empty()) {
            qint64 value = 0;
            for (const auto& u : idle) value += u.value;
            auto* a = out.add_alerts();
            a->set_kind("idle_stock");
            a->set_count(int(idle.size()));
            a->set_amountcents(value);
        }
        int below = 0, missing = 0;
        qint64 lost = 0, missingSales = 0;
        for (const auto& [index, a] : agg) {
            const RepProduct& p = h.products[size_t(index)];
            // Products without a cost are reported with their sales, as a loss cannot be worked
            // out for them.
            if (p.costCents <= 0) {
                ++missing;
                missingSales += a.total;
            } else if (a.margin < 0) {
                // The margin is the sum over the period after discounts, so a product priced above
                // its cost counts as well if discounts used up more than its margin.
                ++below;
                lost += -a.margin;
            }
        }
        if (below > 0) {
            auto* a = out.add_alerts();
            a->set_kind("sold_below_cost");
            a->set_count(below);
            a->set_amountcents(lost);
        }
        if (missing > 0) {
            auto* a = out.add_alerts();
            a->set_kind("missing_cost");
            a->set_count(missing);
            a->set_amountcents(missingSales);
        }
        return out;
    }

    // Shared by the list and the detail, so both show the same summary of a sale.
    void fillItem(report::SaleListItem* item, const RepSale& s) {
        const RepHistory& h = history();
        item->set_id(s.id.toStdString());
        item->set_soldat(repIso(s.soldAt).toStdString());
        item->set_dtecode(s.dteCode);
        item->set_folio(s.folio);
        item->set_totalcents(s.total);
        item->set_itemcount(s.items());
        item->set_discountcents(s.discount);
        item->set_cashiername(s.cashier.toStdString());
        item->set_storename(h.storeNames.value(s.store).toStdString());
        item->set_siistatus(s.siiStatus.toStdString());
        item->set_docstatus(s.docStatus.toStdString());
        for (const auto& p : s.payments) {
            // Shows the label in use now, or the stored code when no kind has it.
            const std::optional<RepKind> k = kindOf(p.code);
            item->add_paymentmethods((k ? k->label : p.code).toStdString());
        }
        item->set_customername(s.customerName.toStdString());
        item->set_customerrut(s.customerRut.toStdString());
        item->set_manualdiscountcents(s.manualDiscount);
    }

    report::ListSalesResponse listSales(const CallContext&, const report::ListSalesRequest& r) {
        std::lock_guard guard(m_mutex);  // calls arrive on several threads
        const int store = storeIndex(r.storeid());
        auto sales = salesIn(repDate(r.from()), repDate(r.to()), store);
        std::reverse(sales.begin(), sales.end());  // newest first
        const QString search = QString::fromStdString(r.search()).trimmed();
        const QString method = QString::fromStdString(r.paymentmethod());
        std::vector<RepSale> matching;
        for (const auto& s : sales) {
            // The search looks at the folio alone and accepts any part of it: "120" finds 41205.
            if (!search.isEmpty() && !QString::number(s.folio).contains(search)) continue;
            // Promotional discounts do not count here, only those given by hand.
            if (r.onlydiscounted() && s.manualDiscount <= 0) continue;
            if (!method.isEmpty()) {
                bool paid = false;
                // One matching payment is enough, so a split sale is found under both of its
                // kinds.
                for (const auto& p : s.payments) paid = paid || p.code == method;
                if (!paid) continue;
            }
            matching.push_back(s);
        }
        // A page holds 50 sales by default and at most 200, whatever the client asks for.
        const int pageSize = r.pagesize() > 0 ? std::min(r.pagesize(), 200) : 50;
        const int page = std::max(1, r.page());
        report::ListSalesResponse out;
        qint64 sum = 0;
        // Adds up all matching sales and not just the page, so the sum stays the same from page to
        // page; credit notes lower it.
        for (const auto& s : matching) sum += s.total;
        for (size_t i = size_t((page - 1) * pageSize); i < matching.size() && i < size_t(page * pageSize); ++i) {
            fillItem(out.add_sales(), matching[i]);
        }
        out.set_total(int(matching.size()));
        out.set_pagesize(pageSize);
        out.set_totalcents(sum);
        return out;
    }

    report::SaleDetailResponse getSaleDetail(const CallContext&, const report::GetSaleDetailRequest& r) {
        std::lock_guard guard(m_mutex);  // calls arrive on several threads
        const QString id = QString::fromStdString(r.id());
        // Holds a copy, because uploadedSales() returns a temporary list that is gone after its
        // loop.
        std::optional<RepSale> found;
        for (const auto& s : history().sales) {
            if (s.id == id) found = s;
        }
        // Parsing the uploaded sales is the costly part, so it is done only when the history does
        // not have the id.
        if (!found) {
            for (const auto& s : uploadedSales()) {
                if (s.id == id) found = s;
            }
        }
        if (!found) throw CallError(5, QStringLiteral("Venta no encontrada."));
        report::SaleDetailResponse out;
        fillItem(out.mutable_summary(), *found);
        for (const auto& l : found->lines) {
            auto* line = out.add_lines();
            line->set_name(l.name.toStdString());
            line->set_sku(l.sku.toStdString());
            line->set_isservice(false);
            line->set_quantity(l.quantity);
            line->set_weightqty(l.weight);
            line->set_weightunit(l.weight > 0 ? "kg" : "");
            line->set_unitpricecents(l.unitPrice);
            line->set_manualdiscountcents(l.manualDiscount);
            line->set_manualdiscountreason(l.reason.toStdString());
            line->set_linetotalcents(l.total());
            line->set_promodiscountcents(l.promoDiscount);
            line->set_grosscents(l.gross());
            // The list names only the discounts that were given; the two fields above are filled
            // in any case.
            if (l.manualDiscount > 0) {
                auto* d = line->add_discounts();
                d->set_label("Descuento manual");
                d->set_amountcents(l.manualDiscount);
            }
            if (l.promoDiscount > 0) {
                auto* d = line->add_discounts();
                // Uploaded sales bring a promotional amount without a label, so a general one
                // stands in for it.
                d->set_label(l.promoLabel.isEmpty() ? "Promoción" : l.promoLabel.toStdString());
                d->set_amountcents(l.promoDiscount);
            }
        }
        for (const auto& p : found->payments) {
            auto* pay = out.add_payments();
            const std::optional<RepKind> k = kindOf(p.code);
            pay->set_method(p.code.toStdString());
            pay->set_label((k ? k->label : p.code).toStdString());
            pay->set_amountcents(p.amount);
            pay->set_reference(p.reference.toStdString());
        }
        // Taken from the sale as stored, so a declared neto and IVA are shown unchanged instead of
        // being split again.
        out.set_netcents(found->net);
        out.set_taxcents(found->tax);
        out.set_exemptcents(found->exempt);
        return out;
    }

    report::ListProductSalesResponse listProductSales(const CallContext&, const report::ListProductSalesRequest& r) {
        std::lock_guard guard(m_mutex);  // calls arrive on several threads
        const int store = storeIndex(r.storeid());
        const auto sales = salesIn(repDate(r.from()), repDate(r.to()), store);
        const auto agg = aggregate(sales);
        const auto rows = ranked(agg, QString::fromStdString(r.sortby()));
        const int limit = r.limit() > 0 ? r.limit() : 50;
        report::ListProductSalesResponse out;
        // Counted over all ranked products, before the limit cuts the list.
        int withoutCost = 0;
        for (const auto& [index, a] : rows) {
            if (history().products[size_t(index)].costCents <= 0) ++withoutCost;
        }
        for (size_t i = 0; i < rows.size() && i < size_t(limit); ++i) fillTopProduct(out.add_products(), rows[i].first, rows[i].second);
        qint64 total = 0;
        // Comes from the sales and not from the rows, so it includes lines whose product is
        // outside the report catalogue.
        for (const auto& s : sales) total += s.total;
        out.set_total(int(rows.size()));
        out.set_periodtotalcents(total);
        out.set_withoutcost(withoutCost);
        return out;
    }

    report::ListUnsoldProductsResponse listUnsoldProducts(const CallContext&, const report::ListUnsoldProductsRequest& r) {
        std::lock_guard guard(m_mutex);  // calls arrive on several threads
        const int store = storeIndex(r.storeid());
        const auto rows = unsold(repDate(r.from()), repDate(r.to()), store);
        const int limit = r.limit() > 0 ? r.limit() : 50;
        report::ListUnsoldProductsResponse out;
        qint64 value = 0;
        int withoutCost = 0;
        // Totals cover all unsold products, while the loop after it fills only up to the limit.
        for (const auto& u : rows) {
            value += u.value;
            if (history().products[size_t(u.product)].costCents <= 0) ++withoutCost;
        }
        for (size_t i = 0; i < rows.size() && i < size_t(limit); ++i) {
            const auto& u = rows[i];
            const RepProduct& p = history().products[size_t(u.product)];
            auto* item = out.add_products();
            item->set_productid(p.id.toStdString());
            item->set_name(p.name.toStdString());
            item->set_sku(p.sku.toStdString());
            item->set_stock(u.stock);
            item->set_unitpricecents(p.priceCents);
            item->set_costcents(p.costCents);
            // Empty when neither the history nor the uploads hold a sale of the product up to the
            // period's end.
            item->set_lastsoldat(u.lastSold.isValid() ? repIso(u.lastSold).toStdString() : "");
            item->set_stockvaluecents(u.value);
        }
        out.set_total(int(rows.size()));
        out.set_stockvaluecents(value);
        out.set_withoutcost(withoutCost);
        return out;
    }

    report::ListCashSessionsResponse listCashSessions(const CallContext&, const report::ListCashSessionsRequest& r) {
        std::lock_guard guard(m_mutex);  // calls arrive on several threads
        const QDate from = repDate(r.from()), to = repDate(r.to());
        const int store = storeIndex(r.storeid());
        const RepHistory& h = history();
        std::vector<RepShift> rows;
        for (const auto& s : h.shifts) {
            const QDate d = s.openedAt.date();
            // A shift belongs to the period if it opened by its last day and had not closed before
            // its first. An open one has no end, so a shift opened two days ago still appears in
            // today's report.
            const bool overlaps = d <= to && (s.open || s.closedAt.date() >= from);
            if (overlaps && (store < 0 || s.store == store)) rows.push_back(s);
        }
        // Shifts were stored from the oldest day on, so this puts the newest first.
        std::reverse(rows.begin(), rows.end());
        report::ListCashSessionsResponse out;
        qint64 diffTotal = 0, shortTotal = 0, overTotal = 0;
        int counted = 0, shorts = 0, overs = 0, open = 0, uncounted = 0;
        for (const auto& s : rows) {
            // A shift falls into exactly one of open, uncounted or counted, and only counted ones
            // enter the differences.
            if (s.open) {
                ++open;
            } else if (!s.hasCount) {
                ++uncounted;
            } else {
                ++counted;
                // Shorts and overs cancel out here but not in their own sums: -2000 and 500 give a
                // difference of -1500, 2000 short and 500 over.
                diffTotal += s.difference;
                if (s.difference < 0) {
                    ++shorts;
                    shortTotal += -s.difference;
                } else if (s.difference > 0) {
                    ++overs;
                    overTotal += s.difference;
                }
            }
        }
        const int limit = r.limit() > 0 ? r.limit() : 50;
        // A negative offset counts as 0, and one past the end gives an empty page while the totals
        // still cover all rows.
        for (size_t i = size_t(std::max(0, r.offset())); i < rows.size() && out.sessions_size() < limit; ++i) {
            const RepShift& s = rows[i];
            auto* item = out.add_sessions();
            item->set_id(s.id.toStdString());
            item->set_localid(s.id.toStdString());
            item->set_storeid(h.storeIds.value(s.store).toStdString());
            item->set_storename(h.storeNames.value(s.store).toStdString());
            // Made from the shop's position, so the first shop shows "device-1"; it is not the id
            // of a registered device.
            item->set_deviceid(QStringLiteral("device-%1").arg(s.store + 1).toStdString());
            item->set_devicename(s.device.toStdString());
            item->set_cashiername(s.cashier.toStdString());
            item->set_closedbyname(s.closedBy.toStdString());
            item->set_openingcashcents(s.opening);
            item->set_expectedcashcents(s.expected);
            item->set_countedcashcents(s.counted);
            item->set_differencecents(s.difference);
            item->set_hascount(s.hasCount);
            item->set_status(s.open ? "open" : "closed");
            item->set_openedat(repIso(s.openedAt).toStdString());
            // An open shift has no valid closing time, so the text is left empty.
            item->set_closedat(s.open ? "" : repIso(s.closedAt).toStdString());
            item->set_salecount(s.saleCount);
            item->set_salestotalcents(s.salesTotal);
            item->set_closingnotes(s.notes.toStdString());
        }
        out.set_total(int(rows.size()));
        out.set_differencetotalcents(diffTotal);
        out.set_countedcount(counted);
        out.set_shortcount(shorts);
        out.set_shorttotalcents(shortTotal);
        out.set_overcount(overs);
        out.set_overtotalcents(overTotal);
        out.set_opencount(open);
        out.set_uncountedcount(uncounted);
        return out;
    }

    ServiceHost& m_host;
    // Taken at the start of each handler, since history() may replace the cached object while
    // another thread would be reading it. The helpers expect it held and do not lock it
    // themselves.
    std::recursive_mutex m_mutex;
    // Empty until the first request that needs it, then replaced when the date changes.
    std::unique_ptr<RepHistory> m_history;
};

}  // namespace

std::unique_ptr<Service> makeReportService(ServiceHost& host, MethodRouter& router) {
    return std::make_unique<ReportService>(host, router);
}

}  // namespace palvenor::devserver
