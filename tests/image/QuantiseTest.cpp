// Palette reduction through libimagequant: the bitmap it yields, its depth, and the error it reports.
#include <gtest/gtest.h>

#include <cmath>

#include "image/Bmp.h"
#include "image/Quantise.h"
#include "image/RomHole.h"

namespace image {
namespace {

double rms(const Picture &A, const Picture &B) {
  double Sum = 0;
  for (size_t I = 0; I < A.Pixels.size(); ++I) {
    const double D = double(A.Pixels[I]) - double(B.Pixels[I]);
    Sum += D * D;
  }
  return std::sqrt(Sum / double(A.Pixels.size()));
}

TEST(Quantise, APhotoBecomesAPaletteBitmapOfTheDepthItsColoursNeed) {
  const Picture Photo = makePhoto(64, 40);
  struct Case {
    unsigned Colours, Bits;
  };
  double Previous = 1e9;
  for (const Case &C : {Case{2, 1}, Case{16, 4}, Case{17, 8}, Case{256, 8}}) {
    SCOPED_TRACE(C.Colours);
    Quantised Q = quantiseToBmp(Photo, C.Colours);
    EXPECT_EQ(Q.BitsPerPixel, C.Bits);
    EXPECT_LE(Q.Colours, C.Colours);
    EXPECT_GT(Q.Colours, C.Colours / 2);  // a photo has colours to spare
    // A bitmap the platform shows, whose pixels are the error reported away from the photo.
    EXPECT_EQ(unshowableBmp(Q.Bmp), std::nullopt);
    const std::optional<BmpHeader> Header = readBmpHeader(Q.Bmp);
    ASSERT_TRUE(Header);
    EXPECT_EQ(Header->BitsPerPixel, C.Bits);
    EXPECT_EQ(Header->ColoursUsed, Q.Colours);
    Decoded D = decodeBmp(Q.Bmp);
    ASSERT_TRUE(D) << D.Error;
    EXPECT_LE(countColours(*D.Image), Q.Colours);
    EXPECT_NEAR(rms(*D.Image, Photo), Q.RmsError, 1e-9);
    EXPECT_LT(Q.RmsError, Previous);
    Previous = Q.RmsError;
  }
  EXPECT_LT(Previous, 4.0);  // 256 colours: close to the photo
}

TEST(Quantise, FewColoursComeThroughExactlyAndBadSizesAreRefused) {
  const Picture Mark = makeMark(90, 40, "OK");
  ASSERT_LE(countColours(Mark), 16u);
  Quantised Q = quantiseToBmp(Mark, 256);
  EXPECT_EQ(Q.Colours, countColours(Mark));
  EXPECT_EQ(Q.BitsPerPixel, 4u);
  EXPECT_EQ(Q.RmsError, 0.0);
  Decoded D = decodeBmp(Q.Bmp);
  ASSERT_TRUE(D) << D.Error;
  EXPECT_EQ(*D.Image, Mark);

  EXPECT_THROW(quantiseToBmp(Mark, 1), std::invalid_argument);
  EXPECT_THROW(quantiseToBmp(Mark, 257), std::invalid_argument);
  EXPECT_THROW(quantiseToBmp(Picture(), 16), std::invalid_argument);
}

}  // namespace
}  // namespace image
