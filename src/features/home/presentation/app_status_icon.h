#pragma once

#include "core/providers/container.h"
#include "core/utils/modal_guard.h"
#include "core/widgets/shared/scrim_dialog.h"
#include "database/tables/app_status_table.h"

#include <QList>
#include <QString>
#include <QToolButton>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace palvenor {

namespace db {
class LiveQueryBase;
}

// Whether the status icon shows at all; always true today, a place to switch it off.
extern Provider<bool> appStatusVisibleProvider;
// One status panel at a time, whichever icon asks.
extern Provider<ModalGuard> appStatusPanelGuardProvider;

enum class AppStatusLook { hidden, ok, warning };

// The icon for the rows of the status table (none while they load or after a failed read) and the
// connection: offline is always a warning; online, any row reading exactly "ERROR" is; no rows
// while online shows nothing.
AppStatusLook appStatusLook(bool visible, const std::optional<QList<AppStatusData>>& rows, bool online);

// The title bar's summary of the terminal's health: a green check or an amber warning, from the
// local status rows and the connection; a click opens "Estado de servicios". It reads only local
// state and writes nothing. It starts watching on watch() (the frame calls it once somebody is
// signed in), so a signed-out window opens no database.
class AppStatusIcon : public QToolButton {
    Q_OBJECT
public:
    explicit AppStatusIcon(Container& container, QWidget* parent = nullptr);
    ~AppStatusIcon() override;

    AppStatusLook look() const { return m_look; }
    std::optional<QList<AppStatusData>> rows() const { return m_rows; }
    bool online() const { return m_online; }

    // Starts following the status rows and the connection (once; later calls do nothing).
    void watch();
    // Opens the panel with the rows as they are now, unless a panel is already open.
    QCoro::Task<void> openPanel();

Q_SIGNALS:
    void lookChanged(AppStatusLook look);

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void restyle();

    Container& m_container;
    std::unique_ptr<db::LiveQueryBase> m_query;
    std::optional<QList<AppStatusData>> m_rows;
    bool m_online = true;
    bool m_watching = false;
    AppStatusLook m_look = AppStatusLook::hidden;
};

// The panel: "Estado de servicios", the connection line and one line per status row, as they
// were when it opened.
class AppStatusPanel : public ScrimDialog {
    Q_OBJECT
public:
    AppStatusPanel(QList<AppStatusData> rows, bool online, QWidget* parent);

    // Each line's name, whether it reads OK, and the text of its pill.
    struct Line {
        QString name;
        bool ok;
        QString status;
        bool operator==(const Line&) const = default;
    };
    const QList<Line>& lines() const { return m_lines; }

    static QList<Line> linesFor(const QList<AppStatusData>& rows, bool online);

private:
    QList<Line> m_lines;
};

}  // namespace palvenor
