#pragma once

#include "core/providers/container.h"
#include "features/settings/domain/terminal_entities.h"

#include <QList>

#include <qcoro/qcorotask.h>

namespace palvenor {

// The organisation's terminals with their leased folio blocks of the production environment,
// from "/sii.SiiService/ListTerminalLeases". gRPC failures become the tax-document exceptions
// (unreachable, time-out, or the server's message); others pass unchanged.
class TerminalsGrpcDatasource {
public:
    explicit TerminalsGrpcDatasource(Container& container) : m_container(container) {}
    virtual ~TerminalsGrpcDatasource() = default;

    virtual QCoro::Task<QList<TerminalEntity>> listTerminals();

private:
    Container& m_container;
};

extern Provider<TerminalsGrpcDatasource> terminalsGrpcDatasourceProvider;

}  // namespace palvenor
