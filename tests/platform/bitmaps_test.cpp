/*
 * Checks LampPixmap and LetterPixmap by turning each result into a QImage and probing single
 * pixels at the corners, centre and rim. A lamp must be a square with transparent corners and an
 * opaque centre of the requested hue. A letter picture must change with its text and keep its rim
 * in the background colour even for a long text. Both must fall back to a 1×1 image for a zero or
 * negative size.
 */
#include "platform/ui/Bitmaps.h"

#include <QImage>
#include <gtest/gtest.h>

namespace {

TEST(BitmapsTest, LampIsARoundSpotOfItsColour)
{
    const struct
    {
        QColor colour;
        int size;
    } cases[] = {{Qt::green, 16}, {Qt::red, 16}, {Qt::gray, 32}, {QColor(200, 120, 0), 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.colour.name().toStdString() + " " + std::to_string(c.size));
        const QImage image = platform::LampPixmap(c.colour, c.size).toImage();
        ASSERT_EQ(image.size(), QSize(c.size, c.size));
        // Both corners lie outside the inscribed circle, so transparency there shows that the spot
        // is round and not a filled square.
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(image.pixel(c.size - 1, c.size - 1)), 0);
        const QColor centre = image.pixelColor(c.size / 2, c.size / 2);
        EXPECT_EQ(centre.alpha(), 255);
        // The centre shows the lamp's own hue, lit or shaded.
        if (c.colour.hue() >= 0) {
            EXPECT_NEAR(centre.hue(), c.colour.hue(), 20);
        } else {
            // Qt gives an achromatic colour such as Qt::gray a hue of -1, so for gray only a low
            // saturation can be checked.
            EXPECT_LE(centre.saturation(), 10);
        }
    }
}

TEST(BitmapsTest, LetterPictureShowsItsText)
{
    const QImage blank = platform::LetterPixmap("", Qt::darkBlue, Qt::white, 32).toImage();
    const QImage t = platform::LetterPixmap("T", Qt::darkBlue, Qt::white, 32).toImage();
    const QImage p = platform::LetterPixmap("P", Qt::darkBlue, Qt::white, 32).toImage();
    const QImage wide = platform::LetterPixmap("WWWWWW", Qt::darkBlue, Qt::white, 32).toImage();
    ASSERT_EQ(t.size(), QSize(32, 32));
    // (16,2) is near the top edge. With no text it must still show the background colour, which
    // here is the darkBlue argument.
    EXPECT_EQ(blank.pixelColor(16, 2), QColor(Qt::darkBlue));
    EXPECT_NE(t, blank);
    EXPECT_NE(t, p);
    // Even a long text stays inside the face: the rim keeps the background.
    for (int y = 0; y < 32; ++y)
        EXPECT_NE(wide.pixelColor(1, y).rgb(), QColor(Qt::white).rgb()) << y;
    EXPECT_NE(wide, blank);
}

TEST(BitmapsTest, DegenerateSizesStillGiveAPicture)
{
    EXPECT_EQ(platform::LampPixmap(Qt::red, 0).size(), QSize(1, 1));
    EXPECT_EQ(platform::LetterPixmap("T", Qt::red, Qt::white, -5).size(), QSize(1, 1));
}

} // namespace
