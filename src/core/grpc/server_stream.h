#pragma once

#include "core/grpc/call_options.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <string>

namespace grpc {
class Channel;
}

namespace palvenor::api {

namespace detail {
class StreamReactor;
}

// One server-streaming call, as raw message bytes on the thread that made it. It starts at once:
// the options' metadata providers run (a failing one ends the stream with 14 before anything is
// sent), then the one request goes out. Every message arrives as message() in order; the stream
// ends with exactly one finished(code, message): 0 when the server ended it, 1 after cancel(),
// otherwise the failure's status. The options' time-out, if any, is the stream's deadline
// (WatchChanges is opened without one). Destroying the object cancels a running call.
class ServerStream : public QObject {
    Q_OBJECT
public:
    ServerStream(std::shared_ptr<grpc::Channel> channel, std::string path, QByteArray request,
                 CallOptions options, QObject* parent = nullptr);
    ~ServerStream() override;

    void cancel();
    bool isFinished() const { return m_finished; }

Q_SIGNALS:
    void message(const QByteArray& bytes);
    void finished(int code, const QString& message);

private:
    friend class detail::StreamReactor;
    void open(std::shared_ptr<grpc::Channel> channel, std::string path, QByteArray request, Metadata metadata,
              CallOptions options);
    void finish(int code, const QString& text);
    void failLater(int code, const QString& text);
    static QCoro::Task<void> prepare(QPointer<ServerStream> self, std::shared_ptr<grpc::Channel> channel,
                                     std::string path, QByteArray request, CallOptions options);

    std::shared_ptr<detail::StreamReactor> m_reactor;
    bool m_cancelled = false;
    bool m_finished = false;
};

}  // namespace palvenor::api
