#pragma once

#include "core/widgets/shared/list_card.h"
#include "features/services/domain/service_entity.h"

#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>

class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace palvenor {

class Container;
class ListActionButtons;
class ListMessageView;
class ListPageBody;
class RefreshArea;
class SearchTextField;
class ServiceListNotifier;
class SnackBar;

// The price of a card ("$25.000 / hora" by the hour, else the formatted price), then "  ·  " and
// the category's path when there is one.
QString serviceCardSubtitle(const ServiceEntity& service);

// One service of the list: icon tile, name, subtitle ("INACTIVO" before the chevron when
// inactive) and chevron; clickable.
class ServiceCard : public ListEntityCard {
    Q_OBJECT
public:
    ServiceCard(const ServiceEntity& service, QWidget* parent = nullptr);
    const ServiceEntity& service() const { return m_service; }

Q_SIGNALS:
    void tapped(const ServiceEntity& service);

private:
    ServiceEntity m_service;
};

// Shown while the organisation sells products only: the selling page does not search services;
// its button switches the organisation to selling both.
class PosSkipsServicesNotice : public QFrame {
    Q_OBJECT
public:
    PosSkipsServicesNotice(Container& container, SnackBar* snack, QWidget* parent = nullptr);
    QPushButton* enableButton() const { return m_button; }
    QCoro::Task<void> enable();

private:
    static QCoro::Task<void> runEnable(QPointer<PosSkipsServicesNotice> notice, Container* container,
                                       QPointer<SnackBar> snack, QString orgId);
    Container& m_container;
    QPointer<SnackBar> m_snack;
    QPushButton* m_button;
};

// The services section of the products module: search, the list of active services, the form in
// a dialog, and the notice while services are not sold.
class ServicesPage : public QWidget {
    Q_OBJECT
public:
    explicit ServicesPage(Container& container, QWidget* parent = nullptr);
    ~ServicesPage() override;

    SearchTextField* searchField() const { return m_search; }
    QLabel* countLine() const { return m_count; }
    QStackedWidget* content() const;
    QList<ServiceCard*> cards() const;
    // The shown message (empty list, no results, error), else empty.
    QString shownMessage() const;
    ListMessageView* messageView() const;
    PosSkipsServicesNotice* notice() const { return m_notice; }
    ListActionButtons* actions() const { return m_actions; }
    SnackBar* snackBar() const { return m_snack; }
    RefreshArea* refreshArea() const;

    void openNew();
    void openService(const ServiceEntity& service);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString orgId() const;
    void render();
    void refreshNotice();
    void refetchCurrentSearch();
    static QCoro::Task<void> runForm(QPointer<ServicesPage> page, Container* container, std::optional<ServiceEntity> service);

    Container& m_container;
    std::shared_ptr<ServiceListNotifier> m_notifier;
    QVBoxLayout* m_noticeHost;
    PosSkipsServicesNotice* m_notice = nullptr;
    SearchTextField* m_search;
    QLabel* m_count;
    ListPageBody* m_body;
    ListActionButtons* m_actions;
    SnackBar* m_snack;
    bool m_loadedOnce = false;
    bool m_dialogOpen = false;
};

}  // namespace palvenor
