/*
 * Turns GUID bytes into text, a hash value and a known name; printing reverses the first three
 * groups, which are stored little-endian, while hashing and lookup take the bytes as stored.
 */
#include "image/Guid.h"

#include <cstdio>
#include <utility>

namespace image {

std::string Guid::Format() const {
  const std::array<uint8_t, 16> &B = Bytes;
  // 32 digits, 4 hyphens and the closing zero make 37.
  char Text[37];
  std::snprintf(Text, sizeof Text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", B[3],
                B[2], B[1], B[0], B[5], B[4], B[7], B[6], B[8], B[9], B[10], B[11], B[12], B[13], B[14], B[15]);
  return Text;
}

size_t GuidHash::operator()(const Guid &Value) const noexcept {
  // FNV-1a over the 16 bytes: GUIDs are already well mixed, this only folds them to a word.
  uint64_t Hash = 0xCBF29CE484222325ULL;
  for (uint8_t Byte : Value.Bytes) {
    Hash ^= Byte;
    Hash *= 0x100000001B3ULL;
  }
  return static_cast<size_t>(Hash);
}

const char *knownName(const Guid &Name) {
  using namespace guids;
  const std::pair<Guid, const char *> Names[] = {
      {RomHoleFile, "RomHoleFile"},   {DefaultLogoFile, "DefaultLogoFile"}, {AltLogoFile, "AltLogoFile"},
      {LogoRow0File, "LogoRow0File"}, {LogoRow2File, "LogoRow2File"},       {LogoRow3File, "LogoRow3File"},
      {LogoRow4File, "LogoRow4File"}, {LogoRow5File, "LogoRow5File"},       {Ffs2FileSystem, "FFS2"},
  };
  // Guid is the bound element here and hides the type of that name. The texts are literals, so the
  // returned pointer stays valid.
  for (const auto &[Guid, Text] : Names) {
    if (Guid == Name) return Text;
  }
  return "";
}

}  // namespace image
