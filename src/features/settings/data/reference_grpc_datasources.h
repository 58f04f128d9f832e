#pragma once

#include "core/providers/container.h"
#include "database/daos/parameters_dao.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace palvenor {

// The organisation parameters as the server sent them; a value the answer left out is none.
// Wire defaults matter here: an absent block size is no block size, not 0 folios.
struct ServerParameters {
    std::optional<qint64> defaultLeaseSize;
    bool blindCashCount = false;
    bool requireOpenShift = false;
    qint64 commitmentNotifyDaysBefore = 0;
};

// "/parameters.ParametersService/*" on the core channel, a client per call. No error map: a
// failed call raises the api::GrpcError itself.
class ParametersGrpcDatasource {
public:
    explicit ParametersGrpcDatasource(Container& container) : m_container(container) {}
    virtual ~ParametersGrpcDatasource() = default;

    virtual QCoro::Task<ServerParameters> getParameters();
    // All four values are sent; gives the parameters as saved.
    virtual QCoro::Task<ServerParameters> updateParameters(bool blindCashCount, qint64 commitmentNotifyDaysBefore,
                                                           qint64 defaultLeaseSize, bool requireOpenShift);

private:
    Container& m_container;
};

// An economic activity code of the tax authority.
struct ActecoEntity {
    QString codigo;
    QString descripcion;
    bool operator==(const ActecoEntity&) const = default;
};

// "/acteco.ActecoService/ListActeco"; no error map either.
class ActecoGrpcDatasource {
public:
    explicit ActecoGrpcDatasource(Container& container) : m_container(container) {}
    virtual ~ActecoGrpcDatasource() = default;

    // In the server's order.
    virtual QCoro::Task<QList<ActecoEntity>> listActeco();

private:
    Container& m_container;
};

extern Provider<ParametersGrpcDatasource> parametersGrpcDatasourceProvider;
extern Provider<ActecoGrpcDatasource> actecoGrpcDatasourceProvider;

}  // namespace palvenor
