// The platform's logo code as an application OVMF boots from the disk (\EFI\BOOT\BOOTX64.EFI).
// It reads its scenario from \scenario.txt, sets the board up the way the scenario says (the
// ROM-hole volume published from flash, the second volume from a copy in memory, the two
// variables, the CMOS byte, the logo hook), starts BootLogoDxe.efi, calls GetImage on every
// badging instance until it fails, reports each call on COM1, writes each image to the disk,
// draws the first one and shuts the machine down.
//
// Scenario lines (one setting each, '#' starts a comment):
//   cmos INDEX VALUE          a byte of the standard CMOS bank
//   var NAME HEX              BootFlow or UpdateLogoRomHoleSuccessfully, data as hex bytes
//   delvar NAME               delete the variable
//   hook none|other|record|set=N
//   romhole on|off            publish the volume at 0xFFA50000
//   volume FILE               a volume image on the disk, published from memory
//   driver load|dispatch|none load BootLogoDxe.efi from \bootlogo.efi, or have the firmware
//                             dispatch it from the volume FILE given with "dispatch-volume"
//   dispatch-volume FILE
//   program-alt FILE          program the first 4 KiB of FILE into the flash at 0xFFE60000 with
//                             Intel commands (a writable copy of OVMF's code as unit 0)
//
// Report lines on COM1 start with "BL "; the run's verdict is the host's.
#include "EfiApp.h"
#include "HookProtocol.h"

namespace {

EFI_SYSTEM_TABLE *St;
EFI_BOOT_SERVICES *Bs;
EFI_RUNTIME_SERVICES *Rs;
EFI_FILE_PROTOCOL *Root;

EFI_GUID DxeServicesGuid = DXE_SERVICES_TABLE_GUID;
EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
EFI_GUID FileSystemGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
EFI_GUID GraphicsGuid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
EFI_GUID BadgingGuid = EFI_OEM_BADGING_PROTOCOL_GUID;
EFI_GUID HookGuid = LOGO_HOOK_PROTOCOL_GUID;
EFI_GUID BootFlowGuid = {0xEF152FB4, 0x7B2F, 0x427D, {0xBD, 0xB4, 0x7E, 0x0A, 0x05, 0x82, 0x6E, 0x64}};
EFI_GUID RomHoleUpdateGuid = {0xE102C8AA, 0x0F10, 0x4A0E, {0x90, 0xA7, 0xA6, 0xF8, 0x16, 0x08, 0x9B, 0xB7}};

constexpr UINT64 RomHoleVolume = 0xFFA50000ULL;
constexpr UINT16 Com1 = 0x3F8;
constexpr UINTN MaxCallsPerInstance = 64;

// --- COM1, written directly: the console's own text would scroll the picture ---

inline void Out8(UINT16 Port, UINT8 Value) { __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(Port)); }
inline UINT8 In8(UINT16 Port) {
  UINT8 Value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

void PutChar(char C) {
  for (UINTN Spin = 0; Spin < 1000000 && (In8(Com1 + 5) & 0x20) == 0; ++Spin) {
  }
  Out8(Com1, static_cast<UINT8>(C));
}
void Put(const char *Text) {
  for (; *Text != 0; ++Text) {
    if (*Text == '\n') {
      PutChar('\r');
    }
    PutChar(*Text);
  }
}
void PutHex(UINT64 Value, int Digits) {
  for (int Shift = (Digits - 1) * 4; Shift >= 0; Shift -= 4) {
    PutChar("0123456789ABCDEF"[(Value >> Shift) & 0xF]);
  }
}
void PutDec(UINT64 Value) {
  char Digits[24];
  int Count = 0;
  do {
    Digits[Count++] = static_cast<char>('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  while (Count > 0) {
    PutChar(Digits[--Count]);
  }
}
void PutStatus(EFI_STATUS Status) {
  Put("0x");
  PutHex(Status, 16);
}
void PutGuid(const EFI_GUID &G) {
  PutHex(G.Data1, 8);
  PutChar('-');
  PutHex(G.Data2, 4);
  PutChar('-');
  PutHex(G.Data3, 4);
  PutChar('-');
  PutHex(G.Data4[0], 2);
  PutHex(G.Data4[1], 2);
  PutChar('-');
  for (int I = 2; I < 8; ++I) {
    PutHex(G.Data4[I], 2);
  }
}
void Step(const char *What, EFI_STATUS Status) {
  Put("BL step ");
  Put(What);
  Put(" status=");
  PutStatus(Status);
  Put("\n");
}

// --- small helpers ---

bool Same(const char *A, const char *B) {
  for (; *A != 0 && *A == *B; ++A, ++B) {
  }
  return *A == *B;
}
bool StartsWith(const char *Text, const char *Prefix) {
  for (; *Prefix != 0; ++Text, ++Prefix) {
    if (*Text != *Prefix) {
      return false;
    }
  }
  return true;
}
bool ParseNumber(const char *Text, UINT64 *Value) {
  UINT64 Result = 0;
  UINT64 Base = 10;
  if (Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
    Base = 16;
    Text += 2;
  }
  if (*Text == 0) {
    return false;
  }
  for (; *Text != 0; ++Text) {
    UINT64 Digit;
    if (*Text >= '0' && *Text <= '9') {
      Digit = static_cast<UINT64>(*Text - '0');
    } else if (Base == 16 && *Text >= 'a' && *Text <= 'f') {
      Digit = static_cast<UINT64>(*Text - 'a' + 10);
    } else if (Base == 16 && *Text >= 'A' && *Text <= 'F') {
      Digit = static_cast<UINT64>(*Text - 'A' + 10);
    } else {
      return false;
    }
    Result = Result * Base + Digit;
  }
  *Value = Result;
  return true;
}
void Wide(const char *Text, CHAR16 *Out, UINTN Capacity) {
  UINTN I = 0;
  for (; Text[I] != 0 && I + 1 < Capacity; ++I) {
    Out[I] = static_cast<CHAR16>(Text[I] == '/' ? '\\' : Text[I]);
  }
  Out[I] = 0;
}

// --- files on the boot disk ---

EFI_STATUS ReadFile(const char *Name, UINT8 **Data, UINTN *Size) {
  CHAR16 Path[128];
  Wide(Name, Path, 128);
  EFI_FILE_PROTOCOL *File = nullptr;
  EFI_STATUS Status = Root->Open(Root, &File, Path, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT64 End = 0;
  (void)File->SetPosition(File, ~0ULL);
  (void)File->GetPosition(File, &End);
  (void)File->SetPosition(File, 0);
  UINTN Length = static_cast<UINTN>(End);
  Status = Bs->AllocatePool(EfiLoaderData, Length + 1, reinterpret_cast<VOID **>(Data));
  if (!EFI_ERROR(Status)) {
    Status = File->Read(File, &Length, *Data);
    (*Data)[Length] = 0;
    *Size = Length;
  }
  (void)File->Close(File);
  return Status;
}

EFI_STATUS WriteFile(const CHAR16 *Path, const UINT8 *Data, UINTN Size) {
  EFI_FILE_PROTOCOL *File = nullptr;
  EFI_STATUS Status =
      Root->Open(Root, &File, Path, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = File->Write(File, &Size, Data);
  EFI_STATUS Flushed = File->Flush(File);
  (void)File->Close(File);
  return EFI_ERROR(Status) ? Status : Flushed;
}

// --- the scenario ---

struct Scenario {
  bool SetCmos = false;
  UINT8 CmosIndex = 0;
  UINT8 CmosValue = 0;
  const char *Hook = "record";
  bool RomHole = true;
  const char *Volume = nullptr;
  const char *Driver = "load";
  const char *DispatchVolume = nullptr;
  const char *ProgramAlt = nullptr;
};

// Splits a line into words in place.
UINTN Words(char *Line, char **Word, UINTN Capacity) {
  UINTN Count = 0;
  while (*Line != 0 && Count < Capacity) {
    while (*Line == ' ' || *Line == '\t') {
      *Line++ = 0;
    }
    if (*Line == 0) {
      break;
    }
    Word[Count++] = Line;
    while (*Line != 0 && *Line != ' ' && *Line != '\t') {
      ++Line;
    }
  }
  return Count;
}

EFI_GUID *VariableGuid(const char *Name, CHAR16 *WideName) {
  Wide(Name, WideName, 64);
  if (Same(Name, "BootFlow")) {
    return &BootFlowGuid;
  }
  if (Same(Name, "UpdateLogoRomHoleSuccessfully")) {
    return &RomHoleUpdateGuid;
  }
  return nullptr;
}

void Variable(char **Word, UINTN Count) {
  CHAR16 Name[64];
  EFI_GUID *Guid = VariableGuid(Word[1], Name);
  if (Guid == nullptr) {
    Step("variable-unknown", EFI_INVALID_PARAMETER);
    return;
  }
  UINT8 Data[64];
  UINTN Size = 0;
  if (Same(Word[0], "var") && Count >= 3) {
    for (const char *Hex = Word[2]; Hex[0] != 0 && Hex[1] != 0 && Size < sizeof(Data); Hex += 2) {
      char Pair[5] = {'0', 'x', Hex[0], Hex[1], 0};
      UINT64 Byte = 0;
      (void)ParseNumber(Pair, &Byte);
      Data[Size++] = static_cast<UINT8>(Byte);
    }
  }
  // Size 0 deletes the variable.
  EFI_STATUS Status = Rs->SetVariable(
      Name, Guid, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, Size,
      Data);
  Put("BL variable ");
  Put(Word[1]);
  Put(Size == 0 ? " deleted" : " set");
  Put(" status=");
  PutStatus(Status);
  Put("\n");
}

void ParseScenario(char *Text, Scenario *S) {
  while (*Text != 0) {
    char *Line = Text;
    while (*Text != 0 && *Text != '\n') {
      if (*Text == '\r' || *Text == '#') {
        *Text = 0;
        while (Text[1] != 0 && Text[1] != '\n') {
          ++Text;
        }
      }
      ++Text;
    }
    if (*Text == '\n') {
      *Text++ = 0;
    }
    char *Word[4];
    UINTN Count = Words(Line, Word, 4);
    UINT64 A = 0;
    UINT64 B = 0;
    if (Count == 3 && Same(Word[0], "cmos") && ParseNumber(Word[1], &A) && ParseNumber(Word[2], &B)) {
      S->SetCmos = true;
      S->CmosIndex = static_cast<UINT8>(A);
      S->CmosValue = static_cast<UINT8>(B);
    } else if (Count >= 2 && (Same(Word[0], "var") || Same(Word[0], "delvar"))) {
      Variable(Word, Count);
    } else if (Count == 2 && Same(Word[0], "hook")) {
      S->Hook = Word[1];
    } else if (Count == 2 && Same(Word[0], "romhole")) {
      S->RomHole = Same(Word[1], "on");
    } else if (Count == 2 && Same(Word[0], "volume")) {
      S->Volume = Word[1];
    } else if (Count == 2 && Same(Word[0], "driver")) {
      S->Driver = Word[1];
    } else if (Count == 2 && Same(Word[0], "program-alt")) {
      S->ProgramAlt = Word[1];
    } else if (Count == 2 && Same(Word[0], "dispatch-volume")) {
      S->DispatchVolume = Word[1];
    } else if (Count != 0) {
      Put("BL scenario-line-not-understood ");
      Put(Word[0]);
      Put("\n");
    }
  }
}

// --- firmware volumes and images ---

DXE_SERVICES *FindDxeServices() {
  for (UINTN I = 0; I < St->NumberOfTableEntries; ++I) {
    const UINT8 *A = reinterpret_cast<const UINT8 *>(&St->ConfigurationTable[I].VendorGuid);
    const UINT8 *B = reinterpret_cast<const UINT8 *>(&DxeServicesGuid);
    bool Match = true;
    for (UINTN J = 0; J < sizeof(EFI_GUID); ++J) {
      Match = Match && A[J] == B[J];
    }
    if (Match) {
      return static_cast<DXE_SERVICES *>(St->ConfigurationTable[I].VendorTable);
    }
  }
  return nullptr;
}

UINT64 VolumeLength(const VOID *Volume) {
  return *reinterpret_cast<const UINT64 *>(static_cast<const UINT8 *>(Volume) + 0x20);
}

// A volume from the disk, published from a page-aligned copy that stays for the rest of boot.
EFI_STATUS PublishVolumeFile(DXE_SERVICES *Dxe, const char *Name, const char *What) {
  UINT8 *Data = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = ReadFile(Name, &Data, &Size);
  if (!EFI_ERROR(Status)) {
    EFI_PHYSICAL_ADDRESS Copy = 0;
    Status = Bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, (Size + 0xFFF) / 0x1000, &Copy);
    if (!EFI_ERROR(Status)) {
      Bs->CopyMem(reinterpret_cast<VOID *>(Copy), Data, Size);
      EFI_HANDLE Handle = nullptr;
      Status = Dxe->ProcessFirmwareVolume(reinterpret_cast<VOID *>(Copy), Size, &Handle);
    }
    (void)Bs->FreePool(Data);
  }
  Step(What, Status);
  return Status;
}

EFI_STATUS StartImageFile(EFI_HANDLE Parent, const char *Name, const char *What) {
  UINT8 *Data = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = ReadFile(Name, &Data, &Size);
  EFI_HANDLE Image = nullptr;
  if (!EFI_ERROR(Status)) {
    Status = Bs->LoadImage(FALSE, Parent, nullptr, Data, Size, &Image);
    (void)Bs->FreePool(Data);
  }
  if (!EFI_ERROR(Status)) {
    Status = Bs->StartImage(Image, nullptr, nullptr);
  }
  Step(What, Status);
  return Status;
}

// --- Intel-command flash programming ---

// QEMU's code flash is byte wide and follows the Intel command set: block erase 0x20/0xD0
// clears the 4 KiB sector, 0x40 programs one byte, status bit 7 says ready, 0xFF returns to
// reading the array. OVMF runs from memory by now, so the code flash may be in command mode.
constexpr UINT64 AltVolume = 0xFFE60000ULL;
constexpr UINTN AltProgramBytes = 0x1000;

volatile UINT8 *FlashByte(UINT64 Address) { return reinterpret_cast<volatile UINT8 *>(Address); }

bool FlashReady(UINT64 Address) {
  for (UINTN Poll = 0; Poll < 10000000; ++Poll) {
    UINT8 Status = *FlashByte(Address);
    if ((Status & 0x80) != 0) {
      *FlashByte(Address) = 0x50;  // clear the status register
      return (Status & 0x30) == 0;
    }
  }
  return false;
}

EFI_STATUS ProgramAltVolume(const char *Name) {
  UINT8 *Data = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = ReadFile(Name, &Data, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Size < AltProgramBytes) {
    (void)Bs->FreePool(Data);
    return EFI_BAD_BUFFER_SIZE;
  }
  *FlashByte(AltVolume) = 0x20;
  *FlashByte(AltVolume) = 0xD0;
  bool Good = FlashReady(AltVolume);
  for (UINTN I = 0; Good && I < AltProgramBytes; ++I) {
    if (Data[I] == 0xFF) {
      continue;
    }
    *FlashByte(AltVolume + I) = 0x40;
    *FlashByte(AltVolume + I) = Data[I];
    Good = FlashReady(AltVolume + I);
  }
  *FlashByte(AltVolume) = 0xFF;
  for (UINTN I = 0; Good && I < AltProgramBytes; ++I) {
    Good = *FlashByte(AltVolume + I) == Data[I];
  }
  (void)Bs->FreePool(Data);
  return Good ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// --- the picture ---

UINT32 Le32(const UINT8 *P) {
  return static_cast<UINT32>(P[0]) | static_cast<UINT32>(P[1]) << 8 | static_cast<UINT32>(P[2]) << 16 |
         static_cast<UINT32>(P[3]) << 24;
}

// Where a picture of Width x Height goes on a Screen of ScreenW x ScreenH for an attribute;
// Customized and unknown values place it at the coordinates.
void Place(UINT32 Attribute, UINTN ScreenW, UINTN ScreenH, UINTN Width, UINTN Height, UINTN X, UINTN Y,
           UINTN *DestX, UINTN *DestY) {
  UINTN Right = ScreenW - Width;
  UINTN Bottom = ScreenH - Height;
  switch (Attribute) {
    case EfiBadgingDisplayAttributeLeftTop:
      *DestX = X;
      *DestY = Y;
      break;
    case EfiBadgingDisplayAttributeCenterTop:
      *DestX = Right / 2;
      *DestY = Y;
      break;
    case EfiBadgingDisplayAttributeRightTop:
      *DestX = Right - X;
      *DestY = Y;
      break;
    case EfiBadgingDisplayAttributeCenterRight:
      *DestX = Right - X;
      *DestY = Bottom / 2;
      break;
    case EfiBadgingDisplayAttributeRightBottom:
      *DestX = Right - X;
      *DestY = Bottom - Y;
      break;
    case EfiBadgingDisplayAttributeCenterBottom:
      *DestX = Right / 2;
      *DestY = Bottom - Y;
      break;
    case EfiBadgingDisplayAttributeLeftBottom:
      *DestX = X;
      *DestY = Bottom - Y;
      break;
    case EfiBadgingDisplayAttributeCenterLeft:
      *DestX = X;
      *DestY = Bottom / 2;
      break;
    case EfiBadgingDisplayAttributeCenter:
      *DestX = Right / 2;
      *DestY = Bottom / 2;
      break;
    default:
      *DestX = X;
      *DestY = Y;
      break;
  }
}

// Draws an uncompressed bottom-up bitmap of 8, 24 or 32 bits per pixel.
void Draw(const UINT8 *Image, UINTN Size, UINT32 Format, UINT32 Attribute, UINTN X, UINTN Y) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = nullptr;
  EFI_STATUS Status = Bs->LocateProtocol(&GraphicsGuid, nullptr, reinterpret_cast<VOID **>(&Gop));
  if (EFI_ERROR(Status)) {
    Step("draw-no-gop", Status);
    return;
  }
  if (Format != EfiBadgingFormatBMP || Size < 54 || Image[0] != 'B' || Image[1] != 'M') {
    Put("BL draw skipped: not a bitmap this consumer draws\n");
    return;
  }
  UINT32 Offset = Le32(Image + 10);
  UINT32 Header = Le32(Image + 14);
  INT32 Width = static_cast<INT32>(Le32(Image + 18));
  INT32 Height = static_cast<INT32>(Le32(Image + 22));
  UINT32 Bits = Image[28] | static_cast<UINT32>(Image[29]) << 8;
  UINT32 Compression = Le32(Image + 30);
  UINTN Stride = ((static_cast<UINTN>(Width) * Bits + 31) / 32) * 4;
  if (Width <= 0 || Height <= 0 || Compression != 0 || (Bits != 8 && Bits != 24 && Bits != 32) ||
      Offset + Stride * static_cast<UINTN>(Height) > Size) {
    Put("BL draw skipped: bitmap layout not drawn\n");
    return;
  }
  const UINT8 *Palette = Image + 14 + Header;
  UINTN ScreenW = Gop->Mode->Info->HorizontalResolution;
  UINTN ScreenH = Gop->Mode->Info->VerticalResolution;
  if (static_cast<UINTN>(Width) > ScreenW || static_cast<UINTN>(Height) > ScreenH) {
    Put("BL draw skipped: larger than the screen\n");
    return;
  }
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Pixels = nullptr;
  UINTN Count = static_cast<UINTN>(Width) * static_cast<UINTN>(Height);
  if (EFI_ERROR(Bs->AllocatePool(EfiLoaderData, Count * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL),
                                 reinterpret_cast<VOID **>(&Pixels)))) {
    return;
  }
  for (INT32 Row = 0; Row < Height; ++Row) {
    const UINT8 *Src = Image + Offset + Stride * static_cast<UINTN>(Height - 1 - Row);
    for (INT32 Col = 0; Col < Width; ++Col) {
      EFI_GRAPHICS_OUTPUT_BLT_PIXEL &P = Pixels[static_cast<UINTN>(Row) * static_cast<UINTN>(Width) + Col];
      const UINT8 *C = Bits == 8 ? Palette + 4 * Src[Col] : Src + static_cast<UINTN>(Col) * (Bits / 8);
      P.Blue = C[0];
      P.Green = C[1];
      P.Red = C[2];
      P.Reserved = 0;
    }
  }
  UINTN DestX = 0;
  UINTN DestY = 0;
  Place(Attribute, ScreenW, ScreenH, static_cast<UINTN>(Width), static_cast<UINTN>(Height), X, Y, &DestX, &DestY);
  // The whole screen black first, so that only the logo is on it.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Black = {0, 0, 0, 0};
  (void)Gop->Blt(Gop, &Black, EfiBltVideoFill, 0, 0, 0, 0, ScreenW, ScreenH, 0);
  Status = Gop->Blt(Gop, Pixels, EfiBltBufferToVideo, 0, 0, DestX, DestY, static_cast<UINTN>(Width),
                    static_cast<UINTN>(Height), 0);
  (void)Bs->FreePool(Pixels);
  Put("BL draw x=");
  PutDec(DestX);
  Put(" y=");
  PutDec(DestY);
  Put(" width=");
  PutDec(static_cast<UINTN>(Width));
  Put(" height=");
  PutDec(static_cast<UINTN>(Height));
  Put(" screen=");
  PutDec(ScreenW);
  Put("x");
  PutDec(ScreenH);
  Put(" status=");
  PutStatus(Status);
  Put("\n");
}

// --- the logo code ---

// \out\I-CC.bin: instance I's image from call CC.
void Save(UINTN Instance, UINTN Call, const UINT8 *Data, UINTN Size) {
  CHAR16 Path[] = u"\\out\\I-CC.bin";
  Path[5] = static_cast<CHAR16>('0' + Instance % 10);
  Path[7] = static_cast<CHAR16>('0' + Call / 10 % 10);
  Path[8] = static_cast<CHAR16>('0' + Call % 10);
  EFI_STATUS Status = WriteFile(Path, Data, Size);
  if (EFI_ERROR(Status)) {
    Step("save-image", Status);
  }
}

// The images received, written to the disk once the calls are over and the chipset is as the
// firmware left it.
struct Received {
  UINTN Instance;
  UINTN Call;
  UINT8 *Data;
  UINTN Size;
};
Received Images[2 * MaxCallsPerInstance];
UINTN ImageCount;

// PCI configuration dwords of the LPC bridge (0:31.0) through ports 0xCF8/0xCFC.
UINT32 LpcConfigRead32(UINT8 Register) {
  __asm__ __volatile__("outl %0, %w1" : : "a"(0x8000F800U | Register), "Nd"(static_cast<UINT16>(0xCF8)));
  UINT32 Value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"(static_cast<UINT16>(0xCFC)));
  return Value;
}
void LpcConfigWrite32(UINT8 Register, UINT32 Value) {
  __asm__ __volatile__("outl %0, %w1" : : "a"(0x8000F800U | Register), "Nd"(static_cast<UINT16>(0xCF8)));
  __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"(static_cast<UINT16>(0xCFC)));
}

// The driver times its flash waits with the ACPI PM timer at port 0x1808, where this board's
// chipset decodes it; OVMF puts the ICH9 power-management block at 0x600. The block is moved
// (PMBASE, LPC register 0x40) for the driver's calls and put back before anything of the
// firmware's own that may wait on the timer runs again.
constexpr UINT8 LpcPmBase = 0x40;
constexpr UINT32 BoardPmBase = 0x1800;

void CallInstances(QEMU_LOGO_HOOK *Hook) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_STATUS Status = Bs->LocateHandleBuffer(ByProtocol, &BadgingGuid, nullptr, &Count, &Handles);
  Put("BL instances count=");
  PutDec(EFI_ERROR(Status) ? 0 : Count);
  Put(" status=");
  PutStatus(Status);
  Put("\n");
  if (EFI_ERROR(Status)) {
    return;
  }
  UINT32 FirmwarePmBase = LpcConfigRead32(LpcPmBase);
  LpcConfigWrite32(LpcPmBase, BoardPmBase | 1U);
  Put("BL pm-base firmware=0x");
  PutHex(FirmwarePmBase, 8);
  Put(" moved=0x");
  PutHex(LpcConfigRead32(LpcPmBase), 8);
  Put("\n");
  bool Drawn = false;
  UINT8 *First = nullptr;
  UINTN FirstSize = 0;
  UINT32 FirstFormat = 0;
  UINT32 FirstAttribute = 0;
  UINTN FirstX = 0;
  UINTN FirstY = 0;
  for (UINTN I = 0; I < Count; ++I) {
    EFI_OEM_BADGING_PROTOCOL *Badging = nullptr;
    Status = Bs->HandleProtocol(Handles[I], &BadgingGuid, reinterpret_cast<VOID **>(&Badging));
    Put("BL instance index=");
    PutDec(I);
    Put(" interface=0x");
    PutHex(reinterpret_cast<UINT64>(Badging), 16);
    Put("\n");
    if (EFI_ERROR(Status)) {
      continue;
    }
    UINT32 Number = 0;
    for (UINTN Call = 0; Call < MaxCallsPerInstance; ++Call) {
      UINT32 In = Number;
      UINT8 *Data = nullptr;
      UINTN Size = 0;
      UINT32 Format = 0xFFFFFFFF;
      UINT32 Attribute = 0xFFFFFFFF;
      UINTN X = 0;
      UINTN Y = 0;
      EFI_GUID Name = {};
      UINT32 HooksBefore = Hook != nullptr ? Hook->CallCount : 0;
      Status = Badging->GetImage(Badging, &Number, &Format, &Data, &Size, &Attribute, &X, &Y, &Name);
      UINT32 HooksAfter = Hook != nullptr ? Hook->CallCount : 0;
      Put("BL call instance=");
      PutDec(I);
      Put(" in=");
      PutDec(In);
      Put(" out=");
      PutDec(Number);
      Put(" status=");
      PutStatus(Status);
      if (!EFI_ERROR(Status)) {
        UINT32 Crc = 0;
        if (Data != nullptr) {
          (void)Bs->CalculateCrc32(Data, Size, &Crc);
        }
        Put(" format=");
        PutDec(Format);
        Put(" attribute=");
        PutDec(Attribute);
        Put(" x=");
        PutDec(X);
        Put(" y=");
        PutDec(Y);
        Put(" size=");
        PutDec(Size);
        Put(" crc32=");
        PutHex(Crc, 8);
        Put(" file=");
        PutGuid(Name);
      }
      Put(" hooks=");
      for (UINT32 H = HooksBefore; H < HooksAfter && H < QEMU_HOOK_MAX_CALLS; ++H) {
        PutDec(Hook->ChoiceIn[H]);
        PutChar(':');
        PutDec(Hook->ChoiceOut[H]);
        PutChar(H + 1 < HooksAfter ? ',' : ' ');
      }
      if (HooksBefore == HooksAfter) {
        Put("-");
      }
      Put("\n");
      if (EFI_ERROR(Status)) {
        break;
      }
      if (Data != nullptr) {
        if (ImageCount < sizeof(Images) / sizeof(Images[0])) {
          Images[ImageCount++] = {I, Call, Data, Size};
        }
        if (!Drawn) {
          Drawn = true;
          First = Data;
          FirstSize = Size;
          FirstFormat = Format;
          FirstAttribute = Attribute;
          FirstX = X;
          FirstY = Y;
        }
      }
    }
  }
  (void)Bs->FreePool(Handles);
  LpcConfigWrite32(LpcPmBase, FirmwarePmBase);
  for (UINTN K = 0; K < ImageCount; ++K) {
    Save(Images[K].Instance, Images[K].Call, Images[K].Data, Images[K].Size);
  }
  if (First != nullptr) {
    Draw(First, FirstSize, FirstFormat, FirstAttribute, FirstX, FirstY);
  }
  for (UINTN K = 0; K < ImageCount; ++K) {
    (void)Bs->FreePool(Images[K].Data);
  }
}

QEMU_LOGO_HOOK *SetUpHook(EFI_HANDLE Parent, const char *Mode) {
  if (Same(Mode, "none")) {
    return nullptr;
  }
  if (EFI_ERROR(StartImageFile(Parent, "\\hook.efi", "hook"))) {
    return nullptr;
  }
  QEMU_LOGO_HOOK *Hook = nullptr;
  if (EFI_ERROR(Bs->LocateProtocol(&HookGuid, nullptr, reinterpret_cast<VOID **>(&Hook)))) {
    return nullptr;
  }
  UINT64 Value = 0;
  if (Same(Mode, "other")) {
    Hook->Interface.Signature = 0x0000AA55U;
  } else if (StartsWith(Mode, "set=") && ParseNumber(Mode + 4, &Value)) {
    Hook->SetChoice = 1;
    Hook->Choice = static_cast<UINT32>(Value);
  }
  return Hook;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI ConsumerEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *Table) {
  St = Table;
  Bs = Table->BootServices;
  Rs = Table->RuntimeServices;
  (void)Bs->SetWatchdogTimer(0, 0, 0, nullptr);
  if (Table->ConOut != nullptr) {
    (void)Table->ConOut->EnableCursor(Table->ConOut, FALSE);
  }
  Put("\nBL start\n");

  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = nullptr;
  EFI_STATUS Status = Bs->HandleProtocol(ImageHandle, &LoadedImageGuid, reinterpret_cast<VOID **>(&Loaded));
  Step("loaded-image", Status);
  if (!EFI_ERROR(Status)) {
    Status = Bs->HandleProtocol(Loaded->DeviceHandle, &FileSystemGuid, reinterpret_cast<VOID **>(&Fs));
  }
  if (!EFI_ERROR(Status)) {
    Status = Fs->OpenVolume(Fs, &Root);
  }
  Step("disk", Status);

  Scenario S;
  UINT8 *Text = nullptr;
  UINTN TextSize = 0;
  if (!EFI_ERROR(Status)) {
    Status = ReadFile("\\scenario.txt", &Text, &TextSize);
    Step("scenario", Status);
  }
  if (!EFI_ERROR(Status)) {
    ParseScenario(reinterpret_cast<char *>(Text), &S);

    if (S.SetCmos) {
      Out8(0x70, static_cast<UINT8>(S.CmosIndex | 0x80));
      Out8(0x71, S.CmosValue);
      Out8(0x70, static_cast<UINT8>(S.CmosIndex | 0x80));
      Put("BL cmos index=0x");
      PutHex(S.CmosIndex, 2);
      Put(" value=");
      PutDec(In8(0x71));
      Put("\n");
    }

    if (S.ProgramAlt != nullptr) {
      Step("program-alt", ProgramAltVolume(S.ProgramAlt));
    }

    DXE_SERVICES *Dxe = FindDxeServices();
    Step("dxe-services", Dxe != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND);
    if (Dxe != nullptr) {
      if (S.RomHole) {
        const VOID *Volume = reinterpret_cast<const VOID *>(RomHoleVolume);
        EFI_HANDLE Handle = nullptr;
        Step("romhole-volume", Dxe->ProcessFirmwareVolume(Volume, VolumeLength(Volume), &Handle));
      }
      if (S.Volume != nullptr) {
        (void)PublishVolumeFile(Dxe, S.Volume, "second-volume");
      }
    }

    QEMU_LOGO_HOOK *Hook = SetUpHook(ImageHandle, S.Hook);
    if (Same(S.Driver, "load")) {
      (void)StartImageFile(ImageHandle, "\\bootlogo.efi", "driver");
    } else if (Same(S.Driver, "dispatch") && Dxe != nullptr && S.DispatchVolume != nullptr) {
      if (!EFI_ERROR(PublishVolumeFile(Dxe, S.DispatchVolume, "driver-volume"))) {
        Step("dispatch", Dxe->Dispatch());
      }
    }
    CallInstances(Hook);
  }
  Put("BL done\n");
  // Time for the host to take its screenshot before the machine goes off.
  (void)Bs->Stall(3000000);
  Rs->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  return EFI_SUCCESS;
}
