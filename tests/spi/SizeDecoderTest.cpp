// The three capacity-code decoders, called by symbol in a loaded image: every one of the 256
// codes gives the size of the part's datasheet family, or 6 MiB when the code is not known,
// and nothing but bits 16-23 of the id counts.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "board/DriverImage.h"

namespace {

using Decoder = uint32_t(uint32_t);

const std::map<uint8_t, uint32_t> Capacity = {
    {0x10, 0x10000},   {0x11, 0x20000},   {0x12, 0x40000},  {0x13, 0x80000},   {0x14, 0x100000},
    {0x15, 0x200000},  {0x16, 0x400000},  {0x17, 0x800000}, {0x18, 0x1000000}, {0x19, 0x2000000},
    {0x20, 0x4000000}, {0x21, 0x8000000}, {0x36, 0x400000}, {0x37, 0x800000},
};
const std::map<uint8_t, uint32_t> CapacityX2 = {
    {0x12, 0x80000},  {0x13, 0x100000},  {0x14, 0x200000}, {0x15, 0x400000},
    {0x16, 0x800000}, {0x17, 0x1000000}, {0x46, 0x400000},
};
const std::map<uint8_t, uint32_t> SstCapacity = {
    {0x01, 0x200000}, {0x02, 0x400000}, {0x41, 0x200000}, {0x43, 0x800000}, {0x4A, 0x400000},
    {0x4B, 0x800000}, {0x8C, 0x40000},  {0x8D, 0x80000},  {0x8E, 0x100000},
};

TEST(SpiSizeDecoders, EveryCapacityCodeGivesItsSizeOrSixMegabytes) {
  std::string Error;
  auto Image = sim::DriverImage::Load(sim::DefaultDriverPath(), &Error);
  ASSERT_NE(Image, nullptr) << Error;
  struct Case {
    const char *Name;
    const std::map<uint8_t, uint32_t> &Sizes;
  } Cases[] = {{"CapacityToSize", Capacity}, {"CapacityToSizeX2", CapacityX2}, {"SstCapacityToSize", SstCapacity}};
  for (const Case &C : Cases) {
    auto *Decode = reinterpret_cast<Decoder *>(Image->Symbol(C.Name));
    ASSERT_NE(Decode, nullptr) << C.Name;
    for (uint32_t Code = 0; Code < 256; ++Code) {
      auto Known = C.Sizes.find(static_cast<uint8_t>(Code));
      uint32_t Want = Known == C.Sizes.end() ? 0x600000 : Known->second;
      // Manufacturer and type bytes, and a stray top byte, do not change the size.
      for (uint32_t Others : {0x000000u, 0x0040EFu, 0xFF00FFFFu}) {
        EXPECT_EQ(Decode(Code << 16 | Others), Want)
            << C.Name << " code 0x" << std::hex << Code << " others 0x" << Others;
      }
    }
  }
}

}  // namespace
