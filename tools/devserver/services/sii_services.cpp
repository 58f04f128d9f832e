// "sii.SiiService" (certificates, CAF ranges, folio leases, consumption reports) and
// "invoice.InvoiceService" (facturas and credit notes signed on a terminal).
//
// At start the demo organisation gets a signing certificate and a development authority that
// grants one CAF per leased block. Every (document code, environment) numbers its folios from 1;
// the ledger remembers every folio a terminal reported or uploaded, so a lease's next folio
// follows what the server has heard of.

#include "cert_processor.h"
#include "services/services.h"
#include "services/dte_xml.h"
#include "services/sii_material.h"

#include "invoice.pb.h"
#include "sii.pb.h"

#include <QDateTime>

#include <cmath>
#include <map>
#include <set>

namespace palvenor::devserver {

namespace {

// Text fields of a request pass through here, so ids, codes and names are compared without
// surrounding blanks. Values in which blanks may matter, such as the certificate password, are
// converted without it.
QString siiStr(const std::string& s) { return QString::fromStdString(s).trimmed(); }
std::string siiWire(const QString& s) { return s.toStdString(); }

// Last folio leaseFolios may hand out for a (document code, environment) pair, itself included.
// listFolios shows the same number as the end of the development range.
constexpr qint64 kDevFolioRangeEnd = 1000000;

// A missing or blank environment means production. Any other text is taken as it comes, without a
// check against a list, so each spelling has its own numbering, leases and uploaded ranges.
QString siiEnvironment(const std::string& requested) {
    const QString env = siiStr(requested);
    return env.isEmpty() ? QStringLiteral("production") : env;
}

// A block of folios granted to one terminal. Both start and end belong to the block, so it holds
// end - start + 1 folios, and cafB64 is the CAF granted for exactly that range.
struct DevLease {
    QString id;
    QString cafId;
    QString deviceId;
    int dteCode = 0;
    qint64 start = 0;
    qint64 end = 0;
    QString cafB64;
    QString environment;
};

// What createInvoice needs to recognise an upload it has already taken. The internal code and the
// device decide whether a repeat is the same document, and id is what the repeat is answered with.
struct DevInvoice {
    QString id;
    int dteCode = 0;
    qint64 folio = 0;
    QString environment;
    qint64 internalCode = 0;
    QString deviceId;
};

// A document a terminal reported or uploaded, found again by its internal code. The credit notes
// that refer to it are recorded against it: a cancellation, what returns took back of each line and
// the pesos they credited for it, and what all of them declare in total.
struct DevIssuedDocument {
    int dteCode = 0;
    qint64 folio = 0;
    QString environment;
    QString status = QStringLiteral("issued");
    QString issuedAt;
    QString receptorRut, receptorRazonSocial, receptorGiro, receptorDireccion, receptorComuna, receptorCiudad;
    std::vector<DevDocumentLine> lines;
    // Held in cents, while the line amounts and the credited sums below are in pesos: a document
    // of 11900 pesos has 1190000 here.
    qint64 totalCents = 0;
    bool cancelled = false;
    // This list and the next stay empty until a return is recorded, when recordCreditNote sizes
    // them to the lines. Read them through returnedOf and creditedPesosOf, which answer 0 for a
    // line that has no entry yet.
    std::vector<double> returned;         // by line, what credit notes took back
    std::vector<qint64> creditedPesos;    // by line, the pesos they credited for it
    // Also false when the document's own lines could not be paired with their signed amounts. No
    // later note turns it back to true.
    bool pesosKnown = true;               // every note's lines were read with their amounts
    qint64 creditedNeto = 0, creditedExento = 0, creditedIva = 0, creditedTotal = 0;

    // A cancellation is not written into the per-line lists, so it is answered here: the whole
    // quantity of the line counts as taken back, whatever earlier returns recorded.
    double returnedOf(size_t line) const {
        if (cancelled) return line < lines.size() ? lines[line].cantidad : 0;
        return line < returned.size() ? returned[line] : 0;
    }
    // The same rule as returnedOf, in pesos: a cancelled document reports each line's full amount
    // as credited.
    qint64 creditedPesosOf(size_t line) const {
        if (cancelled) return line < lines.size() ? lines[line].monto : 0;
        return line < creditedPesos.size() ? creditedPesos[line] : 0;
    }
    // "cancelled" once a note cancelled it, "returned" once notes took back every line whole.
    QString currentStatus() const {
        if (cancelled) return QStringLiteral("cancelled");
        // Starting from false for a document without lines keeps it at its own status. Otherwise
        // the loop would have nothing to disprove and an empty document would read as returned.
        bool whole = !lines.empty();
        // Quantities are doubles added up over several notes, so the comparison needs a tolerance:
        // ten returns of 0.1 sum to 0.9999999999999999, which still has to count as the whole of a
        // line of 1.
        for (size_t i = 0; i < lines.size(); ++i) whole = whole && returnedOf(i) + 1e-9 >= lines[i].cantidad;
        return whole ? QStringLiteral("returned") : status;
    }
};

// Who used a folio: the same document reported again (a terminal that did not hear the answer) is
// the same use; anything else on that folio is a second document.
struct DevFolioUse {
    QString deviceId;
    QString saleLocalId;
    qint64 internalCode = 0;
    // All three fields must agree. A resend with another internal code or another local sale id is
    // therefore a second document, even from the same terminal.
    bool sameDocument(const DevFolioUse& other) const {
        return deviceId == other.deviceId && saleLocalId == other.saleLocalId && internalCode == other.internalCode;
    }
};

// The document a terminal reported or uploaded, as its signed XML says it (the lines as the
// document carries them: a boleta's prices include the VAT; the terminal reads the document's mode
// from its lines against its total).
DevIssuedDocument devDocumentFromXml(const QString& xml, int dteCode) {
    const DevDocumentXml read = devReadDocumentXml(xml);
    DevIssuedDocument doc;
    doc.dteCode = dteCode;
    doc.issuedAt = read.issuedAt;
    doc.receptorRut = read.receptorRut;
    doc.receptorRazonSocial = read.receptorRazonSocial;
    doc.receptorGiro = read.receptorGiro;
    doc.receptorDireccion = read.receptorDireccion;
    doc.receptorComuna = read.receptorComuna;
    doc.receptorCiudad = read.receptorCiudad;
    doc.lines = read.lines;
    doc.totalCents = read.total * 100;
    return doc;
}

// What the server knows about folios; guarded by its own mutex (the demo state's is not needed).
struct DevDteLedger {
    // The helpers of this struct take no lock, so the caller holds this one for as long as it uses
    // what they return. When locks are nested, this comes first, then the mutex of DevSiiShared or
    // of the folio reports, then the demo state's. Taking them the other way round can deadlock.
    std::mutex mutex;
    // An absent pair reads as 0, which leaseFolios turns into 1. The counter moves when a block is
    // reserved, not when its folios are used.
    std::map<std::pair<int, QString>, qint64> nextFolio;  // (code, environment) -> next to lease
    std::vector<DevLease> leases;
    // Filled both by consumption reports and by uploaded invoices. nextOf and the issued counts
    // are derived from it, so a folio missing here looks unused to the terminals.
    std::map<std::tuple<int, QString, qint64>, DevFolioUse> consumed;  // (code, environment, folio)
    std::map<std::tuple<int, QString, qint64>, DevInvoice> invoices;
    // A document with internal code 0 is not stored, so it can neither be looked up nor be
    // credited by a note, although its folio still counts as consumed.
    std::map<qint64, DevIssuedDocument> documents;  // by internal code

    // Walks the whole map, because a credit note names its document by code and folio and not by
    // the internal code that is the key. The pointer leads into the map: use it under the ledger's
    // mutex and do not keep it.
    DevIssuedDocument* documentAt(int code, const QString& environment, qint64 folio) {
        for (auto& [internal, doc] : documents) {
            if (doc.dteCode == code && doc.folio == folio && doc.environment == environment) return &doc;
        }
        return nullptr;
    }

    // The environment of a reported folio: that of the device's lease holding it.
    std::optional<QString> environmentOf(const QString& deviceId, int code, qint64 folio) const {
        for (const auto& l : leases) {
            // Both ends of the block count. A folio that no lease of this device holds gives
            // nullopt, which the callers turn into a refusal.
            if (l.deviceId == deviceId && l.dteCode == code && folio >= l.start && folio <= l.end) return l.environment;
        }
        return std::nullopt;
    }
    // The folio after the highest one consumed in the block, searched from the end down. With a
    // lease of 101..110 and folios 101, 102 and 105 consumed the answer is 106: the gap at 103 and
    // 104 is not offered again. An untouched block gives its start, and a block whose last folio
    // is used gives end + 1, which the callers read as exhausted.
    qint64 nextOf(const DevLease& l) const {
        qint64 next = l.start;
        for (qint64 f = l.end; f >= l.start; --f) {
            if (consumed.count({l.dteCode, l.environment, f})) {
                next = f + 1;
                break;
            }
        }
        return next;
    }
};

// A signing certificate of the organisation; the active one is handed to terminals.
struct DevStoredCert {
    QString id;
    QString holderName;
    QString holderRut;
    QString validFrom;
    QString validUntil;
    // At most one certificate is active, since createCert switches off the others before adding
    // its own. After deleteCert there may be none.
    bool active = true;
    // Must move with every change of active, because listCertsSync finds changes, deactivations
    // included, by this time alone.
    QString updatedAt;
    QByteArray pfx;    // secret
    QString password;  // secret, never printed
};

// A CAF range a manager uploaded.
struct DevStoredCaf {
    QString id;
    QString authDate;
    int dteCode = 0;
    qint64 start = 0;
    qint64 end = 0;
    // The next folio to use, as the manager gave it: 0 when not given, otherwise from start to end
    // + 1, where end + 1 says the whole range was used already.
    qint64 initialFolio = 0;
    QString environment;
    QString cafB64;
};

// The one state both services work on. A folio leased through the first is recognised by the
// second, and an invoice uploaded there can be looked up here, only because both hold the same
// instance.
struct DevSiiShared {
    DevCafAuthority authority;
    DevDteLedger ledger;
    std::mutex mutex;  // guards certs and cafs
    std::vector<DevStoredCert> certs;
    std::vector<DevStoredCaf> cafs;

    // UTC with milliseconds, the format listCertsSync parses back. Change the two together, or
    // stored times no longer compare.
    static QString now() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }
    // Points into the certs vector, which createCert can reallocate, so hold the mutex until the
    // last use of the result. Null when no certificate is active.
    const DevStoredCert* activeCert() const {
        for (const auto& c : certs) {
            if (c.active) return &c;
        }
        return nullptr;
    }
};

// Handlers answer with a reply or throw CallError. Its number is 3 for input that is refused, 5
// for something not found, 6 for a range already loaded, 8 when folios run out and 9 for a folio
// the terminal does not hold.
class DevSiiService : public Service {
public:
    DevSiiService(ServiceHost& host, MethodRouter& router, std::shared_ptr<DevSiiShared> shared)
        : m_host(host), m_shared(std::move(shared)) {
        router.bind("/sii.SiiService/ListCerts", this, &DevSiiService::listCerts);
        router.bind("/sii.SiiService/ListCertsSync", this, &DevSiiService::listCertsSync);
        router.bind("/sii.SiiService/CreateCert", this, &DevSiiService::createCert);
        router.bind("/sii.SiiService/DeleteCert", this, &DevSiiService::deleteCert);
        router.bind("/sii.SiiService/CreateFolio", this, &DevSiiService::createFolio);
        router.bind("/sii.SiiService/GetSigningMaterial", this, &DevSiiService::getSigningMaterial);
        router.bind("/sii.SiiService/ListFolios", this, &DevSiiService::listFolios);
        router.bind("/sii.SiiService/LeaseFolios", this, &DevSiiService::leaseFolios);
        router.bind("/sii.SiiService/ListDeviceLeases", this, &DevSiiService::listDeviceLeases);
        router.bind("/sii.SiiService/ListTerminalLeases", this, &DevSiiService::listTerminalLeases);
        router.bind("/sii.SiiService/ReportFolioConsumption", this, &DevSiiService::reportFolioConsumption);
        router.bind("/sii.SiiService/GetDteByInternalCode", this, &DevSiiService::getDteByInternalCode);
    }

    sii::GetDteByInternalCodeResponse getDteByInternalCode(const CallContext&,
                                                           const sii::GetDteByInternalCodeRequest& request) {
        DevDteLedger& ledger = m_shared->ledger;
        std::lock_guard lock(ledger.mutex);
        sii::GetDteByInternalCodeResponse reply;
        // An unknown internal code is an ordinary answer with found set to false, not an error, so
        // a terminal can ask without handling a failure.
        const auto it = ledger.documents.find(request.internalcode());
        if (it == ledger.documents.end()) {
            reply.set_found(false);
            return reply;
        }
        // A reference into the ledger, not a copy. It stays good because the lock is held until
        // the reply is complete.
        const DevIssuedDocument& d = it->second;
        reply.set_found(true);
        reply.set_dtecode(d.dteCode);
        // Narrowing to int loses nothing: a stored document always lies in a lease, and leases end
        // at kDevFolioRangeEnd.
        reply.set_folio(int(d.folio));
        reply.set_internalcode(request.internalcode());
        reply.set_status(siiWire(d.currentStatus()));
        reply.set_issuedat(siiWire(d.issuedAt));
        reply.set_receptorrut(siiWire(d.receptorRut));
        reply.set_receptorrazonsocial(siiWire(d.receptorRazonSocial));
        reply.set_receptorgiro(siiWire(d.receptorGiro));
        reply.set_receptordireccion(siiWire(d.receptorDireccion));
        reply.set_receptorcomuna(siiWire(d.receptorComuna));
        reply.set_receptorciudad(siiWire(d.receptorCiudad));
        for (size_t i = 0; i < d.lines.size(); ++i) {
            const DevDocumentLine& l = d.lines[i];
            auto* item = reply.add_detalle();
            item->set_cantidaddevuelta(d.returnedOf(i));
            // Left unset when some amount could not be paired with its line, so that a partial sum
            // is not sent as if it were complete.
            if (d.pesosKnown) item->set_montodevuelto(d.creditedPesosOf(i));
            item->set_nombre(siiWire(l.nombre));
            item->set_cantidad(l.cantidad);
            item->set_precio(l.precio);
            item->set_descuentopct(l.descuentoPct);
            item->set_exento(l.exento);
            item->set_productid(siiWire(l.productId));
            item->set_descuentomonto(l.descuentoMonto);
            item->set_unidadmedida(siiWire(l.unidadMedida));
        }
        reply.set_totalcents(d.totalCents);
        // These four are the sums the notes themselves declare, corrections and cancellations
        // included. They are not derived from the lines, so they can be above zero while no line
        // shows anything returned.
        reply.set_montonetoacreditado(d.creditedNeto);
        reply.set_montoexentoacreditado(d.creditedExento);
        reply.set_ivaacreditado(d.creditedIva);
        reply.set_montototalacreditado(d.creditedTotal);
        return reply;
    }


    sii::ListSiiCertsResponse listCerts(const CallContext&, const sii::ListSiiCertsRequest&) {
        // Read before the certificate lock is taken, so the state's mutex is not needed inside it.
        // That is also why certItem receives the id as an argument.
        const QString orgId = organizationId();
        std::lock_guard lock(m_shared->mutex);
        sii::ListSiiCertsResponse reply;
        for (const auto& c : m_shared->certs) *reply.add_certs() = certItem(c, orgId);
        reply.set_total(reply.certs_size());
        return reply;
    }

    sii::ListSiiCertsResponse listCertsSync(const CallContext&, const sii::ListSiiCertsSyncRequest& request) {
        const QString orgId = organizationId();
        // A blank or unreadable time gives an invalid QDateTime, and the test below then lets
        // every certificate through: a terminal that has never synchronised gets the full list.
        // With a valid time, certificates changed strictly later are sent, inactive ones too.
        const QDateTime since = QDateTime::fromString(siiStr(request.lastupdatedat()), Qt::ISODateWithMs);
        std::lock_guard lock(m_shared->mutex);
        sii::ListSiiCertsResponse reply;
        for (const auto& c : m_shared->certs) {
            const QDateTime updated = QDateTime::fromString(c.updatedAt, Qt::ISODateWithMs);
            if (!since.isValid() || since < updated) *reply.add_certs() = certItem(c, orgId);
        }
        reply.set_total(reply.certs_size());
        return reply;
    }

    // The uploaded certificate becomes the organisation's active one; the earlier ones stay
    // listed, inactive. It must open with its password.
    sii::SiiCertResponse createCert(const CallContext&, const sii::CreateSiiCertRequest& request) {
        const QByteArray pfx = QByteArray::fromBase64(QByteArray::fromStdString(request.certpfxb64()));
        // Not trimmed, unlike the other fields: a blank at either end may belong to the password,
        // and without it the file would not open.
        const QString password = QString::fromStdString(request.certpassword());
        if (pfx.isEmpty() || !devOpenPkcs12(pfx, password)) {
            throw CallError(3, QStringLiteral("El certificado o la contraseña no son válidos."));
        }
        const QString orgId = organizationId();
        // Filled by position, so the order here must follow the fields of DevStoredCert. Several
        // neighbours are strings, and swapping them would still compile.
        DevStoredCert stored{DemoState::newId(), siiStr(request.holdername()), siiStr(request.holderrut()),
                             siiStr(request.validfrom()), siiStr(request.validuntil()), true, DevSiiShared::now(),
                             pfx, password};
        sii::SiiCertResponse reply;
        {
            std::lock_guard lock(m_shared->mutex);
            // Switching off the earlier certificates and adding the new one happen under one lock.
            // Otherwise getSigningMaterial could run in between and find no active certificate.
            // Those switched off take the new certificate's time, so one synchronisation brings
            // the whole change.
            for (auto& c : m_shared->certs) {
                if (c.active) {
                    c.active = false;
                    c.updatedAt = stored.updatedAt;
                }
            }
            m_shared->certs.push_back(stored);
            *reply.mutable_cert() = certItem(stored, orgId);
        }
        m_host.console(QStringLiteral("signing certificate %1 uploaded").arg(stored.id));
        return reply;
    }

    // The entry is kept and only marked inactive, which lets listCertsSync tell terminals about
    // it. Deleting it again succeeds and moves its time once more. No earlier certificate takes
    // its place, so getSigningMaterial refuses until another is uploaded.
    sii::DeleteSiiResponse deleteCert(const CallContext&, const sii::DeleteSiiCertRequest& request) {
        const QString id = siiStr(request.id());
        std::lock_guard lock(m_shared->mutex);
        for (auto& c : m_shared->certs) {
            if (c.id != id) continue;
            c.active = false;
            c.updatedAt = DevSiiShared::now();
            m_host.console(QStringLiteral("signing certificate %1 deactivated").arg(id));
            sii::DeleteSiiResponse reply;
            reply.set_success(true);
            return reply;
        }
        throw CallError(5, QStringLiteral("El certificado no existe."));
    }

    sii::GetSigningMaterialResponse getSigningMaterial(const CallContext&, const sii::GetSigningMaterialRequest& request) {
        // Checked before the certificate lock, so an unregistered terminal is turned away before
        // any certificate is looked at.
        requireDevice(siiStr(request.deviceid()));
        std::lock_guard lock(m_shared->mutex);
        const DevStoredCert* cert = m_shared->activeCert();
        if (!cert) throw CallError(5, QStringLiteral("La organización no tiene un certificado activo."));
        sii::GetSigningMaterialResponse reply;
        reply.set_certid(siiWire(cert->id));
        reply.set_certpfxb64(cert->pfx.toBase64().toStdString());
        reply.set_certpassword(siiWire(cert->password));
        reply.set_updatedat(siiWire(cert->updatedAt));
        m_host.console(QStringLiteral("signing material handed to terminal %1").arg(siiStr(request.deviceid())));
        return reply;
    }

    // A CAF range uploaded by a manager. Its file must say the same code and range, for this
    // organisation; a range overlapping one of the same code and environment is refused.
    sii::SiiFolioResponse createFolio(const CallContext&, const sii::CreateSiiFolioRequest& request) {
        const QString env = siiEnvironment(request.environment());
        const QByteArray xml = QByteArray::fromBase64(QByteArray::fromStdString(request.cafb64()));
        const auto caf = devReadCaf(xml);
        // The range typed by the manager is compared with the one read from the file, and what is
        // stored further down comes from the file. An unreadable file ends in the same refusal.
        if (!caf || caf->dteCode != request.dtecode() || caf->from != request.startnum() ||
            caf->to != request.endnum()) {
            throw CallError(3, QStringLiteral("El archivo CAF no corresponde al rango indicado."));
        }
        QString orgRut;
        {
            // The tax id is copied and the lock released before the range lock is taken. Both
            // sides of the comparison go through devCompactRut, so they are compared in one form.
            std::lock_guard lock(m_host.state.mutex);
            orgRut = devCompactRut(m_host.state.organization.taxId);
        }
        if (devCompactRut(caf->rut) != orgRut) {
            throw CallError(3, QStringLiteral("El CAF es de otro RUT (%1).").arg(caf->rut));
        }
        const qint64 initial = request.initialfolio();
        // 0 stands for not given. For a range 101..200 the values 101 to 201 are accepted, 201
        // meaning that all hundred folios were used before.
        if (initial != 0 && (initial < caf->from || initial > caf->to + 1)) {
            throw CallError(3, QStringLiteral("El próximo folio debe estar entre %1 y %2.").arg(caf->from).arg(caf->to + 1));
        }
        DevStoredCaf stored{DemoState::newId(), siiStr(request.authdate()), caf->dteCode, caf->from, caf->to,
                            initial, env, QString::fromStdString(request.cafb64())};
        {
            std::lock_guard lock(m_shared->mutex);
            // Two ranges overlap when each starts no later than the other ends: 101..200 clashes
            // with 200..300 but not with 201..300. The search and the insertion share one lock, so
            // two uploads at the same time cannot both pass.
            for (const auto& other : m_shared->cafs) {
                if (other.dteCode == stored.dteCode && other.environment == env && other.start <= stored.end &&
                    stored.start <= other.end) {
                    throw CallError(6, QStringLiteral("Ese rango de folios ya está cargado."));
                }
            }
            m_shared->cafs.push_back(stored);
        }
        m_host.console(QStringLiteral("CAF %1..%2 of DTE %3 (%4) uploaded").arg(stored.start).arg(stored.end)
                           .arg(stored.dteCode).arg(env));
        sii::SiiFolioResponse reply;
        *reply.mutable_folio() = cafItem(stored);
        return reply;
    }

    sii::ListSiiFoliosResponse listFolios(const CallContext&, const sii::ListSiiFoliosRequest& request) {
        const QString env = siiEnvironment(request.environment());
        DevDteLedger& ledger = m_shared->ledger;
        std::lock_guard lock(ledger.mutex);
        sii::ListSiiFoliosResponse reply;
        // One row per code stands for the development range, whether or not anything was leased.
        // Its id is built like the cafId in leaseFolios, for example caf-39-production, so a lease
        // can be matched to its row. A filter on another code leaves only uploaded ranges.
        for (const int code : {33, 34, 39, 61}) {
            if (request.dtecode() != 0 && request.dtecode() != code) continue;
            auto* item = reply.add_folios();
            item->set_id(siiWire(QStringLiteral("caf-%1-%2").arg(code).arg(env)));
            item->set_authdate(siiWire(QDate::currentDate().toString(Qt::ISODate)));
            item->set_dtecode(code);
            item->set_startnum(1);
            item->set_endnum(int(kDevFolioRangeEnd));
            item->set_active(true);
            item->set_environment(siiWire(env));
            int leased = 0;
            int issued = 0;
            for (const auto& l : ledger.leases) {
                // Both ends count, so a block 1..50 adds 50. The lease counts in full from the
                // moment it is granted, however many of its folios are used.
                if (l.dteCode == code && l.environment == env) leased += int(l.end - l.start + 1);
            }
            for (const auto& [c, use] : ledger.consumed) {
                // Counts the folios actually heard of. This can be less than the consumedcount of
                // listTerminalLeases, which also takes in the gaps below a block's next folio.
                if (std::get<0>(c) == code && std::get<1>(c) == env) ++issued;
            }
            item->set_leasedcount(leased);
            item->set_issuedcount(issued);
            item->set_presystemcount(0);
        }
        {
            // Taken inside the ledger lock, and cafItem then takes the state's mutex inside this
            // one. This is the deepest nesting here, so other code must keep to the same order.
            std::lock_guard cafLock(m_shared->mutex);
            for (const auto& caf : m_shared->cafs) {
                if (caf.environment != env) continue;
                if (request.dtecode() != 0 && request.dtecode() != caf.dteCode) continue;
                *reply.add_folios() = cafItem(caf);
            }
        }
        reply.set_total(reply.folios_size());
        return reply;
    }

    sii::LeaseFoliosResponse leaseFolios(const CallContext&, const sii::LeaseFoliosRequest& request) {
        const QString deviceId = siiStr(request.deviceid());
        requireDevice(deviceId);
        const int code = request.dtecode();
        if (code != 33 && code != 34 && code != 39 && code != 61) {
            throw CallError(3, QStringLiteral("Tipo de documento no soportado: %1").arg(code));
        }
        // The count asked for is brought into 1..1000 instead of being refused: 0 becomes 1 and
        // 5000 becomes 1000. The terminal has to read the range from the reply and not assume it
        // got what it asked for.
        const qint64 want = std::clamp<qint64>(request.wantcount(), 1, 1000);
        const QString env = siiEnvironment(request.environment());
        DevDteLedger& ledger = m_shared->ledger;
        DevLease lease;
        {
            std::lock_guard lock(ledger.mutex);
            // A reference to the stored counter, created as 0 on first use, so the assignment that
            // ends this block moves the ledger itself. With next at 51 and 50 folios wanted, the
            // lease is 51..100 and the counter becomes 101.
            qint64& next = ledger.nextFolio[{code, env}];
            if (next == 0) next = 1;
            // A block is granted whole or not at all. With next at 999991 a request for 20 would
            // end at 1000010 and is refused, while a request for 10 ends exactly at 1000000 and
            // passes.
            if (next + want - 1 > kDevFolioRangeEnd) {
                throw CallError(8, QStringLiteral("No hay folios disponibles. Carga un nuevo CAF."));
            }
            lease.id = DemoState::newId();
            lease.cafId = QStringLiteral("caf-%1-%2").arg(code).arg(env);
            lease.deviceId = deviceId;
            lease.dteCode = code;
            lease.start = next;
            lease.end = next + want - 1;
            lease.environment = env;
            next = lease.end + 1;
        }
        QString rut, name;
        {
            std::lock_guard lock(m_host.state.mutex);
            rut = devCompactRut(m_host.state.organization.taxId);
            name = m_host.state.organization.name;
        }
        // Done without the ledger lock, which is possible because the numbers are already
        // reserved: another request meanwhile gets the following block. If this step throws, the
        // reserved numbers are skipped and not handed out twice.
        lease.cafB64 = QString::fromLatin1(m_shared->authority.grant(rut, name, code, lease.start, lease.end).toBase64());
        {
            std::lock_guard lock(ledger.mutex);
            // Added only once the CAF is in place, so no listing shows a lease without it. Until
            // then environmentOf does not know the block, but the terminal has not been told of it
            // yet either.
            ledger.leases.push_back(lease);
        }
        m_host.console(QStringLiteral("folios %1..%2 of DTE %3 (%4) leased to terminal %5")
                           .arg(lease.start)
                           .arg(lease.end)
                           .arg(code)
                           .arg(env, deviceId));
        sii::LeaseFoliosResponse reply;
        reply.set_leaseid(siiWire(lease.id));
        reply.set_cafid(siiWire(lease.cafId));
        reply.set_dtecode(code);
        reply.set_leasestart(int(lease.start));
        reply.set_leaseend(int(lease.end));
        reply.set_cafb64(siiWire(lease.cafB64));
        reply.set_environment(siiWire(env));
        return reply;
    }

    sii::ListDeviceLeasesResponse listDeviceLeases(const CallContext&, const sii::ListDeviceLeasesRequest& request) {
        // The terminal is not checked against the registered ones here, so an unknown id gives an
        // empty list and not an error.
        const QString deviceId = siiStr(request.deviceid());
        const QString env = siiEnvironment(request.environment());
        DevDteLedger& ledger = m_shared->ledger;
        std::lock_guard lock(ledger.mutex);
        sii::ListDeviceLeasesResponse reply;
        for (const auto& l : ledger.leases) {
            if (l.deviceId != deviceId || l.environment != env) continue;
            if (request.dtecode() != 0 && request.dtecode() != l.dteCode) continue;
            const qint64 next = ledger.nextOf(l);
            auto* item = reply.add_leases();
            item->set_leaseid(siiWire(l.id));
            item->set_cafid(siiWire(l.cafId));
            item->set_dtecode(l.dteCode);
            item->set_leasestart(int(l.start));
            item->set_leaseend(int(l.end));
            item->set_nextfolio(int(next));
            item->set_cafb64(siiWire(l.cafB64));
            // Exhausted means that the block's last folio was heard of, since only then does
            // nextOf pass the end. Folios skipped further down do not keep a block active.
            item->set_status(next > l.end ? "exhausted" : "active");
            item->set_environment(siiWire(l.environment));
        }
        return reply;
    }

    // Every registered terminal with its blocks of the environment, then a few showcase
    // terminals over the first two shops (blocks of 33, 39 and 61, an exhausted block, and a
    // deactivated terminal that still holds folios) so the terminals page has something to read.
    sii::ListTerminalLeasesResponse listTerminalLeases(const CallContext&, const sii::ListTerminalLeasesRequest& request) {
        const QString env = siiEnvironment(request.environment());
        std::vector<DemoDevice> devices;
        std::vector<DemoStore> stores;
        {
            // Copied so that the state's mutex is free again before the ledger's is taken. The
            // showcase below also keeps pointers into the stores copy.
            std::lock_guard lock(m_host.state.mutex);
            devices = m_host.state.devices;
            stores = m_host.state.stores;
        }
        auto storeName = [&](const QString& id) {
            for (const auto& s : stores) {
                if (s.id == id) return s.name;
            }
            return QString();
        };
        sii::ListTerminalLeasesResponse reply;
        {
            DevDteLedger& ledger = m_shared->ledger;
            std::lock_guard lock(ledger.mutex);
            for (const auto& d : devices) {
                auto* item = reply.add_terminals();
                item->set_deviceid(siiWire(d.id));
                item->set_name(siiWire(d.name));
                item->set_os(siiWire(d.os));
                item->set_storeid(siiWire(d.storeId));
                item->set_storename(siiWire(storeName(d.storeId)));
                item->set_active(d.active);
                item->set_createdat(siiWire(d.createdAt));
                for (const auto& l : ledger.leases) {
                    if (l.deviceId != d.id || l.environment != env) continue;
                    const qint64 next = ledger.nextOf(l);
                    auto* block = item->add_blocks();
                    block->set_leaseid(siiWire(l.id));
                    block->set_dtecode(l.dteCode);
                    block->set_leasestart(int(l.start));
                    block->set_leaseend(int(l.end));
                    // The distance from the start to the next folio, so skipped folios count as
                    // consumed: a block 101..110 with 101, 102 and 105 used gives 5, not 3.
                    block->set_consumedcount(int(next - l.start));
                    block->set_nextfolio(int(next));
                }
            }
        }
        // The showcase appears in production alone and needs at least one shop. Without the second
        // test, front() would be called on an empty list.
        if (env != QStringLiteral("production") || stores.empty()) return reply;
        const DemoStore& first = stores.front();
        // With a single shop the second terminal is shown in that one too.
        const DemoStore& second = stores.size() > 1 ? stores[1] : stores.front();
        struct ShowBlock {
            int code;
            int start;
            int end;
            int consumed;
        };
        struct ShowTerminal {
            const char* id;
            const char* name;
            const char* os;
            const DemoStore* store;
            bool active;
            const char* createdAt;
            std::vector<ShowBlock> blocks;
        };
        // Each block reads code, first folio, last folio, consumed. {39, 9001, 9100, 100} gives
        // 9101 as next folio and so is exhausted, while {39, 9401, 9500, 40} still holds 60. None
        // of this enters the ledger, so these blocks show up in no other call and do not affect
        // numbering.
        const std::vector<ShowTerminal> showcase = {
            {"showcase-caja-2", "Caja 2", "Windows 11", &first, true, "2026-03-02T13:05:00Z",
             {{61, 201, 220, 2}, {39, 9001, 9100, 100}, {33, 501, 550, 12}, {39, 9101, 9200, 37}}},
            {"showcase-bodega", "Caja Bodega", "Ubuntu 24.04", &second, true, "2026-05-18T15:40:00Z",
             {{39, 9201, 9400, 190}}},
            {"showcase-antigua", "Caja antigua", "Windows 10", &first, false, "2025-08-11T12:00:00Z",
             {{39, 9401, 9500, 40}, {33, 551, 600, 50}}},
        };
        for (const ShowTerminal& t : showcase) {
            auto* item = reply.add_terminals();
            item->set_deviceid(t.id);
            item->set_name(t.name);
            item->set_os(t.os);
            item->set_storeid(siiWire(t.store->id));
            item->set_storename(siiWire(t.store->name));
            item->set_active(t.active);
            item->set_createdat(t.createdAt);
            for (const ShowBlock& b : t.blocks) {
                auto* block = item->add_blocks();
                // Built from terminal, code and first folio, for example showcase-bodega-39-9201,
                // which stays the same between calls and differs between the blocks above.
                block->set_leaseid(std::string(t.id) + "-" + std::to_string(b.code) + "-" + std::to_string(b.start));
                block->set_dtecode(b.code);
                block->set_leasestart(b.start);
                block->set_leaseend(b.end);
                block->set_consumedcount(b.consumed);
                block->set_nextfolio(b.start + b.consumed);
            }
        }
        return reply;
    }

    // Each folio once: the same document reported again counts as accepted (the terminal may not
    // have heard the first answer); another document on a folio already used is a duplicate and
    // is not taken.
    sii::ReportFolioConsumptionResponse reportFolioConsumption(const CallContext&,
                                                               const sii::ReportFolioConsumptionRequest& request) {
        DevDteLedger& ledger = m_shared->ledger;
        // Held for the whole batch, so the items are judged against one state of the ledger, and a
        // folio listed twice in the batch finds its own first use.
        std::lock_guard lock(ledger.mutex);
        int accepted = 0;
        int duplicate = 0;
        bool strict = false;
        bool dropAnswer = false;
        {
            // Switches that change how this call answers: strict treats even the same document
            // sent again as a duplicate, and a pending drop makes the call fail at its end. The
            // drop is used up here, by one call, whatever becomes of its items.
            std::lock_guard reportsLock(m_host.folioReports->mutex);
            strict = m_host.folioReports->everyRepeatIsDuplicate;
            if (m_host.folioReports->answersToDrop > 0) {
                --m_host.folioReports->answersToDrop;
                dropAnswer = true;
            }
        }
        for (const auto& item : request.items()) {
            const QString deviceId = siiStr(item.deviceid());
            const auto env = ledger.environmentOf(deviceId, item.dtecode(), item.folio());
            // A folio outside the device's leases stops the batch. Items before it stay recorded,
            // and when the terminal sends the batch again they are recognised as repeats, not as
            // new uses.
            if (!env) {
                throw CallError(9, QStringLiteral("El folio %1 del DTE %2 no está arrendado a este terminal.")
                                       .arg(item.folio())
                                       .arg(item.dtecode()));
            }
            const auto key = std::make_tuple(item.dtecode(), *env, qint64(item.folio()));
            const DevFolioUse use{deviceId, siiStr(item.salelocalid()), item.internalcode()};
            const auto used = ledger.consumed.find(key);
            // A folio already used is either a conflict or a repeat, never both. Both flags are
            // false on its first use, and only that case goes on to write to the ledger.
            const bool conflict = used != ledger.consumed.end() && (strict || !used->second.sameDocument(use));
            const bool again = used != ledger.consumed.end() && !conflict;
            {
                std::lock_guard reportsLock(m_host.folioReports->mutex);
                // Logged before the outcome is acted on, so repeats and duplicates are in the list
                // as well. The flag after the device id is true for a first use alone.
                m_host.folioReports->reports.push_back(ReportedFolio{item.dtecode(), *env, item.folio(),
                                                                     siiStr(item.salelocalid()), item.dtexml(),
                                                                     deviceId, !conflict && !again,
                                                                     QDateTime::currentDateTime()});
            }
            if (conflict) {
                ++duplicate;
                m_host.console(QStringLiteral("folio %1 of DTE %2 (%3) already used by another document")
                                   .arg(item.folio())
                                   .arg(item.dtecode())
                                   .arg(*env));
                continue;
            }
            ++accepted;
            // Counted but not stored again. Writing the document a second time would wipe what
            // credit notes have since recorded against it.
            if (again) continue;
            ledger.consumed.emplace(key, use);
            // Without an internal code or an XML the folio still counts as consumed, but there is
            // no document to look up or to credit later.
            if (item.internalcode() != 0 && !item.dtexml().empty()) {
                DevIssuedDocument doc = devDocumentFromXml(QString::fromStdString(item.dtexml()), item.dtecode());
                doc.folio = item.folio();
                doc.environment = *env;
                // What the terminal states in the report wins over the default status and, below,
                // over the date in the XML. A blank field leaves them as they are.
                if (!siiStr(item.status()).isEmpty()) doc.status = siiStr(item.status());
                if (!siiStr(item.issuedat()).isEmpty()) doc.issuedAt = siiStr(item.issuedat());
                ledger.documents[item.internalcode()] = std::move(doc);
            }
        }
        m_host.console(QStringLiteral("folio consumption: %1 accepted, %2 duplicate").arg(accepted).arg(duplicate));
        // Thrown after everything was recorded, which plays the case of an answer lost on its way.
        // The terminal's next attempt meets its own folios and, unless strict is on, has them
        // accepted without any change.
        if (dropAnswer) throw CallError(4, QStringLiteral("Deadline Exceeded"));
        sii::ReportFolioConsumptionResponse reply;
        reply.set_accepted(accepted);
        reply.set_duplicate(duplicate);
        return reply;
    }

private:
    // Takes the state's mutex itself, so call it without holding that one.
    void requireDevice(const QString& deviceId) {
        std::lock_guard lock(m_host.state.mutex);
        if (!m_host.state.findDevice(deviceId)) throw CallError(5, QStringLiteral("El terminal no está registrado."));
    }

    QString organizationId() {
        std::lock_guard lock(m_host.state.mutex);
        return m_host.state.organization.id;
    }

    // The key file and its password are left out: listings describe a certificate, and
    // getSigningMaterial alone hands over its contents.
    static sii::SiiCertItem certItem(const DevStoredCert& c, const QString& orgId) {
        sii::SiiCertItem item;
        item.set_id(siiWire(c.id));
        item.set_orgid(siiWire(orgId));
        item.set_holdername(siiWire(c.holderName));
        item.set_holderrut(siiWire(c.holderRut));
        item.set_validfrom(siiWire(c.validFrom));
        item.set_validuntil(siiWire(c.validUntil));
        item.set_active(c.active);
        item.set_updatedat(siiWire(c.updatedAt));
        return item;
    }

    // Uploaded ranges are not leased here (the development authority grants the leased blocks);
    // folios before the next one to use count as used before the system.
    sii::SiiFolioItem cafItem(const DevStoredCaf& caf) {
        sii::SiiFolioItem item;
        item.set_id(siiWire(caf.id));
        // Locks the demo state, so cafItem must not be called by code that already holds that
        // mutex.
        item.set_orgid(siiWire(organizationId()));
        item.set_authdate(siiWire(caf.authDate));
        item.set_dtecode(caf.dteCode);
        item.set_startnum(int(caf.start));
        item.set_endnum(int(caf.end));
        item.set_active(true);
        item.set_environment(siiWire(caf.environment));
        item.set_leasedcount(0);
        item.set_issuedcount(0);
        // For a range from 101 with 151 as the next folio this gives 50. A next folio of 0 (not
        // given) or equal to the start gives 0, where a plain subtraction would go negative for
        // the former.
        item.set_presystemcount(int(caf.initialFolio > caf.start ? caf.initialFolio - caf.start : 0));
        return item;
    }

    // A plain reference that this class does not own, so the host has to outlive the service.
    ServiceHost& m_host;
    std::shared_ptr<DevSiiShared> m_shared;
};

class DevInvoiceService : public Service {
public:
    DevInvoiceService(ServiceHost& host, MethodRouter& router, std::shared_ptr<DevSiiShared> shared)
        : m_host(host), m_shared(std::move(shared)) {
        router.bind("/invoice.InvoiceService/CreateInvoice", this, &DevInvoiceService::createInvoice);
    }

    invoice::CreateInvoiceResponse createInvoice(const CallContext&, const invoice::CreateInvoiceRequest& request) {
        const QString deviceId = siiStr(request.deviceid());
        const int code = request.dtecode();
        // Code 39 can be leased but is not taken here; those documents reach the ledger through
        // reportFolioConsumption.
        if (code != 33 && code != 34 && code != 61) {
            throw CallError(3, QStringLiteral("Tipo de documento no soportado: %1").arg(code));
        }
        if (request.dtexml().empty()) throw CallError(3, QStringLiteral("El documento no trae su XML firmado."));
        DevDteLedger& ledger = m_shared->ledger;
        // Held to the end of the call, so checking the folio, storing the document and crediting
        // the one it refers to form a single step.
        std::lock_guard lock(ledger.mutex);
        const auto env = ledger.environmentOf(deviceId, code, request.folio());
        if (!env) {
            throw CallError(9, QStringLiteral("El folio %1 del DTE %2 no está arrendado a este terminal.")
                                   .arg(request.folio())
                                   .arg(code));
        }
        const auto key = std::make_tuple(code, *env, qint64(request.folio()));
        // Looks at earlier uploads and not at consumed, so a folio the terminal has already
        // reported can still be uploaded once with its full document.
        const auto known = ledger.invoices.find(key);
        // The same document sent again is answered as before; another one on that folio is refused.
        const bool again = known != ledger.invoices.end() && known->second.internalCode == request.internalcode() &&
                           known->second.deviceId == deviceId;
        const bool conflict = known != ledger.invoices.end() && !again;
        {
            QStringList productIds;
            for (const auto& item : request.detalle()) productIds << siiStr(item.productid());
            // The upload is logged before a conflict is refused, so refused and repeated ones are
            // listed too, with the flag after the product ids set to false.
            std::lock_guard uploadsLock(m_host.folioReports->mutex);
            m_host.folioReports->uploads.push_back(UploadedDocument{
                code, *env, request.folio(), request.internalcode(), request.dtexml(), deviceId,
                siiStr(request.salelocalid()), productIds, !again && !conflict, QDateTime::currentDateTime()});
        }
        if (conflict) {
            m_host.console(QStringLiteral("DTE %1 folio %2 (%3): another document on a used folio").arg(code)
                               .arg(request.folio()).arg(*env));
            throw CallError(6, QStringLiteral("El folio %1 del DTE %2 ya se usó en otro documento.")
                                   .arg(request.folio())
                                   .arg(code));
        }
        invoice::CreateInvoiceResponse reply;
        // Returns before anything is written. This matters most for a credit note, whose amounts
        // would otherwise be credited again each time the terminal repeats the upload.
        if (again) {
            reply.set_invoiceid(siiWire(known->second.id));
            reply.set_siidteid(siiWire(known->second.id));
            reply.set_folio(request.folio());
            reply.set_created(false);
            return reply;
        }
        DevInvoice stored{DemoState::newId(), code, request.folio(), *env, request.internalcode(), deviceId};
        ledger.invoices.emplace(key, stored);
        if (request.internalcode() != 0) {
            DevIssuedDocument doc = devDocumentFromXml(QString::fromStdString(request.dtexml()), code);
            doc.folio = request.folio();
            doc.environment = *env;
            // The recipient comes from the request and replaces what the XML said, even where a
            // field is blank. The issue date below is replaced only when the request gives one.
            doc.receptorRut = siiStr(request.rut());
            doc.receptorRazonSocial = siiStr(request.razonsocial());
            doc.receptorGiro = siiStr(request.giro());
            doc.receptorDireccion = siiStr(request.direccion());
            doc.receptorComuna = siiStr(request.comuna());
            doc.receptorCiudad = siiStr(request.ciudad());
            if (!siiStr(request.issuedat()).isEmpty()) doc.issuedAt = siiStr(request.issuedat());
            // The lines as sent, each with the amount its signed line declares (one per line).
            const std::vector<DevDocumentLine> declared = std::move(doc.lines);
            // Signed amounts are matched to the sent lines by position, which holds only if there
            // are equally many. Otherwise each amount is stored as 0 and pesosKnown turns false,
            // so lookups leave the credited pesos out.
            const bool lined = declared.size() == size_t(request.detalle_size());
            doc.lines.clear();
            for (const auto& item : request.detalle()) {
                // The size before the insertion is the index of the current line: for the third
                // item it is 2, which picks the third signed amount. Adding other entries to
                // doc.lines in this loop would shift the pairing.
                doc.lines.push_back({siiStr(item.nombre()), item.cantidad(), item.precio(), item.descuentopct(),
                                     item.descuentomonto(), siiStr(item.unidadmedida()), item.exento(),
                                     siiStr(item.productid()), lined ? declared[doc.lines.size()].monto : 0});
            }
            doc.pesosKnown = lined;
            ledger.documents[request.internalcode()] = std::move(doc);
        }
        // Reached once per note, after repeats and conflicts have left. It relies on the ledger
        // lock taken above and does not lock by itself.
        if (code == 61) recordCreditNote(ledger, request, *env);
        // emplace keeps an entry that is already there, so a folio reported before its upload
        // stays with the use first recorded.
        ledger.consumed.emplace(key, DevFolioUse{deviceId, siiStr(request.salelocalid()), request.internalcode()});
        m_host.console(QStringLiteral("DTE %1 folio %2 (%3) received").arg(code).arg(request.folio()).arg(*env));
        reply.set_invoiceid(siiWire(stored.id));
        reply.set_siidteid(siiWire(stored.id));
        reply.set_folio(request.folio());
        reply.set_created(true);
        return reply;
    }

private:
    // A credit note is recorded against the document it refers to: what it declares in total is
    // added to what the document's notes credited; a cancellation (code 1) takes back everything, a
    // correction (2) nothing, a return each line's quantity with the amount its signed line
    // declares, given to the document's lines of the same product and name in their order up to
    // what they hold. A line without quantity (pesos kept back earlier from a line returned whole)
    // goes to the lines of its name not yet credited in full.
    static void recordCreditNote(DevDteLedger& ledger, const invoice::CreateInvoiceRequest& note,
                                 const QString& environment) {
        const DevDocumentXml declared = devReadDocumentXml(QString::fromStdString(note.dtexml()));
        // The note's own lines are paired by position with their signed amounts, under the same
        // condition as in createInvoice.
        const bool lined = declared.lines.size() == size_t(note.detalle_size());
        for (const auto& ref : note.referencias()) {
            bool numeric = false;
            const int code = siiStr(ref.tpodocref()).toInt(&numeric);
            // The document is looked for in the note's own environment, as the same code and folio
            // can exist in several. A reference with a type that is not a number, or to a document
            // not in the ledger, is passed over without an error.
            DevIssuedDocument* doc = numeric ? ledger.documentAt(code, environment, ref.folioref()) : nullptr;
            if (!doc) continue;
            // Added before the kind of reference is looked at, so cancellations and corrections
            // count in these sums too, although they leave the line lists alone.
            doc->creditedNeto += declared.neto;
            doc->creditedExento += declared.exento;
            doc->creditedIva += declared.iva;
            doc->creditedTotal += declared.total;
            if (ref.codref() == 1) {
                doc->cancelled = true;
                continue;
            }
            if (ref.codref() == 2) continue;
            doc->pesosKnown = doc->pesosKnown && lined;
            // resize keeps what earlier notes recorded and fills new places with 0. The loops
            // below index both lists by document line and need them at full length.
            doc->returned.resize(doc->lines.size(), 0);
            doc->creditedPesos.resize(doc->lines.size(), 0);
            for (int k = 0; k < note.detalle_size(); ++k) {
                const auto& back = note.detalle(k);
                const qint64 amount = lined ? declared.lines[size_t(k)].monto : 0;
                // Name and product id must both match. Two products sold under one name, or one
                // product under two names, are thus kept apart.
                const auto sameLine = [&](const DevDocumentLine& line) {
                    return line.nombre == siiStr(back.nombre()) && line.productId == siiStr(back.productid());
                };
                // Pesos without a quantity fill the matching lines in order, each up to its
                // amount. With lines of 1000 (900 already credited) and 500 (nothing credited),
                // 250 pesos go as 100 to the first and 150 to the second. The returned quantities
                // do not change.
                if (back.cantidad() <= 0) {
                    qint64 pesosLeft = amount;
                    for (size_t i = 0; i < doc->lines.size() && pesosLeft > 0; ++i) {
                        if (!sameLine(doc->lines[i])) continue;
                        // The lower bound of 0 is needed because a line can have been credited
                        // more than its amount; a negative room would take pesos off it and add
                        // them to the rest.
                        const qint64 taken =
                            std::min(std::max<qint64>(doc->lines[i].monto - doc->creditedPesos[i], 0), pesosLeft);
                        doc->creditedPesos[i] += taken;
                        pesosLeft -= taken;
                    }
                    continue;
                }
                double left = back.cantidad();
                qint64 amountLeft = amount;
                for (size_t i = 0; i < doc->lines.size() && left > 1e-9; ++i) {
                    const DevDocumentLine& line = doc->lines[i];
                    if (!sameLine(line)) continue;
                    const double taken = std::min(std::max(line.cantidad - doc->returned[i], 0.0), left);
                    // A line that earlier notes took back whole is skipped, so a further return of
                    // the same product moves on to the next line that still holds some.
                    if (taken <= 0) continue;
                    // The amount goes with the quantity; the last piece takes the rest.
                    const qint64 pesos =
                        taken + 1e-9 >= left ? amountLeft : std::llround(double(amount) * taken / back.cantidad());
                    doc->returned[i] += taken;
                    doc->creditedPesos[i] += pesos;
                    left -= taken;
                    amountLeft -= pesos;
                }
            }
        }
    }

    ServiceHost& m_host;
    std::shared_ptr<DevSiiShared> m_shared;
};

}  // namespace

// Creates the state both services share and gives the organisation its first certificate, so that
// terminals can ask for signing material before anyone uploads one.
std::vector<std::unique_ptr<Service>> makeSiiServices(ServiceHost& host, MethodRouter& router) {
    auto shared = std::make_shared<DevSiiShared>();
    DevSigningCertificate demo;
    {
        // Generating the certificate reads the organisation's name and tax id, so the state stays
        // locked until it is done. The lock ends before the services are built.
        std::lock_guard lock(host.state.mutex);
        demo = DevSigningCertificate::generate(host.state.organization.name,
                                               devCompactRut(host.state.organization.taxId));
    }
    // Stored as active under a fixed id, until an upload or deleteCert switches it off. No lock is
    // needed, as nothing else can reach the shared state yet.
    shared->certs.push_back(DevStoredCert{QStringLiteral("cert-demo"), demo.holderName, demo.holderRut,
                                          demo.validFrom.toString(Qt::ISODate), demo.validUntil.toString(Qt::ISODate),
                                          true, DevSiiShared::now(), demo.pfx, demo.password});
    std::vector<std::unique_ptr<Service>> services;
    // Each service holds its own shared_ptr to the state, so it lives until the last of the two is
    // gone, whichever is destroyed first.
    services.push_back(std::make_unique<DevSiiService>(host, router, shared));
    services.push_back(std::make_unique<DevInvoiceService>(host, router, shared));
    return services;
}

}  // namespace palvenor::devserver
