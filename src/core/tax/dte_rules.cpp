/*
 * Turns a signing request into a checked Document, or throws a Refusal with a Spanish message and,
 * where it applies, the line and field at fault. readRequest reads the JSON twice, into Qt objects
 * for texts and codes and into RequestNumbers for exact quantities and prices, then hands both to
 * readBoleta or readFactura. These check header, parties and lines in a fixed order, so the first
 * broken rule is the one reported, and total the lines through totalsOf. Amounts are whole pesos,
 * while quantities, prices and percentages are thousandths.
 */
#include "core/tax/dte_rules.h"

#include "core/tax/dte_numbers.h"
#include "core/utils/rut.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QStringList>

#include <cmath>
#include <initializer_list>

namespace palvenor::dte {

// Keeps the message as UTF-8 in the base class. Callers here number detail lines from 1 and pass 0
// where no single line is to blame.
Refusal::Refusal(const QString& message, int line, Field field)
    : std::runtime_error(message.toStdString()), m_line(line), m_field(field) {}

// Makes a sentence of a refusal's wording: "el folio debe ser positivo" becomes "El folio debe ser
// positivo." A final point already there is not doubled, and blank text comes back empty.
QString refusalSentence(const QString& message) {
    QString text = message.trimmed();
    if (text.isEmpty()) return text;
    text[0] = text.at(0).toUpper();
    if (!text.endsWith(QLatin1Char('.'))) text += QLatin1Char('.');
    return text;
}

qsizetype maxDetailLines(int tipoDte) {
    return tipoDte == 39 || tipoDte == 41 ? kMaxBoletaLines : kMaxFacturaLines;
}

// ---- arithmetic ---------------------------------------------------------------------------------

std::optional<qint64> lineAmount(qint64 precioMilli, qint64 cantidadMilli) {
    // Both factors are thousandths, so the product is in millionths and the division cuts the
    // fraction off: 1500 pesos × 0.333 is 1'500'000 × 333 = 499'500'000, which gives 499. In 64
    // bits the product of large arguments could overflow before the range check sees it.
    const __int128 amount = __int128(precioMilli) * __int128(cantidadMilli) / 1'000'000;
    if (amount > kMaxPesos || amount < 0) return std::nullopt;
    return qint64(amount);
}

// Computes amount × num / den to the nearest whole, halves away from zero. Adding den to twice the
// product does the rounding: 5 × 1 / 2 gives (10 + 2) / 4 = 3, and -5 gives -3 because the sign is
// set aside first. den must be positive.
qint64 roundedShare(qint64 amount, qint64 num, qint64 den) {
    const __int128 a = amount < 0 ? -__int128(amount) : __int128(amount);
    const qint64 share = qint64((a * num * 2 + den) / (__int128(2) * den));
    return amount < 0 ? -share : share;
}

// A gross amount is 100 + rate parts, of which rate parts are tax; at a rate of 19, 1190 holds
// 1190 × 19 / 119 = 190.
qint64 taxIncludedIn(qint64 gross) { return roundedShare(gross, kTasaIva, 100 + kTasaIva); }
qint64 taxOnNet(qint64 net) { return roundedShare(net, kTasaIva, 100); }

TaxSplit taxSplit(qint64 taxable, bool taxIncluded) {
    if (taxIncluded) {
        // The net is what the rounded tax leaves, so the two add back to the gross amount exactly.
        const qint64 iva = taxIncludedIn(taxable);
        return {taxable - iva, iva};
    }
    return {taxable, taxOnNet(taxable)};
}

// Computes a factura line's amount, discount and remainder. A discount given as an amount wins
// over a percentage. When the discount exceeds the amount the figures are still filled in, with a
// negative remainder, so callers must look at problem before using them.
LineOutcome facturaLineFigures(qint64 cantidadMilli, qint64 precioMilli, qint64 descuentoPctMilli,
                               qint64 descuentoMonto) {
    LineOutcome out;
    // 100'000 thousandths of a percent are 100 %, the highest discount allowed.
    if (cantidadMilli < 0 || precioMilli < 0 || descuentoMonto < 0 || descuentoPctMilli < 0 ||
        descuentoPctMilli > 100'000) {
        out.problem = LineOutcome::Problem::invalid;
        return out;
    }
    qint64 base = 0;
    if (precioMilli != 0) {
        // Quantity 0 is charged as one unit (1000 thousandths). With price 0 the base stays 0
        // whatever the quantity.
        const std::optional<qint64> amount = lineAmount(precioMilli, cantidadMilli == 0 ? 1000 : cantidadMilli);
        if (!amount) {
            out.problem = LineOutcome::Problem::outOfRange;
            return out;
        }
        base = *amount;
    }
    qint64 descuento = 0;
    // 10 % of 1995 is 1995 × 10'000 / 100'000 = 199.5, which roundedShare makes 200.
    if (descuentoMonto > 0) descuento = descuentoMonto;
    else if (descuentoPctMilli > 0) descuento = roundedShare(base, descuentoPctMilli, 100'000);
    out.figures = {base, descuento, base - descuento};
    if (descuento > base) out.problem = LineOutcome::Problem::discountAboveAmount;
    return out;
}

namespace {

// Adds an amount to a running sum that stays within the bound at every step.
bool addWithin(qint64& sum, qint64 amount) {
    // The room left is computed by subtraction before anything is added, so the test itself cannot
    // overflow. It relies on sum starting between 0 and kMaxPesos.
    if (amount < 0 || amount > kMaxPesos - sum) return false;
    sum += amount;
    return true;
}

}  // namespace

// Sorts the line amounts into exempt and taxable sums, then works out the tax once on the taxable
// sum, so there is one rounding per document and not one per line. Returns nothing when a line is
// negative or a sum passes kMaxPesos.
std::optional<Totals> totalsOf(const std::vector<LineAmount>& lines, bool exemptDocument, bool taxIncluded) {
    Totals t;
    qint64 afecto = 0;
    for (const LineAmount& l : lines) {
        // In an exempt document each line counts as exempt whatever its own mark, so afecto stays
        // 0 and the net below is 0 too.
        if (!addWithin(exemptDocument || l.exento ? t.exento : afecto, l.monto)) return std::nullopt;
    }
    if (exemptDocument) {
        t.neto = afecto;
    } else {
        // Two lines of 595 at a rate of 19: with tax included, afecto 1190 splits into neto 1000
        // and iva 190 and the total is 1190 again; as net amounts they give iva 226 and total
        // 1416.
        const TaxSplit split = taxSplit(afecto, taxIncluded);
        t.neto = split.neto;
        t.iva = split.iva;
    }
    t.total = t.neto;
    if (!addWithin(t.total, t.exento) || !addWithin(t.total, t.iva)) return std::nullopt;
    for (qint64 v : {t.neto, t.exento, t.iva, t.total}) {
        if (v < 0 || v > kMaxPesos) return std::nullopt;
    }
    return t;
}

// ---- texts --------------------------------------------------------------------------------------

QString toLatin1Safe(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const ushort u = c.unicode();
        // Control characters, tab and line break among them, become blanks and do not vanish, so
        // the words on both sides stay apart.
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) out += QLatin1Char(' ');
        else if (u <= 0xFF) out += c;
        else {
            // One mark per character: a pair of surrogates is one character outside the set.
            if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ++i;
            out += QLatin1Char('?');
        }
    }
    return out;
}

namespace {

struct FieldLength {
    const char* tag;
    int length;
};

// The text elements of the documents, with the format's lengths (factura and boleta layouts).
// Every cut at a word goes through this table; the stamp's copies RSR and IT1 are plain cuts.
constexpr FieldLength kFieldLengths[] = {
    {"RznSoc", 100},       {"RznSocEmisor", 100}, {"GiroEmis", 80},     {"GiroEmisor", 80},
    {"Telefono", 20},      {"CorreoEmisor", 80},  {"DirOrigen", 70},    {"CmnaOrigen", 20},
    {"CiudadOrigen", 20},  {"RznSocRecep", 100},  {"GiroRecep", 40},    {"DirRecep", 70},
    {"CmnaRecep", 20},     {"CiudadRecep", 20},   {"NmbItem", 80},      {"VlrCodigo", 35},
    {"UnmdItem", 4},       {"TpoDocRef", 3},      {"RazonRef", 90},
};

}  // namespace

// A tag that is not in the table gives 0, which cutAtWord takes as no limit, so a misspelt tag
// leaves the text uncut.
int fieldLength(QLatin1StringView tag) {
    for (const FieldLength& f : kFieldLengths) {
        if (tag == QLatin1StringView(f.tag)) return f.length;
    }
    return 0;
}

// Shortens to at most length characters, at a blank where possible. With length 10, "Calle Los
// Alamos" becomes "Calle Los", while a single longer word is cut hard at the limit.
QString cutAtWord(const QString& latin1Text, int length) {
    QString text = latin1Text;
    while (text.endsWith(QLatin1Char(' '))) text.chop(1);
    if (length <= 0 || text.size() <= length) return text;
    // A blank right after the cut ends a word too.
    const qsizetype blank = text.lastIndexOf(QLatin1Char(' '), length);
    // A blank at position 0 does not count, since cutting there would leave nothing.
    QString cut = blank > 0 ? text.left(blank) : text.left(length);
    while (cut.endsWith(QLatin1Char(' '))) cut.chop(1);
    return cut;
}

// Gives a text the form in which the document holds it. Characters are replaced before the trim
// and the cut, so blanks made from control characters are trimmed too and the length is counted on
// the final characters.
QString documentText(const char* tag, const QString& value) {
    return cutAtWord(toLatin1Safe(value).trimmed(), fieldLength(QLatin1StringView(tag)));
}

// Validates and returns the normalized form, so the Document holds that and not the request's
// spelling; the message quotes the request's own text. whose completes the sentence, as in "del
// emisor".
QString checkedRut(const QString& rut, const QString& whose) {
    const QString normal = normalizeRut(rut);
    if (!isValidRut(normal)) {
        throw Refusal(QStringLiteral("el RUT %1 \"%2\" no es válido (revisa su dígito verificador)")
                          .arg(whose, toLatin1Safe(rut.trimmed())));
    }
    return normal;
}

QDate checkedDate(const QString& text, const QString& what) {
    const QDate date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    // Writing the date back and comparing refuses a text that the parser accepts but that is not
    // in the exact form.
    if (!date.isValid() || date.toString(Qt::ISODate) != text) {
        throw Refusal(QStringLiteral("%1 \"%2\" no es una fecha AAAA-MM-DD").arg(what, toLatin1Safe(text)));
    }
    // None before the electronic documents began, none more than a year ahead.
    if (date < QDate(2003, 1, 1) || date > QDate::currentDate().addYears(1)) {
        throw Refusal(QStringLiteral("%1 %2 está fuera del rango admitido (2003-01-01 a un año desde hoy)")
                          .arg(what, text));
    }
    return date;
}

// ---- reading a request --------------------------------------------------------------------------

namespace {

using Field = Refusal::Field;

QString missing(const QString& key) {
    return QStringLiteral("falta el campo \"%1\" o no es del tipo esperado").arg(key);
}

QJsonObject objectAt(const QJsonObject& o, const QString& key) {
    const QJsonValue v = o.value(key);
    if (!v.isObject()) throw Refusal(missing(key));
    return v.toObject();
}

// The text comes back untrimmed, unlike in optionalText, and may be blank; callers decide what a
// blank means.
QString textAt(const QJsonObject& o, const QString& key) {
    const QJsonValue v = o.value(key);
    if (!v.isString()) throw Refusal(missing(key));
    return v.toString();
}

QString optionalText(const QJsonObject& o, const QString& key) {
    const QJsonValue v = o.value(key);
    // Absent and null both mean not given. A number or an object is still refused, so a mistyped
    // field does not pass as empty.
    if (v.isUndefined() || v.isNull()) return {};
    if (!v.isString()) throw Refusal(missing(key));
    return v.toString().trimmed();
}

// A text the document cannot go without, as the document holds it: refused, with the field's
// name, when nothing printable is left of it.
QString requiredText(const QJsonObject& o, const QString& key, const char* tag, const QString& what,
                     int line = 0) {
    // Tested after documentText, so a name made of blanks or control characters counts as empty.
    const QString text = documentText(tag, textAt(o, key));
    if (text.isEmpty()) {
        throw Refusal(QStringLiteral("falta %1: el campo \"%2\" está vacío o no tiene caracteres imprimibles")
                          .arg(what, key),
                      line, line > 0 ? Field::nombre : Field::none);
    }
    return text;
}

double numberAt(const QJsonObject& o, const QString& key) {
    const QJsonValue v = o.value(key);
    if (!v.isDouble() || !std::isfinite(v.toDouble())) throw Refusal(missing(key));
    return v.toDouble();
}

qint64 integerAt(const QJsonObject& o, const QString& key) {
    const double d = numberAt(o, key);
    // A double holds whole numbers exactly up to 2^53, about 9.007e15, so within 9e15 the cast
    // loses nothing. 12.0 passes as 12, and 12.5 is refused.
    if (d != std::trunc(d) || std::fabs(d) > 9e15) throw Refusal(missing(key));
    return qint64(d);
}

// Null gives the fallback like an absent key, while a fraction or a text is refused by integerAt.
qint64 optionalInteger(const QJsonObject& o, const QString& key, qint64 fallback = 0) {
    if (!o.contains(key) || o.value(key).isNull()) return fallback;
    return integerAt(o, key);
}

// A code the format allows only within [lo, hi].
qint64 codeAt(const QJsonObject& o, const QString& key, qint64 lo, qint64 hi, const QString& what) {
    const qint64 code = integerAt(o, key);
    if (code < lo || code > hi) {
        throw Refusal(QStringLiteral("%1 (\"%2\") debe estar entre %3 y %4, no %5").arg(what, key).arg(lo).arg(hi).arg(code));
    }
    return code;
}

// Absent or null is false; 0, 1 or a text is refused and not read as a truth value.
bool optionalBool(const QJsonObject& o, const QString& key) {
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull()) return false;
    if (!v.isBool()) throw Refusal(missing(key));
    return v.toBool();
}

QDate emissionDate(const QJsonObject& doc) {
    return checkedDate(textAt(doc, QStringLiteral("fch_emis")), QStringLiteral("la fecha de emisión \"fch_emis\""));
}

// The document's type, refused before it is narrowed: only the types the signer makes.
int documentType(const QJsonObject& doc, std::initializer_list<int> allowed, const QString& what) {
    const qint64 tipo = integerAt(doc, QStringLiteral("tipo_dte"));
    for (int t : allowed) {
        // Compared in 64 bits, so 4294967335 is refused, where a narrowed value would have wrapped
        // round to 39.
        if (tipo == t) return t;
    }
    throw Refusal(QStringLiteral("%1 no admitido: %2").arg(what).arg(tipo));
}

qint64 positiveFolio(const QJsonObject& doc) {
    const qint64 folio = integerAt(doc, QStringLiteral("folio"));
    if (folio <= 0) throw Refusal(QStringLiteral("el folio debe ser positivo"));
    return folio;
}

QString lineOutOfRange(int line) { return QStringLiteral("la línea %1 tiene un monto fuera de rango").arg(line); }

QString totalOutOfRange() { return QStringLiteral("el total del documento está fuera de rango"); }

Field fieldOf(const QString& key) {
    if (key == QLatin1String("cantidad")) return Field::cantidad;
    if (key == QLatin1String("precio")) return Field::precio;
    // Both discount keys, "descuento_pct" and "descuento_monto", end here.
    return Field::descuento;
}

// A number of line `line` in thousandths, exactly as the request wrote it.
qint64 thousandthsAt(const RequestNumbers& numbers, const QString& linePath, const QString& key, int line,
                     const QString& what) {
    // The text is looked up by path and not in the JSON object, so a quantity sent as a string
    // finds an empty text and ends as notANumber, like a missing one. The limit, kMaxPesos in
    // thousandths, serves quantities and percentages as well as prices.
    const Thousandths t = thousandthsOf(numbers.text(linePath + QLatin1Char('/') + key), kMaxPesos * 1000);
    switch (t.problem) {
    case Thousandths::none: return t.value;
    case Thousandths::tooManyDecimals:
        throw Refusal(QStringLiteral("%1 de la línea %2 tiene más de 3 decimales").arg(what).arg(line), line,
                      fieldOf(key));
    case Thousandths::outOfRange: throw Refusal(lineOutOfRange(line), line, fieldOf(key));
    case Thousandths::notANumber: break;
    }
    throw Refusal(missing(key), line, fieldOf(key));
}

QString linePath(const char* part, int line) {
    return QLatin1String(part) + QLatin1String("/detalle/") + QString::number(line - 1);
}

QJsonArray detailLines(const QJsonObject& doc, qsizetype most, const QString& none, const QString& whose) {
    const QJsonValue value = doc.value(QStringLiteral("detalle"));
    // An absent list, a value of another type and an empty list get the same refusal, in the
    // caller's words.
    if (!value.isArray() || value.toArray().isEmpty()) throw Refusal(none, 0, Field::lines);
    if (value.toArray().size() > most) {
        throw Refusal(QStringLiteral("%1 tiene más de %2 líneas de detalle").arg(whose).arg(most), 0, Field::lines);
    }
    return value.toArray();
}

// Passes on the two values of a line that the totals depend on, and turns an empty result into a
// refusal about the document's total, not about a line.
Totals totalsOrRefusal(const std::vector<Line>& lines, bool exemptDocument, bool taxIncluded) {
    std::vector<LineAmount> amounts;
    amounts.reserve(lines.size());
    for (const Line& l : lines) amounts.push_back({l.monto, l.exento});
    const std::optional<Totals> totals = totalsOf(amounts, exemptDocument, taxIncluded);
    if (!totals) throw Refusal(totalOutOfRange(), 0, Field::total);
    return *totals;
}

// What every line has, in the order the rules read it: its name, quantity and price.
Line lineStart(const QJsonValue& v, const RequestNumbers& numbers, const char* part, int n) {
    // Checked first because toObject() on another type yields an empty object, and the refusal
    // would then speak of a missing name.
    if (!v.isObject()) throw Refusal(missing(QStringLiteral("detalle")), n);
    const QJsonObject o = v.toObject();
    const QString path = linePath(part, n);
    Line l;
    l.nombre = requiredText(o, QStringLiteral("nombre"), "NmbItem", QStringLiteral("el nombre de la línea %1").arg(n), n);
    l.cantidad = thousandthsAt(numbers, path, QStringLiteral("cantidad"), n, QStringLiteral("la cantidad"));
    l.precio = thousandthsAt(numbers, path, QStringLiteral("precio"), n, QStringLiteral("el precio"));
    return l;
}

// Reads lines under tighter rules than readFacturaLines: the price must be whole pesos, the
// quantity above zero, and the discount is read as a whole amount, with no percentage. Exemption
// comes from the code "ind_exe", where a factura line has a boolean.
std::vector<Line> readBoletaLines(const QJsonArray& detalle, const RequestNumbers& numbers, int tipo) {
    std::vector<Line> lines;
    int n = 0;
    for (const QJsonValue& v : detalle) {
        ++n;
        Line l = lineStart(v, numbers, "boleta", n);
        const QJsonObject o = v.toObject();
        // The price is in thousandths, so a remainder means decimals: 990.5 is 990'500 and leaves
        // 500.
        if (l.precio % 1000 != 0) {
            throw Refusal(QStringLiteral("el precio de la línea %1 debe ser un número entero de pesos").arg(n), n,
                          Field::precio);
        }
        l.unidad = documentText("UnmdItem", optionalText(o, QStringLiteral("unidad_medida")));
        l.descuentoMonto = optionalInteger(o, QStringLiteral("descuento_monto"));
        const qint64 indExe = optionalInteger(o, QStringLiteral("ind_exe"));
        if (indExe != 0 && indExe != 1) {
            throw Refusal(QStringLiteral("la línea %1 tiene \"ind_exe\" %2: solo se admite 1 (exenta)").arg(n).arg(indExe), n);
        }
        l.exento = indExe == 1;
        if (tipo == 41 && !l.exento) {
            throw Refusal(QStringLiteral("la línea %1 no es exenta: una boleta exenta no lleva líneas afectas").arg(n), n);
        }
        // Quantity 0 is refused here, whereas a factura line charges it as one unit. Testing the
        // signs before lineAmount gives a negative factor this message and not the out-of-range
        // one.
        if (l.cantidad <= 0 || l.precio < 0 || l.descuentoMonto < 0) {
            throw Refusal(QStringLiteral("la línea %1 tiene cantidad, precio o descuento inválidos").arg(n), n);
        }
        const std::optional<qint64> bruto = lineAmount(l.precio, l.cantidad);
        if (!bruto) throw Refusal(lineOutOfRange(n), n);
        // A discount equal to the amount is allowed and leaves a line of 0 pesos; refusing a
        // larger one keeps monto from going negative.
        if (l.descuentoMonto > *bruto) {
            throw Refusal(QStringLiteral("el descuento de la línea %1 supera su monto").arg(n), n, Field::descuento);
        }
        l.descuento = l.descuentoMonto;
        l.monto = *bruto - l.descuento;
        lines.push_back(l);
    }
    return lines;
}

// Reads factura lines, leaving the arithmetic to facturaLineFigures and turning its problem codes
// into refusals that name the line.
std::vector<Line> readFacturaLines(const QJsonArray& detalle, const RequestNumbers& numbers) {
    std::vector<Line> lines;
    int n = 0;
    for (const QJsonValue& v : detalle) {
        ++n;
        Line l = lineStart(v, numbers, "factura", n);
        const QJsonObject o = v.toObject();
        const QString path = linePath("factura", n);
        // thousandthsAt refuses a missing number, so an optional key is first tested for presence
        // and null.
        if (o.contains(QStringLiteral("descuento_pct")) && !o.value(QStringLiteral("descuento_pct")).isNull()) {
            l.descuentoPct = thousandthsAt(numbers, path, QStringLiteral("descuento_pct"), n, QStringLiteral("el descuento"));
        }
        if (o.contains(QStringLiteral("descuento_monto")) && !o.value(QStringLiteral("descuento_monto")).isNull()) {
            // Whole pesos: a fraction is cut off, as the program reads its own lines.
            l.descuentoMonto =
                thousandthsAt(numbers, path, QStringLiteral("descuento_monto"), n, QStringLiteral("el descuento")) / 1000;
        }
        l.unidad = documentText("UnmdItem", optionalText(o, QStringLiteral("unidad_medida")));
        l.codigo = documentText("VlrCodigo", optionalText(o, QStringLiteral("codigo")));
        l.exento = optionalBool(o, QStringLiteral("exento"));
        const LineOutcome figures = facturaLineFigures(l.cantidad, l.precio, l.descuentoPct, l.descuentoMonto);
        switch (figures.problem) {
        case LineOutcome::Problem::none: break;
        case LineOutcome::Problem::invalid:
            throw Refusal(QStringLiteral("la línea %1 tiene cantidad, precio o descuento inválidos").arg(n), n);
        case LineOutcome::Problem::outOfRange: throw Refusal(lineOutOfRange(n), n);
        case LineOutcome::Problem::discountAboveAmount:
            throw Refusal(QStringLiteral("el descuento de la línea %1 supera su monto").arg(n), n, Field::descuento);
        }
        // Needs the computed figures, so it follows the switch. 1 % of 40 pesos is 0.4 and rounds
        // to 0, which would leave a percentage with no amount beside it.
        if (discountRoundsToNothing(l.descuentoPct, l.descuentoMonto, figures.figures)) {
            throw Refusal(QStringLiteral("el descuento de la línea %1 no alcanza a un peso: un porcentaje sin monto "
                                         "no se puede informar (quítalo o súbelo)")
                              .arg(n),
                          n, Field::descuento);
        }
        l.descuento = figures.figures.descuento;
        l.monto = figures.figures.monto;
        lines.push_back(l);
    }
    return lines;
}

std::vector<Reference> readReferences(const QJsonArray& refs) {
    std::vector<Reference> out;
    int n = 0;
    for (const QJsonValue& v : refs) {
        ++n;
        if (!v.isObject()) throw Refusal(missing(QStringLiteral("referencias")), 0, Field::references);
        const QJsonObject o = v.toObject();
        Reference r;
        r.tipo = documentText("TpoDocRef", textAt(o, QStringLiteral("tpo_doc_ref")));
        bool okFolio = false;
        // The folio arrives as text. Anything but a whole number, or one too large for 64 bits,
        // clears okFolio; 0 is accepted.
        r.folio = textAt(o, QStringLiteral("folio_ref")).trimmed().toLongLong(&okFolio);
        if (r.tipo.isEmpty() || !okFolio || r.folio < 0) {
            throw Refusal(QStringLiteral("la referencia %1 no tiene tipo o folio válidos").arg(n), 0, Field::references);
        }
        // A longer code would be cut into another document type.
        if (toLatin1Safe(textAt(o, QStringLiteral("tpo_doc_ref"))).trimmed().size() > 3) {
            throw Refusal(QStringLiteral("el tipo de documento de la referencia %1 tiene más de 3 caracteres").arg(n), 0,
                          Field::references);
        }
        r.indGlobal = optionalBool(o, QStringLiteral("ind_global"));
        const QString rutOtr = optionalText(o, QStringLiteral("rut_otr"));
        if (!rutOtr.isEmpty()) r.rutOtr = checkedRut(rutOtr, QStringLiteral("de la referencia %1").arg(n));
        const QString fch = optionalText(o, QStringLiteral("fch_ref"));
        if (!fch.isEmpty()) r.fecha = checkedDate(fch, QStringLiteral("la fecha de la referencia %1 \"fch_ref\"").arg(n));
        if (o.contains(QStringLiteral("cod_ref")) && !o.value(QStringLiteral("cod_ref")).isNull()) {
            r.codRef = codeAt(o, QStringLiteral("cod_ref"), 1, 3, QStringLiteral("el código de la referencia %1").arg(n));
        }
        r.razon = documentText("RazonRef", optionalText(o, QStringLiteral("razon_ref")));
        out.push_back(r);
    }
    return out;
}

// The issuer's RUT in document form; blank stays blank for the caller's own refusal.
QString issuerRut(const QJsonObject& emisor) {
    const QString rut = textAt(emisor, QStringLiteral("rut_emisor"));
    return rut.trimmed().isEmpty() ? QString() : checkedRut(rut, QStringLiteral("del emisor"));
}

QString optionalDocumentText(const QJsonObject& o, const char* key, const char* tag) {
    return documentText(tag, optionalText(o, QLatin1String(key)));
}

}  // namespace

// Reads a boleta of type 39 or 41. Beyond the issuer's RUT and name, the party details are
// optional: a missing receiver or an empty receiver name is accepted, but a receiver RUT that is
// given must be valid.
Document readBoleta(const QJsonObject& boleta, const RequestNumbers& numbers) {
    Document d;
    d.boleta = true;
    const QJsonObject emisor = objectAt(boleta, QStringLiteral("emisor"));
    d.tipo = documentType(boleta, {39, 41}, QStringLiteral("tipo de boleta"));
    d.folio = positiveFolio(boleta);
    d.fecha = emissionDate(boleta);
    d.montosNetos = optionalBool(boleta, QStringLiteral("ind_mnt_neto"));
    // Absent or null means 3; a value that is given, 0 included, must lie between 1 and 4.
    const QJsonValue servicio = boleta.value(QStringLiteral("ind_servicio"));
    d.indServicio = servicio.isUndefined() || servicio.isNull()
                        ? 3
                        : codeAt(boleta, QStringLiteral("ind_servicio"), 1, 4, QStringLiteral("el indicador de servicio"));
    d.emisor.rut = issuerRut(emisor);
    if (d.emisor.rut.size() < 3) throw Refusal(QStringLiteral("faltan el RUT o la razón social del emisor"));
    d.emisor.razonSocial = requiredText(emisor, QStringLiteral("rzn_soc"), "RznSocEmisor",
                                        QStringLiteral("la razón social del emisor"));
    d.emisor.giro = optionalDocumentText(emisor, "giro_emis", "GiroEmisor");
    d.emisor.direccion = optionalDocumentText(emisor, "dir_origen", "DirOrigen");
    d.emisor.comuna = optionalDocumentText(emisor, "cmna_origen", "CmnaOrigen");
    d.emisor.ciudad = optionalDocumentText(emisor, "ciudad_origen", "CiudadOrigen");
    // toObject() gives an empty object when the receiver is absent or null, so the lookups below
    // find nothing and the default RUT applies.
    const QJsonObject receptor = boleta.value(QStringLiteral("receptor")).toObject();
    const QString rutReceptor = normalizeRut(optionalText(receptor, QStringLiteral("rut")));
    d.receptor.razonSocial = documentText("RznSocRecep", optionalText(receptor, QStringLiteral("razon_social")));
    // A consumer without RUT.
    d.receptor.rut = rutReceptor.size() < 3 ? QStringLiteral("66666666-6")
                                            : checkedRut(rutReceptor, QStringLiteral("del receptor"));

    const QJsonArray detalle = detailLines(boleta, kMaxBoletaLines, QStringLiteral("la boleta no tiene líneas de detalle"),
                                           QStringLiteral("la boleta"));
    d.lines = readBoletaLines(detalle, numbers, d.tipo);
    // The exempt flag can stay false for type 41 too: readBoletaLines has made sure that each of
    // its lines is exempt, so the amounts go to exento anyway. Amounts include the tax unless
    // "ind_mnt_neto" says they are net.
    d.totals = totalsOrRefusal(d.lines, false, !d.montosNetos);
    return d;
}

// Reads types 33, 34, 56 and 61, which share one layout. The receiver must be present and its RUT
// has no default. Further demands depend on the type: 33 and 34 need the buyer's activity, 61
// needs activity, address and comuna, and 56 and 61 need at least one reference.
Document readFactura(const QJsonObject& factura, const RequestNumbers& numbers) {
    Document d;
    const QJsonObject emisor = objectAt(factura, QStringLiteral("emisor"));
    const QJsonObject receptor = objectAt(factura, QStringLiteral("receptor"));
    d.tipo = documentType(factura, {33, 34, 56, 61}, QStringLiteral("tipo de documento"));
    d.folio = positiveFolio(factura);
    d.fecha = emissionDate(factura);
    // 0 or absent: the document does not state it.
    d.fmaPago = optionalInteger(factura, QStringLiteral("fma_pago")) == 0
                    ? 0
                    : codeAt(factura, QStringLiteral("fma_pago"), 1, 3, QStringLiteral("la forma de pago"));
    d.emisor.rut = issuerRut(emisor);
    if (d.emisor.rut.size() < 3) throw Refusal(QStringLiteral("faltan el RUT o la razón social del emisor"));
    d.emisor.razonSocial =
        requiredText(emisor, QStringLiteral("rzn_soc"), "RznSoc", QStringLiteral("la razón social del emisor"));
    // Tested before codeAt, so that a missing code or 0 gets this explanation and not a bare
    // message about the field or its range.
    if (optionalInteger(emisor, QStringLiteral("acteco")) == 0) {
        throw Refusal(QStringLiteral(
            "falta el código de actividad económica (acteco) del emisor: sin él no se puede emitir este documento"));
    }
    d.acteco = codeAt(emisor, QStringLiteral("acteco"), 1, 999'999,
                      QStringLiteral("el código de actividad económica del emisor"));
    d.emisor.giro = optionalDocumentText(emisor, "giro_emis", "GiroEmis");
    d.emisor.telefono = optionalDocumentText(emisor, "telefono", "Telefono");
    d.emisor.correo = optionalDocumentText(emisor, "correo_emisor", "CorreoEmisor");
    d.emisor.direccion = optionalDocumentText(emisor, "dir_origen", "DirOrigen");
    d.emisor.comuna = optionalDocumentText(emisor, "cmna_origen", "CmnaOrigen");
    d.emisor.ciudad = optionalDocumentText(emisor, "ciudad_origen", "CiudadOrigen");
    const QString rutReceptor = normalizeRut(textAt(receptor, QStringLiteral("rut")));
    if (rutReceptor.size() < 3) throw Refusal(QStringLiteral("faltan el RUT o la razón social del receptor"));
    d.receptor.razonSocial = requiredText(receptor, QStringLiteral("razon_social"), "RznSocRecep",
                                          QStringLiteral("la razón social del receptor"));
    d.receptor.rut = checkedRut(rutReceptor, QStringLiteral("del receptor"));
    d.receptor.giro = optionalDocumentText(receptor, "giro", "GiroRecep");
    // A factura names the buyer's activity; a credit note may go without it.
    if ((d.tipo == 33 || d.tipo == 34) && d.receptor.giro.isEmpty()) {
        throw Refusal(QStringLiteral("falta el giro del receptor: una factura no se emite sin la actividad del comprador"));
    }
    d.receptor.direccion = optionalDocumentText(receptor, "direccion", "DirRecep");
    d.receptor.comuna = optionalDocumentText(receptor, "comuna", "CmnaRecep");
    d.receptor.ciudad = optionalDocumentText(receptor, "ciudad", "CiudadRecep");
    // A credit note names its receiver in full, also when the document it corrects (a boleta) did not.
    if (d.tipo == 61) {
        // The gaps are collected first so that one refusal names them together: "faltan el giro,
        // la dirección y la comuna", or "falta la comuna" when it is the only one.
        QStringList missingParts;
        if (d.receptor.giro.isEmpty()) missingParts << QStringLiteral("el giro");
        if (d.receptor.direccion.isEmpty()) missingParts << QStringLiteral("la dirección");
        if (d.receptor.comuna.isEmpty()) missingParts << QStringLiteral("la comuna");
        if (!missingParts.isEmpty()) {
            const QString listed = missingParts.size() == 1
                                       ? missingParts.first()
                                       : QStringList(missingParts.mid(0, missingParts.size() - 1)).join(QStringLiteral(", ")) +
                                             QStringLiteral(" y ") + missingParts.last();
            throw Refusal(QStringLiteral("%1 %2 del receptor: una nota de crédito no se emite sin el giro, la "
                                         "dirección y la comuna de quien la recibe")
                              .arg(missingParts.size() == 1 ? QStringLiteral("falta") : QStringLiteral("faltan"), listed));
        }
    }

    const QJsonArray detalle =
        detailLines(factura, kMaxFacturaLines, QStringLiteral("el documento no tiene líneas de detalle"),
                    QStringLiteral("el documento"));
    d.lines = readFacturaLines(detalle, numbers);
    const QJsonValue refsValue = factura.value(QStringLiteral("referencias"));
    // toArray() turns any other type into an empty list, so a mistyped value has to be refused
    // here or its references would be dropped in silence. Absent and null do count as an empty
    // list.
    if (!refsValue.isUndefined() && !refsValue.isNull() && !refsValue.isArray()) {
        throw Refusal(missing(QStringLiteral("referencias")), 0, Field::references);
    }
    if (refsValue.toArray().size() > kMaxReferences) {
        throw Refusal(QStringLiteral("el documento tiene más de %1 referencias").arg(kMaxReferences), 0, Field::references);
    }
    if (d.tipo == 61 && refsValue.toArray().isEmpty()) {
        throw Refusal(QStringLiteral("una nota de crédito debe referir al documento que corrige"), 0, Field::references);
    }
    if (d.tipo == 56 && refsValue.toArray().isEmpty()) {
        throw Refusal(QStringLiteral("una nota de débito debe referir al documento que corrige"), 0, Field::references);
    }
    d.references = readReferences(refsValue.toArray());

    // Line amounts are net unless "mnt_bruto" says they include the tax (a factura made from a
    // till sale keeps what the customer paid); an exempt factura has no tax at all.
    d.montosBrutos = optionalBool(factura, QStringLiteral("mnt_bruto"));
    // For type 34 the lines count as exempt whatever their own mark, and montosBrutos then has no
    // effect on the totals.
    d.totals = totalsOrRefusal(d.lines, d.tipo == 34, d.montosBrutos);
    return d;
}

// Runs the Qt parser first to refuse malformed JSON, then the scanner, which refuses repeated keys
// that the parsed object can no longer show. The boleta flag picks both the key and the reader, so
// a request that holds just the other key is refused for a missing field.
Document readRequest(QByteArrayView requestJson, bool boleta) {
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(requestJson.toByteArray(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        throw Refusal(QStringLiteral("la solicitud no es un objeto JSON válido"));
    }
    const RequestNumbers numbers = RequestNumbers::scan(requestJson);
    const QJsonObject request = doc.object();
    return boleta ? readBoleta(objectAt(request, QStringLiteral("boleta")), numbers)
                  : readFactura(objectAt(request, QStringLiteral("factura")), numbers);
}

// Does the full reading and drops the Document, so an empty result means that readRequest accepts
// the request. Exceptions other than Refusal pass through to the caller. checkedDate looks at the
// current day, so the answer can change with time.
std::optional<Refusal> requestRefusal(QByteArrayView requestJson, bool boleta) {
    try {
        readRequest(requestJson, boleta);
    } catch (const Refusal& refusal) {
        return refusal;
    }
    return std::nullopt;
}

}  // namespace palvenor::dte
