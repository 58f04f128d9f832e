#pragma once

#include "features/settings/domain/terminal_entities.h"

#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QStackedWidget;

namespace palvenor {

class Container;
class RefreshArea;

// One terminal: name and meta line (with the "DADO DE BAJA" pill when deactivated), the notice
// of folios stranded on a deactivated terminal, and one row per document type.
class TerminalCard : public QFrame {
    Q_OBJECT
public:
    TerminalCard(const TerminalEntity& terminal, bool showStore, QWidget* parent = nullptr);
};

// The settings section "Terminales": every terminal of the organisation, grouped by shop, with
// the folio blocks each has leased. Nothing is kept on the terminal.
class TerminalsPage : public QWidget {
    Q_OBJECT
public:
    explicit TerminalsPage(Container& container, QWidget* parent = nullptr);
    ~TerminalsPage() override;

    // Loads again (the retry, the refresh and a change of session do this).
    void reload();
    RefreshArea* refreshArea() const { return m_refresh; }
    QList<TerminalCard*> cards() const;
    bool isLoading() const { return m_loading; }

private:
    static QCoro::Task<void> fetch(QPointer<TerminalsPage> page, Container* container, quint64 generation);
    void showTerminals(const QList<TerminalEntity>& terminals);
    void showError(const QString& message);
    void replaceCurrent(QWidget* next);

    Container& m_container;
    QStackedWidget* m_stack;
    QWidget* m_current = nullptr;
    RefreshArea* m_refresh = nullptr;
    quint64 m_generation = 0;
    bool m_loading = false;
};

}  // namespace palvenor
