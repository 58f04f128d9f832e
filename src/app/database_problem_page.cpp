/*
 * Builds a centred column of an error icon, a title, the reason, the file's path and a hint, with
 * nothing in it to press. The constructor lays out the fixed parts and leaves two labels empty;
 * follow() fills those from the health object, once at construction and again on its change
 * signal. The labels themselves hold the shown texts, and the two getters read them back, prefixes
 * included.
 */
#include "app/database_problem_page.h"

#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/shared/widget_theme.h"
#include "database/database_health.h"

#include <QLabel>
#include <QVBoxLayout>

namespace palvenor {

DatabaseProblemPage::DatabaseProblemPage(DatabaseHealth& health, QWidget* parent) : QWidget(parent), m_health(health) {
    setObjectName(QStringLiteral("databaseProblemPage"));
    auto* column = new QVBoxLayout(this);
    // Full-width rows: wrapped labels in a centred cell get the height of one line.
    column->setContentsMargins(96, 48, 96, 48);
    column->setSpacing(12);
    // This stretch of 1 and the closing one of 2 share the spare height: 300 spare pixels go 100
    // above and 200 below, so the block sits above the middle.
    column->addStretch(1);
    auto* icon = new QLabel;
    icon->setPixmap(materialIconPixmap(QStringLiteral("error_outline"), widgetTheme(nullptr).scheme.error, 48));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto* title = new QLabel(QStringLiteral("No se puede usar la base de datos local"));
    title->setFont(TextStyle(20, 600).font());
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    column->addWidget(title);
    m_message = new QLabel;
    m_message->setObjectName(QStringLiteral("databaseProblemMessage"));
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignCenter);
    column->addWidget(m_message);
    m_path = new QLabel;
    m_path->setObjectName(QStringLiteral("databaseProblemPath"));
    m_path->setProperty("pvRole", QStringLiteral("muted"));
    m_path->setWordWrap(true);
    m_path->setAlignment(Qt::AlignCenter);
    // The path is copied into a message to support.
    m_path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_path);
    auto* hint = new QLabel(
        QStringLiteral("El archivo no se modificó. Cierra el programa y consulta a soporte antes de volver a usarlo."));
    hint->setProperty("pvRole", QStringLiteral("muted"));
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignCenter);
    column->addWidget(hint);
    column->addStretch(2);
    connect(&m_health, &DatabaseHealth::changed, this, &DatabaseProblemPage::follow);
    // The signal tells only of later changes; without this call both labels would stay empty until
    // the first one.
    follow();
}

void DatabaseProblemPage::follow() {
    m_message->setText(QStringLiteral("La base de datos local no se puede abrir: ") + m_health.reason());
    m_path->setText(QStringLiteral("Archivo: ") + m_health.path());
}

QString DatabaseProblemPage::messageText() const { return m_message->text(); }
QString DatabaseProblemPage::pathText() const { return m_path->text(); }

}  // namespace palvenor
