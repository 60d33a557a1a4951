// The platform's values as the board knows them: protocol, table and variable GUIDs, the logo
// hook's interface and its 0x55AA value, the badging formats. Written here from the published
// UEFI and PI values and the platform's own definitions, never taken from the driver's
// headers, so that a wrong value in the driver fails on this board the way it would on a real
// one. Only the UEFI type layouts (EFI_GUID, the service tables) are shared with the driver.
#pragma once

#include <cstddef>
#include <cstdint>

#include "uefi/Uefi.h"

namespace sim::platform {

// Protocols the driver installs, looks up or is given.
inline constexpr EFI_GUID OemBadgingProtocol = {  // 170E13C0-BF1B-4218-871D-2ABDC6F887BC
    0x170E13C0,
    0xBF1B,
    0x4218,
    {0x87, 0x1D, 0x2A, 0xBD, 0xC6, 0xF8, 0x87, 0xBC}};
inline constexpr EFI_GUID FirmwareVolume2Protocol = {  // 220E73B6-6BDB-4413-8405-B974B108619A
    0x220E73B6,
    0x6BDB,
    0x4413,
    {0x84, 0x05, 0xB9, 0x74, 0xB1, 0x08, 0x61, 0x9A}};
inline constexpr EFI_GUID DecompressProtocol = {  // D8117CFE-94A6-11D4-9A3A-0090273FC14D
    0xD8117CFE,
    0x94A6,
    0x11D4,
    {0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID SmmBase2Protocol = {  // F4CCBFB7-F6E0-47FD-9DD4-10A8F150C191
    0xF4CCBFB7,
    0xF6E0,
    0x47FD,
    {0x9D, 0xD4, 0x10, 0xA8, 0xF1, 0x50, 0xC1, 0x91}};
inline constexpr EFI_GUID SmmStatusCodeProtocol = {  // 6AFD2B77-98C1-4ACD-A6F9-8A9439DE0FB1
    0x6AFD2B77,
    0x98C1,
    0x4ACD,
    {0xA6, 0xF9, 0x8A, 0x94, 0x39, 0xDE, 0x0F, 0xB1}};
inline constexpr EFI_GUID LogoHookProtocol = {  // 18430208-8F1A-43B0-8F58-1BB5C0DA00D1
    0x18430208,
    0x8F1A,
    0x43B0,
    {0x8F, 0x58, 0x1B, 0xB5, 0xC0, 0xDA, 0x00, 0xD1}};
// The SMM flash service of the protected-update route.
inline constexpr EFI_GUID FlashProtectionService = {  // 17565311-4B71-4340-88AA-DC9F4422E53A
    0x17565311,
    0x4B71,
    0x4340,
    {0x88, 0xAA, 0xDC, 0x9F, 0x44, 0x22, 0xE5, 0x3A}};

// Configuration tables.
inline constexpr EFI_GUID SmmRuntimeServicesTable = {  // 395C33FE-287F-413E-A055-8088C0E1D43E
    0x395C33FE,
    0x287F,
    0x413E,
    {0xA0, 0x55, 0x80, 0x88, 0xC0, 0xE1, 0xD4, 0x3E}};
inline constexpr EFI_GUID DxeServicesTable = {  // 05AD34BA-6F02-4214-952E-4DA0398E2BB9
    0x05AD34BA,
    0x6F02,
    0x4214,
    {0x95, 0x2E, 0x4D, 0xA0, 0x39, 0x8E, 0x2B, 0xB9}};

// Vendor GUIDs of the two variables the driver reads: "BootFlow" (a u32; 2 forces the default
// logos) and "UpdateLogoRomHoleSuccessfully" (one byte; present and not 0xAA forces them).
inline constexpr EFI_GUID BootFlowVariable = {  // EF152FB4-7B2F-427D-BDB4-7E0A05826E64
    0xEF152FB4,
    0x7B2F,
    0x427D,
    {0xBD, 0xB4, 0x7E, 0x0A, 0x05, 0x82, 0x6E, 0x64}};
inline constexpr EFI_GUID RomHoleUpdateVariable = {  // E102C8AA-0F10-4A0E-90A7-A6F816089BB7
    0xE102C8AA,
    0x0F10,
    0x4A0E,
    {0x90, 0xA7, 0xA6, 0xF8, 0x16, 0x08, 0x9B, 0xB7}};

// The logo hook's interface as the platform lays it out: a 32-bit value at offset 0, which
// must be 0x55AA for the driver to call the function at offset 16 with (7, 1, address of the
// choice byte).
inline constexpr uint32_t LogoHookValue = 0x000055AA;
inline constexpr uint64_t LogoHookFunction = 7;
inline constexpr uint64_t LogoHookSubFunction = 1;
using LogoHookNotify = EFI_STATUS(EFIAPI *)(UINTN Function, UINTN SubFunction, UINT8 *Choice);
struct LogoHookInterface {
  uint32_t Value;
  uint8_t Unused[12];
  LogoHookNotify Notify;
};
static_assert(offsetof(LogoHookInterface, Notify) == 16, "the hook's function sits at offset 16");

// EFI_BADGING_FORMAT values handed to the consumer.
enum BadgingFormat : uint32_t { BadgingBmp = 0, BadgingJpeg = 1, BadgingTiff = 2, BadgingGif = 3 };

}  // namespace sim::platform
