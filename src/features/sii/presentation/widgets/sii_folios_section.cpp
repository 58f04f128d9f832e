/*
 * Shows a list that is rebuilt as a whole from the notifier's state. Its change signal runs
 * render(), which sets the upload button's busy look and swaps the body for a spinner, a failure
 * with a retry button, or the grouped ranges from buildLoaded(). Loading and uploading run as
 * detached coroutines, and what they change comes back as state; a stored upload is also announced
 * through a message from runUpload(). The heading and its button are built once in the constructor
 * and must exist before the first render().
 */
#include "features/sii/presentation/widgets/sii_folios_section.h"

#include "core/async/tasks.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/section_label.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/sii/presentation/providers/sii_folio_notifier.h"
#include "features/sii/presentation/widgets/folio_display.h"
#include "features/sii/presentation/widgets/progress_button.h"
#include "features/sii/presentation/widgets/upload_dialogs.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMap>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace palvenor {

namespace {

// The rounded square behind a group's ticket icon, in the primary container colour.
class FolioGroupIcon : public QLabel {
public:
    explicit FolioGroupIcon(QWidget* parent) : QLabel(parent) {
        setFixedSize(36, 36);
        setAlignment(Qt::AlignCenter);
        // The style sheet selects by this object name, so it is set before the first restyle().
        setObjectName(QStringLiteral("folioGroupIcon"));
        restyle();
    }

protected:
    // The base class handles the event first; a palette change then recomputes both colours, so
    // the icon follows a theme switch.
    void changeEvent(QEvent* event) override {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::PaletteChange) restyle();
    }

private:
    void restyle() {
        // setStyleSheet() can deliver another palette change before it returns. The flag stops
        // that nested call, while the comparison in restyleNow() stops one that arrives later with
        // the same colours.
        if (m_restyling) return;
        m_restyling = true;
        restyleNow();
        m_restyling = false;
    }
    void restyleNow() {
        const ColorScheme& scheme = widgetTheme(this).scheme;
        // Only a change: setting a style sheet turns the palette again, which calls this again.
        const QString css = QStringLiteral("QLabel#folioGroupIcon { background: %1; border-radius: 10px; }")
                                .arg(cssColor(scheme.primaryContainer));
        if (styleSheet() == css) return;
        setStyleSheet(css);
        // The pixmap is rendered for the screen's pixel ratio, so the 20 px icon stays sharp on
        // dense displays.
        setPixmap(materialIconPixmap(QStringLiteral("confirmation_number"), scheme.onPrimaryContainer, 20,
                                     devicePixelRatioF()));
    }
    bool m_restyling = false;
};

// Takes the sums over a group's ranges. The level comes from free and total together, the badge
// text from that level and the free count; the stretch on the label pushes the badge to the right
// edge.
QWidget* folioGroupHeading(int code, qint64 free, qint64 total, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(new FolioGroupIcon(row));
    auto* label = new QLabel(dteDocumentLabel(code), row);
    label->setObjectName(QStringLiteral("folioGroupLabel"));
    label->setFont(AppTextStyles::productName().font());
    layout->addWidget(label, 1);
    const FolioFreeLevel level = folioFreeLevel(free, total);
    layout->addWidget(new FolioFreeBadge(level, folioFreeLabel(level, free), row));
    return row;
}

QWidget* folioRangeRow(const SiiFolioEntity& folio, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("folioRange"));
    auto* layout = new QVBoxLayout(box);
    // The indent of 48 is the heading's 36 px icon plus its spacing of 12, so a range starts
    // exactly under the group's label.
    layout->setContentsMargins(48, 0, 0, 0);
    layout->setSpacing(6);
    auto* line = new QHBoxLayout();
    line->setSpacing(12);
    // Tabular digits have equal widths, which keeps the figures of successive rows in line.
    const QFont numbers = AppTextStyles::productSub().tabular().font();
    auto* range = new QLabel(folioRangeText(folio), box);
    range->setObjectName(QStringLiteral("folioRangeText"));
    range->setProperty("pvRole", QStringLiteral("muted"));
    range->setFont(numbers);
    auto* usage = new QLabel(folioUsageText(folio), box);
    usage->setObjectName(QStringLiteral("folioUsageText"));
    usage->setProperty("pvRole", QStringLiteral("muted"));
    usage->setFont(numbers);
    line->addWidget(range, 1);
    line->addWidget(usage);
    layout->addLayout(line);
    const qint64 free = folioFreeCount(folio);
    // The bar's level is judged on this range alone, so it can differ from the badge in the
    // heading, which is judged on the whole group.
    layout->addWidget(new FolioUsageBar(folioUsedFraction(folio), folioFreeLevel(free, folioRangeTotal(folio)), box));
    return box;
}

QLabel* folioSmallText(const QString& text, const char* role, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setProperty("pvRole", QString::fromLatin1(role));
    label->setWordWrap(true);
    label->setFont(appFont(12, 400));
    return label;
}

}  // namespace

SiiFoliosSection::SiiFoliosSection(Container& container, QString orgId, QString environment, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_orgId(std::move(orgId)),
      m_environment(std::move(environment)),
      m_notifier(readSiiFolioNotifier(container)) {
    setObjectName(QStringLiteral("siiFoliosSection"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(12);
    auto* heading = new QHBoxLayout();
    heading->addWidget(new SectionLabel(QStringLiteral("FOLIOS"), false, this), 1, Qt::AlignVCenter);
    m_upload = new ProgressButton(QStringLiteral("Cargar CAF"), QStringLiteral("upload"), QStringLiteral("Procesando…"),
                                  this);
    m_upload->setObjectName(QStringLiteral("uploadCafButton"));
    heading->addWidget(m_upload, 0, Qt::AlignVCenter);
    m_layout->addLayout(heading);
    connect(m_upload, &QPushButton::clicked, this, &SiiFoliosSection::startUpload);
    // The notifier is shared and may outlive this widget; with the section as receiver, Qt drops
    // the connection when the section is destroyed.
    connect(m_notifier.get(), &StateHolderBase::changed, this, &SiiFoliosSection::render);
    // Draws whatever state the notifier already holds, so the body is filled before the queued
    // reload() has run.
    render();
    // After the first frame, as the panel's own load.
    QTimer::singleShot(0, this, &SiiFoliosSection::reload);
}

SiiFoliosSection::~SiiFoliosSection() = default;

// Returns at once. The result is not awaited here but arrives through the changed signal and
// render().
void SiiFoliosSection::reload() { startDetached(m_notifier->load(m_orgId, m_environment)); }

void SiiFoliosSection::startUpload() {
    // The busy flag is what render() last took from isUploading, so a call made during a running
    // upload does nothing.
    if (m_upload->isBusy()) return;
    startDetached(runUpload(QPointer<SiiFoliosSection>(this)));
}

// Static with a QPointer instead of a member using `this`: the section can be destroyed during
// either co_await, so `self` is tested again after each one before it is used.
QCoro::Task<void> SiiFoliosSection::runUpload(QPointer<SiiFoliosSection> self) {
    auto asking = UploadCafDialog::ask(self->m_container, self);
    const std::optional<CafUploadInput> input = co_await asking;
    // Ends quietly when the section is gone or the dialog was cancelled.
    if (!self || !input) co_return;
    // This copy of the shared pointer keeps the notifier alive until the upload has finished, even
    // if the section disappears meanwhile.
    std::shared_ptr<SiiFolioNotifier> notifier = self->m_notifier;
    auto uploading = notifier->uploadCaf(input->bytes, self->m_environment, input->fileName, input->initialFolio,
                                         self->m_orgId);
    const CafUploadOutcome outcome = co_await uploading;
    if (!self) co_return;
    // The two stored outcomes each give one message, neither flagged as an error. Other outcomes
    // emit nothing here; an error or notice held in the loaded state is shown by buildLoaded().
    if (outcome == CafUploadOutcome::stored) Q_EMIT self->message(QStringLiteral("CAF cargado correctamente"), false);
    if (outcome == CafUploadOutcome::storedListStale) Q_EMIT self->message(SiiFolioNotifier::listStaleNotice(), false);
}

void SiiFoliosSection::render() {
    const SiiFolioState& state = m_notifier->state();
    const auto* loaded = std::get_if<SiiFolioLoaded>(&state);
    // Without a loaded state the pointer is null and the button is not busy.
    m_upload->setBusy(loaded && loaded->isUploading);
    // The old body is deleted later, not at once, because this call can come from a click on its
    // own retry button. Until the event loop deletes it, it must be out of the layout and hidden,
    // or it would show beside the new one.
    if (m_body) {
        m_layout->removeWidget(m_body);
        m_body->hide();
        m_body->deleteLater();
    }
    if (loaded) {
        m_body = buildLoaded();
    } else if (const auto* failure = std::get_if<SiiFolioFailure>(&state)) {
        m_body = new QWidget(this);
        auto* layout = new QVBoxLayout(m_body);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* text = new QLabel(failure->message, m_body);
        text->setObjectName(QStringLiteral("folioFailure"));
        text->setProperty("pvRole", QStringLiteral("error"));
        text->setWordWrap(true);
        auto* retry = new QPushButton(QStringLiteral("Reintentar"), m_body);
        retry->setObjectName(QStringLiteral("folioRetry"));
        retry->setProperty("variant", QStringLiteral("text"));
        connect(retry, &QPushButton::clicked, this, &SiiFoliosSection::reload);
        layout->addWidget(text);
        layout->addWidget(retry, 0, Qt::AlignLeft);
    } else {
        m_body = new QWidget(this);
        auto* layout = new QHBoxLayout(m_body);
        layout->setContentsMargins(0, 16, 0, 16);
        layout->addStretch(1);
        layout->addWidget(new BusySpinner(28, 3, m_body));
        layout->addStretch(1);
    }
    m_layout->addWidget(m_body);
}

// Call only while the state is SiiFolioLoaded, as render() checks; otherwise std::get throws. The
// caller puts the returned widget into the layout.
QWidget* SiiFoliosSection::buildLoaded() {
    const auto& loaded = std::get<SiiFolioLoaded>(m_notifier->state());
    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    if (loaded.folios.isEmpty()) {
        auto* empty = new QLabel(QStringLiteral("No hay folios CAF activos."), body);
        empty->setObjectName(QStringLiteral("foliosEmpty"));
        empty->setProperty("pvRole", QStringLiteral("muted"));
        layout->addWidget(empty);
    } else {
        QMap<int, QList<SiiFolioEntity>> groups;  // ascending document code
        // operator[] creates an empty list when a code is first seen. Codes arriving as 39, 33, 39
        // give group 33 with one range, then group 39 with two.
        for (const SiiFolioEntity& folio : loaded.folios) groups[folio.dteCode].append(folio);
        bool first = true;
        for (auto it = groups.begin(); it != groups.end(); ++it) {
            QList<SiiFolioEntity> ranges = it.value();
            // Sorts a copy, so the notifier's list keeps its order. Ranges with the same start
            // stay in the order they arrived.
            std::stable_sort(ranges.begin(), ranges.end(),
                             [](const SiiFolioEntity& a, const SiiFolioEntity& b) { return a.startNum < b.startNum; });
            // A divider goes before each group but the first, so three groups get two.
            if (!first) {
                auto* divider = new QFrame(body);
                divider->setProperty("pvRole", QStringLiteral("divider"));
                divider->setFixedHeight(1);
                layout->addWidget(divider);
            }
            first = false;
            qint64 free = 0;
            qint64 total = 0;
            // The heading speaks for the group as a whole: ranges with 10 free of 50 and 50 free
            // of 50 pass 60 and 100 to it.
            for (const SiiFolioEntity& r : ranges) {
                free += folioFreeCount(r);
                total += folioRangeTotal(r);
            }
            auto* group = new QWidget(body);
            group->setObjectName(QStringLiteral("folioGroup"));
            // The groups share one object name; the code stored here tells them apart.
            group->setProperty("dteCode", it.key());
            auto* groupLayout = new QVBoxLayout(group);
            groupLayout->setContentsMargins(0, 0, 0, 0);
            groupLayout->setSpacing(10);
            groupLayout->addWidget(folioGroupHeading(it.key(), free, total, group));
            for (const SiiFolioEntity& r : ranges) groupLayout->addWidget(folioRangeRow(r, group));
            layout->addWidget(group);
        }
    }
    // An action's error goes below the list instead of replacing it, so the ranges stay visible
    // after a failed action. It also appears when the list is empty.
    if (loaded.actionError) {
        auto* error = folioSmallText(*loaded.actionError, "error", body);
        error->setObjectName(QStringLiteral("folioActionError"));
        layout->addWidget(error);
    }
    if (loaded.notice) {
        auto* notice = folioSmallText(*loaded.notice, "muted", body);
        notice->setObjectName(QStringLiteral("folioNotice"));
        layout->addWidget(notice);
    }
    return body;
}

}  // namespace palvenor
