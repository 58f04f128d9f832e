#pragma once

#include "hardware/printer/virtual_printer.h"

#include <QByteArray>
#include <QImage>
#include <QWidget>

#include <vector>

namespace palvenor {

// One ticket on screen: the bytes as the virtual printer reads them, drawn on a strip of paper
// 640 units wide (the 576-dot page and a 32-dot margin each side) scaled to the widget's width.
// Texts and cuts show at once; raster images (the seal, barcodes) are decoded in the background
// and appear when ready.
class TicketPreviewView : public QWidget {
    Q_OBJECT
public:
    explicit TicketPreviewView(QWidget* parent = nullptr);

    // Reads a different stream at once and starts decoding its images.
    void setBytes(const QByteArray& bytes);

    const TicketRender& render() const { return m_render; }
    bool imagesReady() const { return m_pictures.size() == m_render.images.size(); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

Q_SIGNALS:
    void imagesDecoded();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QByteArray m_bytes;
    TicketRender m_render;
    std::vector<QImage> m_pictures;
    quint64 m_generation = 0;
};

}  // namespace palvenor
