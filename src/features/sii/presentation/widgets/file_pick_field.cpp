/*
 * Lets the user choose one file and keeps its name and content for the dialog around it. A click
 * or key leads to pick, which starts the coroutine runPick; that one turns the picking flag on,
 * waits for the chooser, stores the result or reports an error, and turns the flag off. The flag
 * is the guard against a second chooser and also decides whether the folder icon or the spinner
 * shows. The look is rebuilt from the theme on a palette change, and the name is cut anew on each
 * resize.
 */
#include "features/sii/presentation/widgets/file_pick_field.h"

#include "core/async/tasks.h"
#include "core/services/file_chooser.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/widget_theme.h"

#include <QDebug>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QStyle>
#include <QVBoxLayout>

namespace palvenor {

FilePickField::FilePickField(Container& container, const QString& caption, QString filterLabel,
                             QStringList extensions, QString logPrefix, QWidget* parent)
    : QFrame(parent),
      m_container(container),
      m_filterLabel(std::move(filterLabel)),
      m_extensions(std::move(extensions)),
      m_logPrefix(std::move(logPrefix)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_caption = new QLabel(caption, this);
    layout->addWidget(m_caption);
    m_box = new QFrame(this);
    m_box->setObjectName(QStringLiteral("filePickBox"));
    m_box->setCursor(Qt::PointingHandCursor);
    m_box->setMinimumHeight(48);
    auto* row = new QHBoxLayout(m_box);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(10);
    m_lead = new QLabel(m_box);
    m_name = new QLabel(m_box);
    m_name->setObjectName(QStringLiteral("filePickName"));
    // With an ignored width hint a long file name cannot widen the field; the stretch of 1 below
    // gives the label the room that is left.
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_trail = new QLabel(m_box);
    m_spinner = new BusySpinner(18, 2, m_box);
    m_spinner->hide();
    row->addWidget(m_lead);
    row->addWidget(m_name, 1);
    row->addWidget(m_trail);
    row->addWidget(m_spinner);
    layout->addWidget(m_box);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(caption);
    restyle();
    showName();
}

QString FilePickField::shownText() const {
    return m_fileName.isEmpty() ? QStringLiteral("Buscar archivo…") : m_fileName;
}

void FilePickField::pick() {
    // runPick sets the flag before its first wait, so a second click or key press while the
    // chooser is open ends here.
    if (m_picking) return;
    startDetached(runPick(QPointer<FilePickField>(this)));
}

// Static, with a QPointer in place of this, because the field may be deleted while the chooser is
// open. Before the first wait the pointer needs no check: pick has just made it from a live field.
QCoro::Task<void> FilePickField::runPick(QPointer<FilePickField> self) {
    self->setPicking(true);
    Q_EMIT self->errorChanged(QString());
    std::optional<ChosenFile> chosen;
    QString failure;
    try {
        auto picking = self->m_container.read(fileChooserProvider)
                           .pickFile(self->window(), QStringLiteral("Seleccionar archivo"), self->m_filterLabel,
                                     self->m_extensions);
        chosen = co_await picking;
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("error desconocido");
    }
    // From here on members are used again, so a field deleted during the wait must end the
    // coroutine first.
    if (!self) co_return;
    // When the chooser gives no file and no error, none of these branches applies: the earlier
    // choice stays and no message appears.
    if (!failure.isEmpty()) {
        qDebug().noquote() << self->m_logPrefix + failure;
        Q_EMIT self->errorChanged(QStringLiteral("Error al abrir el selector de archivos: ") + failure);
    } else if (chosen && chosen->bytes.isEmpty()) {
        // The name and the bytes are replaced only together, in the branch below, so an empty file
        // cannot leave a new name beside old content.
        Q_EMIT self->errorChanged(QStringLiteral("No se pudo leer el archivo seleccionado."));
    } else if (chosen) {
        self->m_fileName = chosen->name;
        self->m_bytes = chosen->bytes;
        self->showName();
    }
    // This comes last because it emits changed: listeners then read the new name and bytes with
    // the flag already off.
    self->setPicking(false);
}

void FilePickField::setPicking(bool picking) {
    m_picking = picking;
    m_trail->setVisible(!picking);
    m_spinner->setVisible(picking);
    Q_EMIT changed();
}

void FilePickField::showName() {
    // The label can be very narrow before the first layout; the floor of 40 keeps part of the
    // text, and the resize that follows cuts it to the real width.
    const int room = qMax(40, m_name->width());
    m_name->setText(m_name->fontMetrics().elidedText(shownText(), Qt::ElideRight, room));
    m_name->setToolTip(m_fileName);
    // A style sheet does not look at a changed property by itself; unpolish and polish make it
    // match pvRole again, so the prompt is muted and a real name is not.
    m_name->setProperty("pvRole", m_fileName.isEmpty() ? QStringLiteral("muted") : QString());
    m_name->style()->unpolish(m_name);
    m_name->style()->polish(m_name);
}

void FilePickField::mouseReleaseEvent(QMouseEvent* event) {
    // The box is a direct child, so its geometry and the event position share the field's
    // coordinates. A release on the caption goes to the base class.
    if (event->button() == Qt::LeftButton && m_box->geometry().contains(event->position().toPoint())) {
        pick();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

void FilePickField::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        pick();
        return;
    }
    QFrame::keyPressEvent(event);
}

void FilePickField::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) restyle();
}

void FilePickField::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    showName();
}

void FilePickField::restyle() {
    const AppTheme& theme = widgetTheme(this);
    const QColor muted = theme.scheme.onSurfaceVariant;
    setMaterialIcon(m_lead, QStringLiteral("description"), muted, 20);
    setMaterialIcon(m_trail, QStringLiteral("folder_open"), muted, 20);
    const QString captionCss = AppTextStyles::productSub().withWeight(500).withColor(muted).css();
    // Setting a style sheet polishes the widget again, so an unchanged text is skipped, here and
    // for the box below.
    if (m_caption->styleSheet() != captionCss) m_caption->setStyleSheet(captionCss);
    const QString css = QStringLiteral("QFrame#filePickBox { background: %1; border: %2px solid %3; border-radius: %4px; }"
                                       "QFrame#filePickBox:hover { border-color: %5; }")
                            .arg(cssColor(theme.input.fill))
                            .arg(theme.input.borderWidth)
                            .arg(cssColor(theme.input.border))
                            .arg(theme.input.radius)
                            .arg(cssColor(theme.input.focusedBorder));
    if (m_box->styleSheet() != css) m_box->setStyleSheet(css);
}

}  // namespace palvenor
