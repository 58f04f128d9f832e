// The on-screen ticket: its size follows the paper's length and its images arrive decoded.
#include "hardware/printer/esc_pos_builder.h"
#include "hardware/printer/ticket_images.h"
#include "hardware/printer/ticket_preview_view.h"
#include "support/test_env.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QPalette>

#include <gtest/gtest.h>

#include <iostream>

namespace palvenor {
namespace {

// Builds a stream with three kinds of content: styled text, one raster image and a closing cut.
// The PNG is written through an open QBuffer, so it exists only in memory before being turned into
// a raster.
QByteArray sampleTicket() {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    renderPdf417(QByteArray(300, 'z')).save(&buffer, "PNG");
    EscPosBuilder b;
    b.textLine("MINIMARKET EL ROBLE SPA", TicketStyle::title());
    b.dashedRule();
    b.textLine("BOLETA ELECTRONICA", TicketStyle::centredBold());
    b.row({{6, "TOTAL", TicketStyle::largeLeft()}, {6, "$10.500", TicketStyle::largeRight()}});
    b.feed(1).rasterImage(timbreImageFromPng(png)).textLine("Timbre Electronico SII", TicketStyle::centred());
    b.feed(2).cut();
    return b.take();
}

TEST(TicketPreviewView, HeightFollowsTheTicketAndImagesArrive) {
    TicketPreviewView view;
    view.setBytes(sampleTicket());
    const double h = view.render().height;
    // Expected heights scale by width / 640, with 64 added to the paper height before scaling: at
    // 320 the factor is 0.5, at 640 it is 1.
    EXPECT_EQ(view.heightForWidth(320), static_cast<int>(std::ceil((h + 64) * 0.5)));
    EXPECT_EQ(view.heightForWidth(640), static_cast<int>(std::ceil(h + 64)));
    EXPECT_TRUE(view.accessibleName().startsWith("MINIMARKET EL ROBLE SPA\n---"));
    // Checked before any waiting, so it shows that setBytes returns ahead of the decoding.
    EXPECT_FALSE(view.imagesReady());
    ASSERT_TRUE(test::waitUntil([&] { return view.imagesReady(); }));

    // The grab comes after the wait above, otherwise the saved picture could lack the raster.
    view.resize(360, view.heightForWidth(360));
    view.show();
    QDir().mkpath(QStringLiteral("artifacts"));
    const QString path = QFileInfo(QStringLiteral("artifacts/ticket_preview.png")).absoluteFilePath();
    ASSERT_TRUE(view.grab().save(path));
    std::cout << "screenshot: " << path.toStdString() << std::endl;

    // A stream without images is complete at once.
    view.setBytes("AB\n");
    EXPECT_TRUE(view.imagesReady());
    // One 30-dot line plus the 64 extra, at scale 1: 94.
    EXPECT_EQ(view.heightForWidth(640), 30 + 64);
}

TEST(TicketPreviewView, ClosedViewDropsLateImages) {
    auto* view = new TicketPreviewView;
    view->setBytes(sampleTicket());
    delete view;  // decoding still running
    // The predicate never holds, so the wait runs to its timeout of 200 and gives late results
    // time to turn up after the delete.
    test::waitUntil([] { return false; }, 200);
    SUCCEED();
}

}  // namespace
}  // namespace palvenor
