// The board's own platform values, held against their registry form: a slip in one of these
// would hide the same slip in the driver.
#include "FirmwareFixture.h"

namespace fwtest {
namespace {

TEST(PlatformValues, GuidsReadAsTheirRegistryForm) {
  namespace p = sim::platform;
  const std::pair<EFI_GUID, const char *> Values[] = {
      {p::OemBadgingProtocol, "170E13C0-BF1B-4218-871D-2ABDC6F887BC"},
      {p::FirmwareVolume2Protocol, "220E73B6-6BDB-4413-8405-B974B108619A"},
      {p::DecompressProtocol, "D8117CFE-94A6-11D4-9A3A-0090273FC14D"},
      {p::SmmBase2Protocol, "F4CCBFB7-F6E0-47FD-9DD4-10A8F150C191"},
      {p::SmmStatusCodeProtocol, "6AFD2B77-98C1-4ACD-A6F9-8A9439DE0FB1"},
      {p::LogoHookProtocol, "18430208-8F1A-43B0-8F58-1BB5C0DA00D1"},
      {p::FlashProtectionService, "17565311-4B71-4340-88AA-DC9F4422E53A"},
      {p::SmmRuntimeServicesTable, "395C33FE-287F-413E-A055-8088C0E1D43E"},
      {p::DxeServicesTable, "05AD34BA-6F02-4214-952E-4DA0398E2BB9"},
      {p::BootFlowVariable, "EF152FB4-7B2F-427D-BDB4-7E0A05826E64"},
      {p::RomHoleUpdateVariable, "E102C8AA-0F10-4A0E-90A7-A6F816089BB7"},
  };
  for (const auto &[Guid, Text] : Values) {
    EXPECT_EQ(sim::GuidText(Guid), Text);
    // Firmware byte order: Data1 to Data3 little-endian, then Data4 as written.
    std::optional<image::Guid> Parsed = image::Guid::Parse(Text);
    ASSERT_TRUE(Parsed);
    EXPECT_TRUE(SameGuid(Guid, ToEfi(*Parsed))) << Text;
  }
}

TEST(PlatformValues, LogoHookInterfaceLayout) {
  sim::platform::LogoHookInterface Hook{};
  Hook.Value = sim::platform::LogoHookValue;
  uint8_t Bytes[sizeof(Hook)];
  std::memcpy(Bytes, &Hook, sizeof(Hook));
  EXPECT_EQ(Bytes[0], 0xAA);
  EXPECT_EQ(Bytes[1], 0x55);
  EXPECT_EQ(Bytes[2], 0x00);
  EXPECT_EQ(Bytes[3], 0x00);
  EXPECT_EQ(offsetof(sim::platform::LogoHookInterface, Notify), 16u);
  EXPECT_EQ(sizeof(sim::platform::LogoHookInterface), 24u);
}

}  // namespace
}  // namespace fwtest
