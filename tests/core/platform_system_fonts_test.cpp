#include "core/theme/material_icons.h"
#include "platform/system_fonts.h"

#include <QFile>
#include <QImage>

#include <fontconfig/fontconfig.h>

#include <gtest/gtest.h>

using namespace palvenor;

namespace {

// The files of the system's font list that hold a family.
QStringList listedFilesOf(const char* family) {
    QStringList files;
    FcPattern* pattern = FcPatternBuild(nullptr, FC_FAMILY, FcTypeString, family, nullptr);
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
    if (FcFontSet* set = FcFontList(nullptr, pattern, objects)) {
        for (int i = 0; i < set->nfont; ++i) {
            FcChar8* file = nullptr;
            if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) == FcResultMatch) {
                files << QString::fromUtf8(reinterpret_cast<const char*>(file));
            }
        }
        FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return files;
}

bool anyPixelDrawn(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 0) return true;
        }
    }
    return false;
}

}  // namespace

// The icon font's package installs it as TrueType beside two web files; the process (set up as the
// program sets itself up) lists only the TrueType file, and icons are drawn from it: the face is
// then mapped from its file rather than unpacked into memory from a WOFF2 file at each opening.
TEST(SystemFonts, IconsAreDrawnFromTheTrueTypeFileNotAWebFile) {
    const QStringList files = listedFilesOf(kMaterialIconsFamily);
    if (files.isEmpty()) GTEST_SKIP() << "the icon font is not installed";
    for (const QString& file : files) {
        EXPECT_FALSE(file.endsWith(QStringLiteral(".woff")) || file.endsWith(QStringLiteral(".woff2"))) << file.toStdString();
    }
    EXPECT_TRUE(leaveOutWebFontFiles());  // a second call only reports

    const QImage icon = materialIconPixmap(QStringLiteral("home"), Qt::black, 24).toImage();
    EXPECT_TRUE(anyPixelDrawn(icon));
    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    EXPECT_TRUE(mapped.contains("MaterialIcons-Regular.ttf")) << "the icon font's face was not opened from its TrueType file";
}
