#include <gtest/gtest.h>

#include <unordered_set>

#include "image/Guid.h"

namespace image {
namespace {

TEST(Guid, ParsesIntoFirmwareByteOrderAndFormatsBack) {
  std::optional<Guid> G = Guid::Parse("05CA0201-0FC1-11DC-9011-00173153EBA8");
  ASSERT_TRUE(G);
  // Data1, Data2 and Data3 are stored little-endian, Data4 as written.
  const std::array<uint8_t, 16> Expected = {0x01, 0x02, 0xCA, 0x05, 0xC1, 0x0F, 0xDC, 0x11,
                                            0x90, 0x11, 0x00, 0x17, 0x31, 0x53, 0xEB, 0xA8};
  EXPECT_EQ(G->Bytes, Expected);
  EXPECT_EQ(G->Format(), "05CA0201-0FC1-11DC-9011-00173153EBA8");
  EXPECT_EQ(*G, guids::RomHoleFile);

  // Lower case and braces are accepted; formatting is upper case.
  std::optional<Guid> Lower = Guid::Parse("{8c8ce578-8a3d-4f1c-9935-896185c32dd3}");
  ASSERT_TRUE(Lower);
  EXPECT_EQ(*Lower, guids::Ffs2FileSystem);
  EXPECT_EQ(Lower->Format(), "8C8CE578-8A3D-4F1C-9935-896185C32DD3");
}

TEST(Guid, RejectsMalformedText) {
  for (const char *Text : {"", "05CA0201-0FC1-11DC-9011-00173153EBA",  // short
                           "05CA0201-0FC1-11DC-9011-00173153EBA80",    // long
                           "05CA0201+0FC1-11DC-9011-00173153EBA8",     // separator
                           "05CA0201-0FC1-11DC-90110-0173153EBA8",     // separator moved
                           "05CA0201-0FC1-11DC-9011-00173153EBAG",     // not hex
                           "{05CA0201-0FC1-11DC-9011-00173153EBA8",    // one brace
                           " 05CA0201-0FC1-11DC-9011-00173153EBA8"}) {
    EXPECT_FALSE(Guid::Parse(Text)) << Text;
  }
}

TEST(Guid, ProjectNamesAreDistinctAndHashable) {
  const Guid All[] = {guids::RomHoleFile,  guids::DefaultLogoFile, guids::AltLogoFile,
                      guids::LogoRow0File, guids::LogoRow2File,    guids::LogoRow3File,
                      guids::LogoRow4File, guids::LogoRow5File,    guids::Ffs2FileSystem};
  std::unordered_set<Guid> Set(std::begin(All), std::end(All));
  EXPECT_EQ(Set.size(), std::size(All));
  EXPECT_EQ(guids::DefaultLogoFile.Format(), "7BB28B99-61BB-11D5-9A5D-0090273FC14D");
  EXPECT_EQ(guids::LogoRow5File.Format(), "C65A623F-2768-4700-BE2C-1D8BA2C43998");
  // Ordering is byte-wise, so it agrees with equality.
  EXPECT_LT(guids::RomHoleFile, guids::AltLogoFile);  // 0x01 < 0xFC in the first byte
  EXPECT_NE(guids::RomHoleFile, guids::AltLogoFile);
}

}  // namespace
}  // namespace image
