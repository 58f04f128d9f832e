#pragma once

#include <QString>

#include <google/protobuf/message.h>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace palvenor::devserver {

// How a handler fails a call: a gRPC status code and the message the client shows or reads.
class CallError : public std::runtime_error {
public:
    CallError(int code, const QString& message)
        : std::runtime_error(message.toStdString()), m_code(code), m_message(message) {}
    int code() const { return m_code; }
    const QString& message() const { return m_message; }

private:
    int m_code;
    QString m_message;
};

// What a handler knows about the call besides its request.
struct CallContext {
    std::string path;
    QString userId;        // the session's user; empty on a public method
    std::string sessionToken;  // as the call carried it (secret: never logged)
};

// The server's side of one open server stream; callable from any thread.
class StreamSink {
public:
    virtual ~StreamSink() = default;
    // Queues one encoded message; false once the stream is gone.
    virtual bool write(const std::string& bytes) = 0;
    virtual bool isOpen() const = 0;
};

// The served methods by path. Each service registers its handlers as member functions:
//   router.bind("/auth.AuthService/SignIn", this, &AuthService::signIn);
// where signIn is `auth::SignInResponse signIn(const CallContext&, const auth::SignInRequest&)`.
// The request type is taken from the handler, so the body is decoded as that type.
class MethodRouter {
public:
    // Decodes the body, runs the handler and encodes its reply; throws CallError.
    using RawHandler = std::function<std::string(const CallContext&, const std::string& body)>;

    struct Route {
        std::string path;
        std::string requestType;   // full names, e.g. "auth.SignInRequest"
        std::string responseType;
        RawHandler handler;
    };

    template <class Service, class Req, class Resp>
    void bind(std::string path, Service* service, Resp (Service::*method)(const CallContext&, const Req&)) {
        Route route;
        route.path = path;
        route.requestType = Req::descriptor()->full_name();
        route.responseType = Resp::descriptor()->full_name();
        route.handler = [service, method](const CallContext& context, const std::string& body) {
            Req request;
            if (!request.ParseFromString(body)) throw CallError(3, QStringLiteral("malformed request"));
            return (service->*method)(context, request).SerializeAsString();
        };
        m_routes[path] = std::move(route);
    }

    // A method whose handler encodes its reply (a Resp) itself: a large answer is written straight
    // from the stored items instead of through a copy of each.
    template <class Resp, class Service, class Req>
    void bindEncoded(std::string path, Service* service,
                     std::string (Service::*method)(const CallContext&, const Req&)) {
        Route route;
        route.path = path;
        route.requestType = Req::descriptor()->full_name();
        route.responseType = Resp::descriptor()->full_name();
        route.handler = [service, method](const CallContext& context, const std::string& body) {
            Req request;
            if (!request.ParseFromString(body)) throw CallError(3, QStringLiteral("malformed request"));
            return (service->*method)(context, request);
        };
        m_routes[path] = std::move(route);
    }

    // A server-streaming method: the handler keeps the sink and writes to it as long as it is open.
    using StreamHandler =
        std::function<void(const CallContext&, const std::string& body, std::shared_ptr<StreamSink> sink)>;

    template <class Service, class Req>
    void bindStream(std::string path, Service* service,
                    void (Service::*method)(const CallContext&, const Req&, std::shared_ptr<StreamSink>)) {
        m_streams[path] = [service, method](const CallContext& context, const std::string& body,
                                            std::shared_ptr<StreamSink> sink) {
            Req request;
            if (!request.ParseFromString(body)) throw CallError(3, QStringLiteral("malformed request"));
            (service->*method)(context, request, std::move(sink));
        };
    }

    const StreamHandler* findStream(const std::string& path) const {
        const auto it = m_streams.find(path);
        return it == m_streams.end() ? nullptr : &it->second;
    }

    const Route* find(const std::string& path) const {
        const auto it = m_routes.find(path);
        return it == m_routes.end() ? nullptr : &it->second;
    }

    std::vector<const Route*> routes() const {
        std::vector<const Route*> out;
        for (const auto& [path, route] : m_routes) out.push_back(&route);
        return out;
    }

private:
    std::map<std::string, Route> m_routes;
    std::map<std::string, StreamHandler> m_streams;
};

}  // namespace palvenor::devserver
