// The CMOS byte of the logo choice as the board holds it: byte 0x54 of the standard bank,
// which the driver selects by writing index 0xD4 and so leaves NMI masked. A board setting
// that names the index instead of the byte is refused.
#include "Scenario.h"

namespace {

using namespace scenario;

TEST(CmosChoice, ByteFiftyFourIsReadThroughIndexD4AndNmiStaysMasked) {
  struct Case {
    const char *What;
    std::map<uint8_t, uint8_t> Cmos;
    std::vector<std::string> Served;
    bool Fault;
  } Cases[] = {
      {"byte 0x54 is 3", {{0x54, 3}}, {"row1", "row2"}, false},
      {"byte 0x54 unset", {}, {"row1", "row3"}, false},
      {"byte 0x55 is 3: another byte", {{0x55, 3}}, {"row1", "row3"}, false},
      {"0xD4 names no byte", {{0xD4, 3}}, {"row1", "row3"}, true},
  };
  for (const Case &K : Cases) {
    SCOPED_TRACE(K.What);
    sim::BoardConfig C = Config(Flash::Default().Build());
    C.Cmos = K.Cmos;
    sim::BootReport R = sim::Board(C).Boot();
    EXPECT_EQ(Served(Instance(R, "PrimaryBadging")), K.Served);
    EXPECT_TRUE(R.NmiMasked) << "the driver does not unmask NMI after reading its choice";
    EXPECT_EQ(Accesses(R, sim::AccessKind::IoWrite, 0x70), Accesses(R, sim::AccessKind::IoRead, 0x71));
    if (K.Fault) {
      ASSERT_EQ(R.Faults.size(), 1u);
      EXPECT_NE(R.Faults[0].find("CMOS byte 0xD4 does not exist"), std::string::npos) << R.Faults[0];
      EXPECT_TRUE(R.Pool.clean());
    } else {
      EXPECT_TRUE(Clean(R));
    }
  }
}

}  // namespace
