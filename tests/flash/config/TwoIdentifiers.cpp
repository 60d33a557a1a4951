// Test configuration: the shipped identifiers, then two for parts the test puts on the board,
// both able to answer at once, as two families that recognise the same flash would. The test
// sets FirstTestPart and SecondTestPart through the symbols; while one is null it is absent.
#include "flash/FlashPart.h"
#include "flash/ProtectedUpdate.h"
#include "flash/parallel/AmdStyle.h"
#include "flash/parallel/IntelStyle.h"
#include "flash/spi/SpiIdentify.h"

extern "C" {

FlashPart *FirstTestPart;
FlashPart *SecondTestPart;
// How often each identification was reached.
UINT32 FirstTestPartProbes;
UINT32 SecondTestPartProbes;

static BOOLEAN IdentifyFirstTestPart(UINT64 Address, FlashPart **Out) {
  (void)Address;
  ++FirstTestPartProbes;
  if (FirstTestPart == nullptr) {
    return FALSE;
  }
  *Out = FirstTestPart;
  return TRUE;
}

static BOOLEAN IdentifySecondTestPart(UINT64 Address, FlashPart **Out) {
  (void)Address;
  ++SecondTestPartProbes;
  if (SecondTestPart == nullptr) {
    return FALSE;
  }
  *Out = SecondTestPart;
  return TRUE;
}

const FlashIdentifier FlashIdentifiers[] = {
    ProbeProtectedUpdate,  IdentifyS29Gl,          IdentifyP30,   IdentifyAmdStyle,
    IdentifyEsmtSst25Vf,   IdentifySpiGeneric,     IdentifyAtmel, IdentifySst25Lf,
    IdentifyFirstTestPart, IdentifySecondTestPart, nullptr,
};

}  // extern "C"
