// The UEFI and PI interfaces the QEMU consumer and its logo hook use beyond the driver's own
// set: DXE services, loaded image, simple file system and file, graphics output, simple text
// output. Layouts in the order of the UEFI 2.x and PI 1.x specifications.
#pragma once

#include "uefi/Uefi.h"

// PI: DXE services table, found in the system table's configuration tables.
#define DXE_SERVICES_TABLE_GUID                                                    \
  {                                                                                \
    0x05AD34BA, 0x6F02, 0x4214, { 0x95, 0x2E, 0x4D, 0xA0, 0x39, 0x8E, 0x2B, 0xB9 } \
  }

// Holds a slot's place by pointer size alone. The empty parameter list is not the service's real
// one, so give a slot its proper type before calling through it.
typedef EFI_STATUS(EFIAPI *DXE_UNUSED_SERVICE)();
typedef EFI_STATUS(EFIAPI *EFI_DISPATCH)();
// Size is the volume's length in bytes. Handing a volume over only makes its drivers known;
// Dispatch has to run afterwards to start them.
typedef EFI_STATUS(EFIAPI *EFI_PROCESS_FIRMWARE_VOLUME)(const VOID *FirmwareVolumeHeader, UINTN Size,
                                                        EFI_HANDLE *FirmwareVolumeHandle);

// Firmware fills this table and calls go by offset, so a member may be retyped but not moved or
// dropped.
struct DXE_SERVICES {
  EFI_TABLE_HEADER Hdr;
  // Global coherency domain: AddMemorySpace .. GetIoSpaceMap.
  DXE_UNUSED_SERVICE Gcd[13];
  EFI_DISPATCH Dispatch;
  DXE_UNUSED_SERVICE Schedule;
  DXE_UNUSED_SERVICE Trust;
  EFI_PROCESS_FIRMWARE_VOLUME ProcessFirmwareVolume;
  DXE_UNUSED_SERVICE SetMemorySpaceCapabilities;
};
// A 24-byte header plus 13 pointers of 8 bytes gives 128, or 0x80. The sum holds only with 64-bit
// pointers, so a 32-bit build stops here.
static_assert(offsetof(DXE_SERVICES, Dispatch) == 0x80, "DXE services layout");
// Dispatch, Schedule and Trust take 0x80, 0x88 and 0x90, which puts this one at 0x98.
static_assert(offsetof(DXE_SERVICES, ProcessFirmwareVolume) == 0x98, "DXE services layout");

#define EFI_LOADED_IMAGE_PROTOCOL_GUID                                             \
  {                                                                                \
    0x5B1B31A1, 0x9562, 0x11D2, { 0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } \
  }

// DeviceHandle is the way from a running image to the volume it was loaded from: the simple file
// system protocol is looked up on that handle.
struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL *FilePath;
  VOID *Reserved;
  // Counts bytes, not characters. LoadOptions need not end in a zero, so this length has to bound
  // any reading of it.
  UINT32 LoadOptionsSize;
  VOID *LoadOptions;
  VOID *ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  VOID *Unload;
};

#define EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID                                       \
  {                                                                                \
    0x964E5B22, 0x6459, 0x11D2, { 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } \
  }

#define EFI_FILE_MODE_READ 0x0000000000000001ULL
#define EFI_FILE_MODE_WRITE 0x0000000000000002ULL
// Valid only together with read and write, as 0x8000000000000003.
#define EFI_FILE_MODE_CREATE 0x8000000000000000ULL

struct EFI_FILE_PROTOCOL;
// FileName is taken relative to This. The new handle needs a Close of its own, and Attributes
// count only when a file is created.
typedef EFI_STATUS(EFIAPI *EFI_FILE_OPEN)(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle,
                                          const CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes);
typedef EFI_STATUS(EFIAPI *EFI_FILE_CLOSE)(EFI_FILE_PROTOCOL *This);
// Closes the handle even when the file could not be deleted, so no Close may follow.
typedef EFI_STATUS(EFIAPI *EFI_FILE_DELETE)(EFI_FILE_PROTOCOL *This);
// BufferSize goes in as room and comes back as bytes read: 4096 asked with 100 left returns 100,
// and at the end of the file success with 0. A loop must set it again before each call.
typedef EFI_STATUS(EFIAPI *EFI_FILE_READ)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FILE_WRITE)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FILE_GET_POSITION)(EFI_FILE_PROTOCOL *This, UINT64 *Position);
// Counts from the start of the file; a Position of all ones moves to its end.
typedef EFI_STATUS(EFIAPI *EFI_FILE_SET_POSITION)(EFI_FILE_PROTOCOL *This, UINT64 Position);
typedef EFI_STATUS(EFIAPI *EFI_FILE_FLUSH)(EFI_FILE_PROTOCOL *This);

// The untyped GetInfo and SetInfo keep Flush at offset 0x50.
struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  EFI_FILE_OPEN Open;
  EFI_FILE_CLOSE Close;
  EFI_FILE_DELETE Delete;
  EFI_FILE_READ Read;
  EFI_FILE_WRITE Write;
  EFI_FILE_GET_POSITION GetPosition;
  EFI_FILE_SET_POSITION SetPosition;
  VOID *GetInfo;
  VOID *SetInfo;
  EFI_FILE_FLUSH Flush;
};

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL;
// Root is an open handle that the caller has to close, like one from Open.
typedef EFI_STATUS(EFIAPI *EFI_OPEN_VOLUME)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root);
struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  EFI_OPEN_VOLUME OpenVolume;
};

#define EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID                                          \
  {                                                                                \
    0x9042A9DE, 0x23DC, 0x4A38, { 0x96, 0xFB, 0x7A, 0xDE, 0xD0, 0x80, 0x51, 0x6A } \
  }

// Blue comes first in memory, so pure red is the bytes 00 00 FF 00.
struct EFI_GRAPHICS_OUTPUT_BLT_PIXEL {
  UINT8 Blue;
  UINT8 Green;
  UINT8 Red;
  UINT8 Reserved;
};

// Firmware receives the bare number, counted from 0, so the order is fixed: buffer to video is 2.
enum EFI_GRAPHICS_OUTPUT_BLT_OPERATION : UINT32 {
  EfiBltVideoFill,
  EfiBltVideoToBltBuffer,
  EfiBltBufferToVideo,
  EfiBltVideoToVideo
};

struct EFI_GRAPHICS_OUTPUT_MODE_INFORMATION {
  UINT32 Version;
  UINT32 HorizontalResolution;
  UINT32 VerticalResolution;
  UINT32 PixelFormat;
  UINT32 PixelMask[4];
  // Can exceed HorizontalResolution. With 1366 visible and 1376 stored pixels, pixel (x, y) lies
  // at y * 1376 + x.
  UINT32 PixelsPerScanLine;
};

struct EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE {
  UINT32 MaxMode;
  UINT32 Mode;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info;
  UINTN SizeOfInfo;
  EFI_PHYSICAL_ADDRESS FrameBufferBase;
  UINTN FrameBufferSize;
};

struct EFI_GRAPHICS_OUTPUT_PROTOCOL;
// Delta is the length of a BltBuffer row in bytes; 0 means rows of exactly Width pixels. Drawing
// part of a picture 100 pixels wide needs 400. A fill reads only the first pixel of the buffer.
typedef EFI_STATUS(EFIAPI *EFI_GRAPHICS_OUTPUT_BLT)(EFI_GRAPHICS_OUTPUT_PROTOCOL *This,
                                                    EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer,
                                                    EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, UINTN SourceX,
                                                    UINTN SourceY, UINTN DestinationX, UINTN DestinationY,
                                                    UINTN Width, UINTN Height, UINTN Delta);
struct EFI_GRAPHICS_OUTPUT_PROTOCOL {
  VOID *QueryMode;
  VOID *SetMode;
  EFI_GRAPHICS_OUTPUT_BLT Blt;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode;
};

// Simple text output: only the cursor is switched off, so that the console leaves the
// picture alone.
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  VOID *Reset;
  VOID *OutputString;
  VOID *TestString;
  VOID *QueryMode;
  VOID *SetMode;
  VOID *SetAttribute;
  // Six pointers precede this one, putting it at 0x30 and EnableCursor at 0x40. The untyped
  // members exist to keep those offsets.
  EFI_STATUS(EFIAPI *ClearScreen)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);
  VOID *SetCursorPosition;
  EFI_STATUS(EFIAPI *EnableCursor)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible);
  VOID *Mode;
};
