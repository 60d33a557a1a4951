// Test configuration: the shipped identifiers, then one for a part the test puts on the board.
// The test sets TestFlashPart (and the id its identification reads) through the symbols, as a
// debugger sets variables; while TestFlashPart is null the part is absent.
#include "flash/FlashPart.h"
#include "flash/ProtectedUpdate.h"
#include "flash/parallel/AmdStyle.h"
#include "flash/parallel/IntelStyle.h"
#include "flash/spi/SpiIdentify.h"

extern "C" {

FlashPart *TestFlashPart;
UINT16 TestFlashPartId;
// Every identification that reached this entry, with the address it was given (the first 64).
UINT32 TestFlashPartProbes;
UINT64 TestFlashPartAddresses[64];

// Answers like an SPI identifier: the record, and the low 16 bits of the id in DetectedPartId.
static BOOLEAN IdentifyTestPart(UINT64 Address, FlashPart **Out) {
  if (TestFlashPartProbes < sizeof(TestFlashPartAddresses) / sizeof(TestFlashPartAddresses[0])) {
    TestFlashPartAddresses[TestFlashPartProbes] = Address;
  }
  ++TestFlashPartProbes;
  if (TestFlashPart == nullptr) {
    return FALSE;
  }
  *Out = TestFlashPart;
  DetectedPartId = TestFlashPartId;
  return TRUE;
}

const FlashIdentifier FlashIdentifiers[] = {
    ProbeProtectedUpdate, IdentifyS29Gl, IdentifyP30,     IdentifyAmdStyle, IdentifyEsmtSst25Vf,
    IdentifySpiGeneric,   IdentifyAtmel, IdentifySst25Lf, IdentifyTestPart, nullptr,
};

}  // extern "C"
