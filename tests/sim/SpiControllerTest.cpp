// The PCH SPI controller driven through the bus as firmware drives it: register writes of the
// hardware's own values, then what the part received (the controller's command account), what
// it holds, and what the registers say.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "bus/Bus.h"
#include "chipset/PciConfig.h"
#include "chipset/SpiController.h"
#include "flash/SpiCatalogue.h"
#include "flash/SpiPart.h"
#include "image/SpiDevice.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t Base = 0xFE010000;
constexpr uint64_t Window = 0xFFA00000;
constexpr uint64_t HSFS = Base + 0x04, HSFC = Base + 0x06, FADDR = Base + 0x08, FDATA = Base + 0x10;
constexpr uint64_t FDOC = Base + 0xB4, FDOD = Base + 0xB8, VSCC0 = Base + 0xC4, PTINX = Base + 0xCC,
                   PTDATA = Base + 0xD0;
constexpr uint16_t FDONE = 0x1, FCERR = 0x2, SCIP = 0x20, FDV = 0x4000;
// Cycle words: go, type in bits 1-4, byte count − 1 in bits 8-13.
constexpr uint16_t Read(unsigned N) { return uint16_t((N - 1) << 8 | 0x01); }
constexpr uint16_t Write(unsigned N) { return uint16_t((N - 1) << 8 | 0x05); }
constexpr uint16_t Erase4K = 0x0007, Erase64K = 0x0009, ReadSfdp64 = 0x3F0B, JedecId = 0x020D, WriteStatus = 0x000F,
                   ReadStatus = 0x0011;

// A pattern without 0xFF bytes, so that erases and programs show.
Bytes Pattern(size_t Size) {
  Bytes B(Size);
  for (size_t I = 0; I < Size; ++I) B[I] = uint8_t(I * 13 + 1) & 0x7F;
  return B;
}

// The default device layout (descriptor, ME region, BIOS region 0x200000 up) on any part of
// 8 MiB, or the part's size without descriptor; the BIOS region holds a pattern.
Bytes Device(const sim::SpiPartRow &Row, bool Descriptor = true) {
  image::SpiDeviceSpec Spec;
  Spec.Size = Row.Size;
  Spec.Descriptor = Descriptor;
  Spec.Bios = Pattern(std::min<uint32_t>(0x600000, Row.Size - (Descriptor ? 0x1000 : 0)));
  return image::buildSpiDevice(Spec);
}

struct Rig {
  sim::Bus Bus;
  sim::PciConfig Pci;
  sim::BiosWriteProtect Protect{Pci};
  sim::SpiPart Part;
  sim::SpiController Spi;

  explicit Rig(const char *Chip, bool Descriptor = true) : Part(*sim::findSpiPart(Chip)), Spi(Part, Protect) {
    Part.load(Device(Part.row(), Descriptor));
    Spi.reset();
    Bus.claimIo(0xCF8, 8, Pci, "PCI");
    Bus.claimMemory(Base, sim::SpiController::RegisterSize, Spi.registers(), "SPI");
    Bus.claimMemory(Window, 0x600000, Spi.window(Window), "window");
  }
  void BiosWrites(bool On) {
    Bus.ioOut(0xCF8, 4, sim::PciConfig::addressOf(0, 31, 5, 0xDC));
    Bus.ioOut(0xCFC, 1, On ? 0x01 : 0x00);
  }
  uint16_t Status() { return uint16_t(Bus.memRead(HSFS, 2)); }
  // One cycle as firmware runs it: address, data, cycle word, poll until done or error (bounded),
  // clear the status bits. Returns the status that ended the poll.
  uint16_t Cycle(uint16_t Word, uint32_t Address = 0, const Bytes &Data = {}) {
    Bus.memWrite(FADDR, 4, Address);
    for (size_t I = 0; I < Data.size(); ++I) Bus.memWrite(FDATA + I, 1, Data[I]);
    Bus.memWrite(HSFC, 2, Word);
    uint16_t S = 0;
    for (int I = 0; I < 1000000; ++I) {
      S = Status();
      if ((S & (FDONE | FCERR)) != 0) break;
    }
    Bus.memWrite(HSFS, 2, FDONE | FCERR | 0x4);
    return S & (FDONE | FCERR | SCIP);
  }
  Bytes Data(size_t N) {
    Bytes B(N);
    for (size_t I = 0; I < N; ++I) B[I] = uint8_t(Bus.memRead(FDATA + I, 1));
    return B;
  }
  uint8_t PartStatus() {
    Cycle(ReadStatus);
    return Data(1)[0];
  }
  void WaitPart() {
    for (int I = 0; I < 10000000 && (PartStatus() & 1) != 0; ++I) {
    }
  }
  // Opcodes the part received since the mark.
  std::vector<uint8_t> Opcodes(size_t From = 0) const {
    std::vector<uint8_t> Ops;
    for (size_t I = From; I < Spi.commands().size(); ++I) Ops.push_back(Spi.commands()[I].Opcode);
    return Ops;
  }
};

TEST(SpiController, ResetLoadsRegionsAndSignatureFromTheDescriptor) {
  Rig R("W25Q64");
  EXPECT_EQ(R.Status() & FDV, FDV);
  EXPECT_EQ(R.Bus.memRead(Base + 0x54, 4), 0x00000000u) << "descriptor region 0..0xFFF";
  EXPECT_EQ(R.Bus.memRead(Base + 0x58, 4), 0x07FF0200u) << "BIOS region 0x200000..0x7FFFFF";
  EXPECT_EQ(R.Bus.memRead(Base + 0x5C, 4), 0x01FF0001u) << "ME region 0x1000..0x1FFFFF";
  EXPECT_EQ(R.Bus.memRead(Base + 0x60, 4), 0x00007FFFu) << "no GbE region";
  EXPECT_EQ(R.Bus.memRead(Base + 0x64, 4), 0x00007FFFu) << "no platform-data region";
  EXPECT_EQ(R.Bus.memRead(Base + 0x00, 4), 0x07FF0200u) << "BFPREG";
  R.Bus.memWrite(FDOC, 4, 0);
  EXPECT_EQ(R.Bus.memRead(FDOD, 4), 0x0FF0A55Au);
  R.Bus.memWrite(FDOC, 4, 0x2000 | 1 << 2);  // region section, dword 1
  EXPECT_EQ(R.Bus.memRead(FDOD, 4), 0x07FF0200u);
  // The window: the BIOS region's last byte at 4 GiB, its first at 0xFFA00000.
  EXPECT_EQ(R.Bus.memRead(0xFFFFFFFF, 1), R.Part.contents()[0x7FFFFF]);
  EXPECT_EQ(R.Bus.memRead(Window, 4), uint32_t(R.Part.contents()[0x200000]) | R.Part.contents()[0x200001] << 8 |
                                          R.Part.contents()[0x200002] << 16 |
                                          uint32_t(R.Part.contents()[0x200003]) << 24);
  EXPECT_TRUE(R.Bus.faults().empty());
}

TEST(SpiController, WithoutDescriptorRegionsReadUnusedAndTheWholePartIsTheBiosRegion) {
  Rig R("W25Q64", false);
  EXPECT_EQ(R.Status() & FDV, 0);
  for (uint64_t Reg = Base + 0x54; Reg <= Base + 0x64; Reg += 4) EXPECT_EQ(R.Bus.memRead(Reg, 4), 0x00007FFFu);
  R.Bus.memWrite(FDOC, 4, 0);
  EXPECT_EQ(R.Bus.memRead(FDOD, 4), 0xFFFFFFFFu);
  EXPECT_EQ(R.Bus.memRead(0xFFFFFFFF, 1), R.Part.contents()[0x7FFFFF]);
  EXPECT_EQ(R.Bus.memRead(Window, 1), R.Part.contents()[0x200000]);
  // Writes anywhere in the part are BIOS-region writes.
  EXPECT_EQ(R.Cycle(Erase4K, 0x1000), FCERR);
}

TEST(SpiController, ReadCycleHoldsScipForItsBitsThenShowsTheDataAndFdone) {
  Rig R("W25Q64");
  R.Bus.memWrite(FADDR, 4, 0x200040);
  uint64_t Start = R.Bus.clock().nowNs();
  R.Bus.memWrite(HSFC, 2, Read(64));
  EXPECT_EQ(R.Status() & (SCIP | FDONE), SCIP);
  EXPECT_EQ(R.Bus.memRead(HSFC, 2), Read(64) & ~1u) << "FGO reads back 0";
  EXPECT_EQ(R.Data(1), Bytes{0x00}) << "data arrives when the cycle ends";
  while ((R.Status() & FDONE) == 0) {
  }
  EXPECT_EQ(R.Status() & SCIP, 0);
  const sim::SpiCycle &C = R.Spi.cycles().back();
  EXPECT_EQ(C.EndNs - C.StartNs, (4 + 64) * 8 * sim::SpiController::BitNs);
  EXPECT_GE(R.Bus.clock().nowNs() - Start, C.EndNs - C.StartNs);
  EXPECT_EQ(R.Data(64), Bytes(R.Part.contents().begin() + 0x200040, R.Part.contents().begin() + 0x200080));
  ASSERT_EQ(R.Spi.commands().size(), 1u);
  EXPECT_EQ(R.Spi.commands()[0].Opcode, 0x03);
  EXPECT_EQ(R.Spi.commands()[0].Address, 0x200040u);

  // Write-1-to-clear: writing FCERR alone leaves FDONE, writing FDONE clears it.
  R.Bus.memWrite(HSFS, 2, FCERR);
  EXPECT_EQ(R.Status() & FDONE, FDONE);
  R.Bus.memWrite(HSFS, 1, FDONE);
  EXPECT_EQ(R.Status() & (FDONE | FCERR), 0);
  EXPECT_EQ(R.Status() & FDV, FDV) << "FDV is not write-1-to-clear";
  // Software sequencing is present but idle; its status clears as written.
  R.Bus.memWrite(Base + 0xA0, 1, 0x1C);
  EXPECT_EQ(R.Bus.memRead(Base + 0xA0, 1), 0u);
}

// The 4 KiB erase cycle sends the erase opcode the firmware put in VSCC0 bits 8-15; the part
// erases what its own command erases, or nothing.
struct SteeringCase {
  const char *Chip;
  uint32_t Vscc;
  uint32_t Address;
  uint32_t Erased;  // bytes the part erased, from Address aligned down to them
  const char *Ignored;
};

class VsccEraseSteering : public ::testing::TestWithParam<SteeringCase> {};

TEST_P(VsccEraseSteering, EraseCycleSendsTheOpcodeOfVscc0) {
  const SteeringCase &P = GetParam();
  Rig R(P.Chip);
  R.BiosWrites(true);
  R.WaitPart();
  const Bytes Before = R.Part.contents();
  R.Bus.memWrite(VSCC0, 4, P.Vscc);
  size_t Mark = R.Spi.commands().size();
  EXPECT_EQ(R.Cycle(Erase4K, P.Address), FDONE);
  ASSERT_EQ(R.Opcodes(Mark), (std::vector<uint8_t>{0x06, uint8_t(P.Vscc >> 8)}));
  EXPECT_EQ(R.Spi.commands().back().Ignored, P.Ignored);
  R.WaitPart();
  const Bytes &After = R.Part.contents();
  uint32_t First = P.Erased ? P.Address & ~(P.Erased - 1) : 0;
  for (size_t I = 0; I < After.size(); ++I) {
    bool Inside = P.Erased && I >= First && I < First + P.Erased;
    ASSERT_EQ(After[I], Inside ? 0xFF : Before[I]) << "byte " << I;
  }
}

INSTANTIATE_TEST_SUITE_P(Catalogue, VsccEraseSteering,
                         ::testing::Values(SteeringCase{"W25Q64", 0x2005, 0x5A2010, 0x1000, ""},
                                           SteeringCase{"W25Q64", 0x0005, 0x5A2010, 0, "unknown opcode"},
                                           SteeringCase{"W25Q64", 0xD805, 0x5A2010, 0x10000, ""},
                                           SteeringCase{"Pm25LV032", 0x2005, 0x3A2010, 0, "unknown opcode"},
                                           SteeringCase{"Pm25LV032", 0xD705, 0x3A2010, 0x1000, ""},
                                           SteeringCase{"M25P64", 0x2005, 0x5A2010, 0, "unknown opcode"},
                                           SteeringCase{"M25PE80", 0xDB04, 0x0A2010, 0x100, ""}),
                         [](const auto &Info) {
                           char Name[48];
                           std::snprintf(Name, sizeof(Name), "%s_%04X", Info.param.Chip, Info.param.Vscc);
                           return std::string(Name);
                         });

TEST(SpiController, Vscc64KiBEraseCycleAlwaysSendsD8) {
  Rig R("M25P64");
  R.BiosWrites(true);
  size_t Mark = R.Spi.commands().size();
  EXPECT_EQ(R.Cycle(Erase64K, 0x5A2010), FDONE);
  EXPECT_EQ(R.Opcodes(Mark), (std::vector<uint8_t>{0x06, 0xD8}));
  R.WaitPart();
  EXPECT_TRUE(std::all_of(R.Part.contents().begin() + 0x5A0000, R.Part.contents().begin() + 0x5B0000,
                          [](uint8_t B) { return B == 0xFF; }));
  EXPECT_NE(R.Part.contents()[0x5B0000], 0xFF);
}

TEST(SpiController, WriteGranularityBitChoosesOnePageProgramOrOneProgramPerByte) {
  Bytes Data{0x10, 0x20, 0x30, 0x40};
  {  // Page granularity on a page part: one 0x02 with all bytes.
    Rig R("W25Q64");
    R.BiosWrites(true);
    R.Bus.memWrite(VSCC0, 4, 0x2005);
    const Bytes Before = R.Part.contents();
    size_t Mark = R.Spi.commands().size();
    EXPECT_EQ(R.Cycle(Write(4), 0x300100, Data), FDONE);
    EXPECT_EQ(R.Opcodes(Mark), (std::vector<uint8_t>{0x06, 0x02}));
    EXPECT_EQ(R.Spi.commands().back().Written, Data);
    R.WaitPart();
    for (size_t I = 0; I < 4; ++I) EXPECT_EQ(R.Part.contents()[0x300100 + I], Before[0x300100 + I] & Data[I]);
  }
  {  // Byte granularity on a byte part: one 0x02 per byte, the status polled between them.
    Rig R("SST25VF080B");
    R.BiosWrites(true);
    R.Bus.memWrite(VSCC0, 4, 0x2009);
    R.Cycle(WriteStatus, 0, {0x00});
    R.WaitPart();
    const Bytes Before = R.Part.contents();
    size_t Mark = R.Spi.commands().size();
    EXPECT_EQ(R.Cycle(Write(4), 0x0A0100, Data), FDONE);
    std::vector<uint8_t> Ops = R.Opcodes(Mark);
    EXPECT_EQ(std::count(Ops.begin(), Ops.end(), 0x02), 4);
    EXPECT_GT(std::count(Ops.begin(), Ops.end(), 0x05), 3) << "polls between the bytes";
    R.WaitPart();
    for (size_t I = 0; I < 4; ++I) EXPECT_EQ(R.Part.contents()[0x0A0100 + I], Before[0x0A0100 + I] & Data[I]);
  }
  {  // Page granularity on a byte part: the part takes only the first byte.
    Rig R("SST25VF080B");
    R.BiosWrites(true);
    R.Bus.memWrite(VSCC0, 4, 0x200D);
    R.Cycle(WriteStatus, 0, {0x00});
    R.WaitPart();
    const Bytes Before = R.Part.contents();
    EXPECT_EQ(R.Cycle(Write(4), 0x0A0100, Data), FDONE);
    R.WaitPart();
    EXPECT_EQ(R.Part.contents()[0x0A0100], Before[0x0A0100] & Data[0]);
    for (size_t I = 1; I < 4; ++I) EXPECT_EQ(R.Part.contents()[0x0A0100 + I], Before[0x0A0100 + I]);
  }
}

TEST(SpiController, WriteStatusEnableFollowsVscc0Bit3) {
  struct Case {
    const char *Chip;
    uint32_t Vscc;
    uint8_t Enable;
    uint8_t StatusAfter;
  } Cases[] = {
      {"SST25VF080B", 0x2009, 0x50, 0x00},  // the SST part wants 0x50
      {"SST25VF080B", 0x2001, 0x06, 0x3C},  // and ignores a status write after 0x06
      {"AT26DF081A", 0x2015, 0x06, 0x10},   // Atmel: 0x06, then all sectors unprotected
      {"AT26DF081A", 0x201D, 0x50, 0x1C},   // 0x50 means nothing to it
      {"W25Q64", 0x2009, 0x50, 0x00},       // Winbond takes either
  };
  for (const Case &K : Cases) {
    Rig R(K.Chip);
    size_t Mark = R.Spi.commands().size();
    R.Bus.memWrite(VSCC0, 4, K.Vscc);
    EXPECT_EQ(R.Cycle(WriteStatus, 0, {0x00}), FDONE) << K.Chip;
    EXPECT_EQ(R.Opcodes(Mark), (std::vector<uint8_t>{K.Enable, 0x01})) << K.Chip;
    R.WaitPart();
    EXPECT_EQ(R.PartStatus() & ~0x02, K.StatusAfter) << K.Chip << " " << std::hex << K.Vscc;
  }
}

TEST(SpiController, WritesAndErasesOfTheBiosRegionNeedBiosWriteEnable) {
  Rig R("W25Q64");
  R.Bus.memWrite(VSCC0, 4, 0x2005);
  const Bytes Before = R.Part.contents();
  size_t Mark = R.Spi.commands().size();
  EXPECT_EQ(R.Cycle(Erase4K, 0x5A2000), FCERR);
  EXPECT_EQ(R.Cycle(Write(2), 0x5A2000, {0, 0}), FCERR);
  EXPECT_EQ(R.Cycle(Erase64K, 0x5A0000), FCERR);
  EXPECT_EQ(R.Spi.commands().size(), Mark) << "nothing was sent";
  EXPECT_EQ(R.Part.contents(), Before);
  // Below the BIOS region (the ME region) the enable does not matter.
  EXPECT_EQ(R.Cycle(Erase4K, 0x1FF000), FDONE);
  R.WaitPart();
  EXPECT_EQ(R.Part.contents()[0x1FF000], 0xFF);
  R.BiosWrites(true);
  EXPECT_EQ(R.Cycle(Erase4K, 0x5A2000), FDONE);
  R.WaitPart();
  EXPECT_EQ(R.Part.contents()[0x5A2000], 0xFF);
  // The error is reported by FCERR with FDONE clear, and reads of any region are never refused.
  R.BiosWrites(false);
  EXPECT_EQ(R.Cycle(Write(1), 0x7FFFFF, {0}), FCERR);
  EXPECT_EQ(R.Cycle(Read(1), 0x7FFFFF), FDONE);
}

TEST(SpiController, CyclesBeyondThePartEndInError) {
  Rig R("W25Q64");
  R.BiosWrites(true);
  EXPECT_EQ(R.Cycle(Read(1), 0x800000), FCERR);
  EXPECT_EQ(R.Cycle(Read(64), 0x7FFFF0), FCERR) << "the last bytes would lie beyond";
  EXPECT_EQ(R.Cycle(Erase4K, 0x800000), FCERR);
  EXPECT_EQ(R.Cycle(Write(1), 0x1000000, {0}), FCERR);
  EXPECT_TRUE(R.Spi.commands().empty());
  EXPECT_EQ(R.Cycle(Read(16), 0x7FFFF0), FDONE);
}

TEST(SpiController, CycleWordWrittenWhileOneRunsIsIgnored) {
  Rig R("W25Q64");
  R.BiosWrites(true);
  R.Bus.memWrite(VSCC0, 4, 0x2005);
  R.Bus.memWrite(FADDR, 4, 0x300000);
  R.Bus.memWrite(HSFC, 2, Read(64));
  R.Bus.memWrite(FADDR, 4, 0x301000);
  R.Bus.memWrite(HSFC, 2, Erase4K);
  EXPECT_EQ(R.Spi.ignoredStarts(), 1u);
  while ((R.Status() & FDONE) == 0) {
  }
  EXPECT_EQ(R.Spi.cycles().size(), 1u);
  EXPECT_EQ(R.Opcodes(), std::vector<uint8_t>{0x03});
  EXPECT_EQ(R.Bus.memRead(HSFC, 2), Read(64) & ~1u) << "the ignored word did not replace the running one";
  EXPECT_NE(R.Part.contents()[0x301000], 0xFF);
}

TEST(SpiController, ControllerThatNeverFinishesKeepsScipAndSendsNothing) {
  Rig R("W25Q64");
  R.Spi.setNeverDone(true);
  R.Bus.memWrite(HSFC, 2, JedecId);
  R.Bus.clock().advance(3600ULL * 1000000000ULL);
  EXPECT_EQ(R.Status() & (SCIP | FDONE | FCERR), SCIP);
  R.Bus.memWrite(HSFS, 2, 7);
  EXPECT_EQ(R.Status() & SCIP, SCIP);
  R.Bus.memWrite(HSFC, 2, JedecId);
  EXPECT_EQ(R.Spi.ignoredStarts(), 1u);
  EXPECT_TRUE(R.Spi.commands().empty());
  EXPECT_EQ(R.Spi.cycles().back().Result, sim::SpiCycle::Outcome::Running);
}

TEST(SpiController, PartBusyTimeShowsInItsStatusNotInTheCycle) {
  Rig R("W25Q64");
  R.BiosWrites(true);
  R.Bus.memWrite(VSCC0, 4, 0x2005);
  uint64_t Start = R.Bus.clock().nowNs();
  EXPECT_EQ(R.Cycle(Erase4K, 0x400000), FDONE);
  EXPECT_LT(R.Bus.clock().nowNs() - Start, 100000u) << "the cycle ends long before the erase";
  EXPECT_EQ(R.PartStatus() & 0x03, 0x03) << "busy, WEL still set";
  EXPECT_EQ(R.Cycle(Read(4), 0x400000), FDONE);
  EXPECT_EQ(R.Data(4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF})) << "a busy part does not answer a read";
  EXPECT_EQ(R.Spi.commands().back().Ignored, "busy");
  EXPECT_EQ(R.Bus.memRead(0xFFA00000 + 0x200000, 1), 0xFFu) << "nor a read through the window";
  R.WaitPart();
  EXPECT_GE(R.Bus.clock().nowNs() - Start, 45000000u);
  EXPECT_EQ(R.PartStatus(), 0x00);
  EXPECT_EQ(R.Part.contents()[0x400000], 0xFF);
  EXPECT_EQ(R.Part.contents()[0x401000], Pattern(0x600000)[0x201000]);

  Rig Stuck("W25Q64");
  Stuck.Part.setStaysBusy(true);
  Stuck.BiosWrites(true);
  Stuck.Bus.memWrite(VSCC0, 4, 0x2005);
  Stuck.Cycle(Erase4K, 0x400000);
  Stuck.Bus.clock().advance(3600ULL * 1000000000ULL);
  EXPECT_EQ(Stuck.PartStatus() & 1, 1);
  EXPECT_NE(Stuck.Part.contents()[0x400000], 0xFF);
}

TEST(SpiController, IdentificationAndSfdpCyclesAndTheParameterTableRegisters) {
  for (const sim::SpiPartRow &Row : sim::spiCatalogue()) {
    Rig R(Row.Name, Row.Size >= 0x200000);
    EXPECT_EQ(R.Cycle(JedecId), FDONE);
    Bytes Id = R.Data(3);
    if (Row.JedecIdCommand) {
      EXPECT_EQ(Id, (Bytes{Row.Manufacturer, Row.MemoryType, Row.Capacity})) << Row.Name;
      EXPECT_EQ(R.Bus.memRead(FDATA, 4) & 0xFFFFFF, Row.jedecId()) << Row.Name;
    } else {
      EXPECT_EQ(Id, (Bytes{0xFF, 0xFF, 0xFF})) << Row.Name << ": 0x9F goes unanswered";
    }
    R.Bus.memWrite(PTINX, 4, 0);
    EXPECT_EQ(R.Bus.memRead(PTDATA, 4), Row.hasSfdp() ? 0x50444653u : 0xFFFFFFFFu) << Row.Name;
    if (Row.hasSfdp()) {
      R.Bus.memWrite(PTINX, 4, 0x2000);  // basic table, dword 0
      EXPECT_EQ(R.Bus.memRead(PTDATA, 4), Row.SfdpDword1) << Row.Name;
      EXPECT_EQ(R.Cycle(ReadSfdp64, 0), FDONE);
      EXPECT_EQ(R.Data(64), Bytes(R.Part.sfdp().begin(), R.Part.sfdp().begin() + 64)) << Row.Name;
    }
  }
  Rig Late("W25Q64");
  Late.Part.setSfdpLate(true);
  Late.Cycle(ReadSfdp64, 0);
  Bytes D = Late.Data(5);
  EXPECT_EQ(Bytes(D.begin() + 1, D.end()), (Bytes{'S', 'F', 'D', 'P'}));
}

// Reserved and read-only registers are faults; a memory write to the window is dropped, as the
// PCH drops it (a parallel-flash probe sends such writes), and reaches neither the part nor a fault.
TEST(SpiController, ReservedAndReadOnlyRegistersAreFaultsAndTheWindowIsReadOnly) {
  Rig R("W25Q64");
  R.Bus.memWrite(Base + 0x58, 4, 0);
  R.Bus.memRead(Base + 0x90, 4);
  R.Bus.memWrite(Base + 0x90, 4, 1);
  R.Bus.memRead(Base + 0x06, 4);  // crosses into FADDR
  R.Bus.memWrite(0xFFFF0000, 1, 0x00);
  R.Bus.memWrite(0xFFFFAAAA, 2, 0x00AA);
  EXPECT_EQ(R.Bus.memRead(Base + 0x58, 4), 0x07FF0200u);
  EXPECT_EQ(R.Bus.faults().size(), 4u);
  EXPECT_EQ(R.Spi.droppedWindowWrites(), 2u);
  EXPECT_NE(R.Part.contents()[0x7F0000], 0x00);
  EXPECT_TRUE(R.Spi.commands().empty());
}

}  // namespace
