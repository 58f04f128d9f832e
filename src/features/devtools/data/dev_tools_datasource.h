#pragma once

#include "core/providers/container.h"

#include <QString>

#include <qcoro/qcorotask.h>

namespace palvenor::devtools {

// The server's developer-tools password check. Errors reach the caller unmapped
// (api::GrpcError for the server's). The password is never logged.
class DevToolsGrpcDatasource {
public:
    explicit DevToolsGrpcDatasource(Container& container) : m_container(container) {}
    virtual ~DevToolsGrpcDatasource() = default;
    virtual QCoro::Task<bool> verifyPassword(QString password);

private:
    Container& m_container;
};

extern Provider<DevToolsGrpcDatasource> devToolsDatasourceProvider;

}  // namespace palvenor::devtools
