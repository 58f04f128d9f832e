/*
 * Turns an ESC/POS byte stream into a picture of the ticket on a widget. setBytes parses the
 * stream at once and starts a background decode of its raster images, while paintEvent draws
 * whatever is ready, so a first paint may lack the pictures. A generation number ties each decode
 * to the stream it was started for. Height follows from width at a fixed scale, so layout and
 * painting share heightForWidth.
 */
#include "hardware/printer/ticket_preview_view.h"

#include <QFutureWatcher>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace palvenor {

namespace {

constexpr double kLogicalWidth = 640;
constexpr double kMargin = 32;

std::vector<QImage> decodeAll(const std::vector<TicketImage>& images) {
    std::vector<QImage> out;
    out.reserve(images.size());
    for (const TicketImage& image : images) out.push_back(ticketImagePicture(image));
    return out;
}

}  // namespace

TicketPreviewView::TicketPreviewView(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setBytes({});
}

void TicketPreviewView::setBytes(const QByteArray& bytes) {
    // Generation zero lets the constructor's empty call through although its bytes equal the
    // initial m_bytes; later calls with equal bytes keep the pictures already decoded.
    if (bytes == m_bytes && m_generation != 0) return;
    m_bytes = bytes;
    m_render = renderEscPos(bytes);
    m_pictures.clear();
    const quint64 generation = ++m_generation;
    setAccessibleName(m_render.plainText());
    updateGeometry();
    update();
    if (m_render.images.empty()) return;

    // The watcher dies with the view, so a late result of a closed view is simply dropped.
    auto* watcher = new QFutureWatcher<std::vector<QImage>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        // Without this check, a slow decode of earlier bytes would pair its pictures with the new
        // render.
        if (generation != m_generation) return;
        m_pictures = watcher->result();
        update();
        Q_EMIT imagesDecoded();
    });
    // The task gets its own copy of the images, so setBytes may replace m_render while it runs.
    watcher->setFuture(QtConcurrent::run(decodeAll, m_render.images));
}

int TicketPreviewView::heightForWidth(int width) const {
    // Rounded up so the last row is not lost: a render 576 high at width 360 gives (576 + 64) *
    // 360 / 640 = 360.
    return static_cast<int>(std::ceil((m_render.height + 2 * kMargin) * width / kLogicalWidth));
}

QSize TicketPreviewView::sizeHint() const {
    return {360, heightForWidth(360)};
}

void TicketPreviewView::paintEvent(QPaintEvent*) {
    const double s = width() / kLogicalWidth;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Paper: white with a soft shadow (the paper's own colours, not the theme's).
    const QRectF paper(2, 1, width() - 4, heightForWidth(width()) - 4);
    for (int i = 3; i >= 1; --i) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 18));
        painter.drawRoundedRect(paper.adjusted(-i + 1, -i + 2, i - 1, i), 3, 3);
    }
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(paper, 2, 2);
    // Moved before scaling, so the margin is given in widget pixels: 16 at width 320, where s is
    // 0.5.
    painter.translate(kMargin * s, kMargin * s);
    painter.scale(s, s);
    paintTicket(painter, m_render, m_pictures);
}

}  // namespace palvenor
