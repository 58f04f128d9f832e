#pragma once

#include <QtGlobal>

namespace palvenor {

// "The latest request wins" for searches that can overlap: each request takes a ticket, and
// an answer is shown only while its ticket is still the newest one. Answers of older requests
// (which may arrive after newer ones) are dropped; invalidate() drops every answer in flight.
class LatestRequest {
public:
    using Ticket = quint64;

    Ticket next() { return ++m_latest; }
    bool isLatest(Ticket ticket) const { return ticket == m_latest && ticket != 0; }
    void invalidate() { ++m_latest; }

private:
    Ticket m_latest = 0;
};

}  // namespace palvenor
