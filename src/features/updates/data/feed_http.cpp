/*
 * Fetches a URL into memory or into a file, under limits on size, silence and total time, and
 * weighs each redirect before it is followed. Both public coroutines start a FeedHttpRun, wait for
 * its over signal and only then read the result. Inside the run, failures are stored rather than
 * thrown; the coroutines turn them into exceptions, the HTTP status before the error text. One
 * address rule serves the first URL and every redirect target.
 */
#include "features/updates/data/feed_http.h"

#include "core/async/signal_wait.h"
#include "core/services/media_config.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <unistd.h>

namespace palvenor::updates {

namespace {

constexpr int kMaxFeedRedirects = 5;

// Runs one GET under the limits and says when it is over; the result is read afterwards.
class FeedHttpRun : public QObject {
    Q_OBJECT
public:
    // With a sink the data goes to the file, without one it gathers in body. The sink is not owned
    // and must outlive the run; percent may be empty.
    FeedHttpRun(const QString& url, FetchLimits limits, QFile* sink, std::function<void(int)> percent)
        : m_url(url), m_limits(limits), m_sink(sink), m_percent(std::move(percent)) {}

    void start() {
        if (!isAllowedUpdateUrl(m_url)) {
            m_error = QStringLiteral("dirección no permitida (solo https, o http en este equipo): ") + m_url;
            // Emitted from the event loop because the caller begins to wait only after start()
            // returns; a direct emission would be missed.
            QTimer::singleShot(0, this, [this] { Q_EMIT over(); });
            return;
        }
        QNetworkRequest request{QUrl(m_url)};
        // Each redirect is weighed here (onRedirected): the manager's own policies would follow
        // plain http to any host.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
        request.setMaximumRedirectsAllowed(kMaxFeedRedirects);
        // Zero turns off Qt's own transfer timeout, leaving the two timers below in charge.
        request.setTransferTimeout(0);
        m_at = m_url;
        m_reply = m_manager.get(request);
        connect(m_reply, &QNetworkReply::metaDataChanged, this, &FeedHttpRun::onMetaData);
        connect(m_reply, &QNetworkReply::redirected, this, &FeedHttpRun::onRedirected);
        connect(m_reply, &QNetworkReply::readyRead, this, &FeedHttpRun::onReadyRead);
        connect(m_reply, &QNetworkReply::finished, this, &FeedHttpRun::onFinished);
        // Covers the silence before the first byte too, as it starts with the request; each
        // arrival of data restarts it.
        m_idle.setSingleShot(true);
        m_idle.setInterval(m_limits.inactivity);
        connect(&m_idle, &QTimer::timeout, this, [this] {
            fail(QStringLiteral("el servidor dejó de responder (") + QString::number(m_limits.inactivity.count() / 1000) +
                 QStringLiteral(" s sin datos): ") + m_url);
        });
        m_idle.start();
        // Never restarted, so a server that trickles data and keeps the idle timer from firing is
        // still cut off.
        m_total.setSingleShot(true);
        m_total.setInterval(m_limits.overall);
        connect(&m_total, &QTimer::timeout, this, [this] {
            fail(QStringLiteral("la descarga superó el tiempo máximo (") +
                 QString::number(m_limits.overall.count() / 1000) + QStringLiteral(" s): ") + m_url);
        });
        m_total.start();
    }

    // The outcome is read in this order: a non-zero m_status is a refused HTTP status, a non-empty
    // m_error is another failure, and with neither the download succeeded.
    QByteArray body;
    QString m_error;
    int m_status = 0;

Q_SIGNALS:
    void over();

private:
    // The first cause stands: a later failure replaces neither a recorded error nor a status.
    void fail(const QString& why) {
        if (m_done) return;
        if (m_error.isEmpty() && m_status == 0) m_error = why;
        finish();
    }

    void finish() {
        if (m_done) return;
        // Set before abort(), which can make the reply report its end at once; the flag and the
        // disconnect keep finish() from running twice.
        m_done = true;
        m_idle.stop();
        m_total.stop();
        if (m_reply) {
            m_reply->disconnect(this);
            m_reply->abort();
            // Deleted later because finish() is often called from one of the reply's own signals.
            m_reply->deleteLater();
        }
        // Stays last, since the waiting coroutine may resume and destroy this object.
        Q_EMIT over();
    }

    void onMetaData() {
        const QVariant code = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!code.isValid()) return;
        const int status = code.toInt();
        // Redirects are followed by the manager; anything else but 200 ends the request.
        if (status >= 300 && status < 400) return;
        // Ends the request as soon as the headers are in, so the body of a 404 is not awaited.
        if (status != 200) {
            m_status = status;
            finish();
        }
    }

    void onRedirected(const QUrl& target) {
        const QUrl from(m_at);
        // A relative target is resolved against the current hop, not the first URL, so after a
        // change of host it stays on the new one.
        const QUrl to = target.isRelative() ? from.resolved(target) : target;
        const QString refusal = updateRedirectRefusal(from.toString(), to.toString());
        if (!refusal.isEmpty()) {
            fail(refusal);
            return;
        }
        m_at = to.toString();
        // Under the user-verified policy the manager waits for this signal before it follows the
        // redirect.
        Q_EMIT m_reply->redirectAllowed();
    }

    void onReadyRead() {
        m_idle.start();
        const QByteArray chunk = m_reply->readAll();
        m_received += chunk.size();
        // Checked before the chunk is stored. With a limit of 1000, chunks of 600 and 400 pass,
        // and one more byte fails without being written.
        if (m_received > m_limits.maxBytes) {
            fail(QStringLiteral("la respuesta supera el límite de ") + QString::number(m_limits.maxBytes) +
                 QStringLiteral(" bytes: ") + m_url);
            return;
        }
        if (m_sink) {
            // A short write counts as a failure too, so a full disk cannot leave a gap unnoticed.
            if (m_sink->write(chunk) != chunk.size()) {
                fail(QStringLiteral("no se pudo escribir ") + m_sink->fileName() + QStringLiteral(": ") +
                     m_sink->errorString());
                return;
            }
            const qint64 size = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
            // Without a Content-Length the size is 0 and no progress is reported.
            if (size > 0 && m_percent) {
                // Rounds down: 199 of 200 bytes gives 99, so 100 appears only once the announced
                // size has arrived.
                const int pct = static_cast<int>(m_received * 100 / size);
                if (pct != m_lastPercent) {
                    m_lastPercent = pct;
                    m_percent(pct);
                }
            }
        } else {
            body.append(chunk);
        }
    }

    void onFinished() {
        if (m_done) return;
        // Takes in data still buffered at the end. That can itself exceed the limit or fail to
        // write, hence the second check of m_done.
        if (m_reply->bytesAvailable() > 0) onReadyRead();
        if (m_done) return;
        if (m_reply->error() != QNetworkReply::NoError) {
            m_error = m_reply->errorString();
        } else {
            const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // Catches what onMetaData lets through, such as a 304, which is no redirect to follow.
            if (status != 200) m_status = status;
        }
        finish();
    }

    QString m_url;
    QString m_at;  // where the request is after the redirects followed so far
    FetchLimits m_limits;
    QFile* m_sink;
    std::function<void(int)> m_percent;
    QNetworkAccessManager m_manager;
    QPointer<QNetworkReply> m_reply;
    QTimer m_idle;
    QTimer m_total;
    qint64 m_received = 0;
    // Starts below zero so that a first value of 0 is reported.
    int m_lastPercent = -1;
    bool m_done = false;
};

}  // namespace

// The base is initialised before the members, so the message is built while url still holds its
// text.
HttpStatusError::HttpStatusError(QString url, int status)
    : std::runtime_error((url + QStringLiteral(" respondio ") + QString::number(status)).toStdString()),
      m_url(std::move(url)),
      m_status(status) {}

// Accepts https to any host and http only to a loopback host; an address without a host is
// refused.
bool isAllowedUpdateUrl(const QString& url) {
    const QUrl u(url);
    if (!u.isValid() || u.host().isEmpty()) return false;
    const QString scheme = u.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    return scheme == QLatin1String("http") && isLoopbackHostName(u.host());
}

// An empty answer means the redirect may be followed. The second test matters for https to
// loopback http, which the address rule alone would accept.
QString updateRedirectRefusal(const QString& from, const QString& to) {
    const QString arrow = from + QStringLiteral(" -> ") + to;
    if (!isAllowedUpdateUrl(to)) {
        return QStringLiteral("redirección no permitida (solo https, o http en este equipo): ") + arrow;
    }
    if (QUrl(from).scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
        QUrl(to).scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
        return QStringLiteral("redirección de https a http no permitida: ") + arrow;
    }
    return {};
}

QCoro::Task<QByteArray> fetchBytes(QString url, FetchLimits limits) {
    auto run = std::make_unique<FeedHttpRun>(url, limits, nullptr, nullptr);
    run->start();
    co_await awaitSignal(run.get(), &FeedHttpRun::over);
    if (run->m_status != 0) throw HttpStatusError(url, run->m_status);
    if (!run->m_error.isEmpty()) throw FetchError(run->m_error);
    QByteArray body = run->body;
    co_return body;
}

// Only a return without an exception means path holds the whole download. Existing content is
// truncated before the request starts.
QCoro::Task<void> fetchToFile(QString url, QString path, FetchLimits limits, std::function<void(int)> percent) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw FetchError(QStringLiteral("no se pudo crear ") + path + QStringLiteral(": ") + file.errorString());
    // Declared after file, so it is destroyed first and its sink pointer stays valid.
    auto run = std::make_unique<FeedHttpRun>(url, limits, &file, std::move(percent));
    run->start();
    co_await awaitSignal(run.get(), &FeedHttpRun::over);
    if (run->m_status != 0) throw HttpStatusError(url, run->m_status);
    if (!run->m_error.isEmpty()) throw FetchError(run->m_error);
    // flush() hands Qt's buffer to the system and fsync() then forces it to disk; the other way
    // round, buffered bytes would be left out.
    if (!file.flush() || ::fsync(file.handle()) != 0)
        throw FetchError(QStringLiteral("no se pudo asegurar en disco ") + path);
    file.close();
}

}  // namespace palvenor::updates

#include "feed_http.moc"
