/*
 * Checks that the device address range is kept free of host memory, so that a simulated device
 * address can never also be a valid host pointer. The first test tries real mappings once a Bus
 * exists. The others feed the two helper steps by hand: parsing the process's mapping list, then
 * finding which parts of the range are still free to reserve.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cerrno>

#include "bus/Bus.h"
#include "bus/HostReservation.h"

namespace sim {
namespace {

using ::testing::HasSubstr;

TEST(HostReservationTest, NoHostMappingCanBePlacedInTheDeviceRangeOnceABusExists) {
  Bus bus;
  for (uint64_t address : {0xFD000000ULL, 0xFE010000ULL, 0xFFA00000ULL, 0xFFFFF000ULL}) {
    void *want = reinterpret_cast<void *>(static_cast<uintptr_t>(address));
    // This flag makes mmap fail with EEXIST instead of moving or replacing a mapping, so the
    // failure proves that the page is already held.
    void *got = mmap(want, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    EXPECT_EQ(got, MAP_FAILED) << std::hex << address;
    EXPECT_EQ(errno, EEXIST);
  }
  // A second bus in the same process finds the range already reserved and carries on.
  Bus second;
  EXPECT_EQ(second.memRead(Bus::DeviceRangeBase, 1), 0xFFu);
}

TEST(HostReservationTest, MapsTextGivesRangesAndWhetherTheyCanBeAccessed) {
  auto mappings = parseHostMappings(
      "55d0c0a00000-55d0c0a21000 r-xp 00000000 fd:01 1234   /usr/bin/x\n"
      "8fff7000-10007fff8000 ---p 00000000 00:00 0\n"
      "7ffd1000-7ffd2000 rw-p 00000000 00:00 0                  [stack]\n"
      "garbage line\n");
  // The malformed fourth line is skipped without spoiling the others.
  ASSERT_EQ(mappings.size(), 3u);
  EXPECT_EQ(mappings[0].begin, 0x55d0c0a00000ULL);
  EXPECT_EQ(mappings[0].end, 0x55d0c0a21000ULL);
  EXPECT_TRUE(mappings[0].accessible);
  EXPECT_FALSE(mappings[1].accessible);
  EXPECT_TRUE(mappings[2].accessible);
}

TEST(HostReservationTest, HolesAreTheFreePartsAndAccessibleMappingsAreRefused) {
  constexpr uint64_t Begin = 0xFD000000ULL;
  constexpr uint64_t End = 0x100000000ULL;
  struct Case {
    const char *name;
    std::vector<HostMapping> mappings;
    bool ok;
    std::vector<std::pair<uint64_t, uint64_t>> holes;
  };
  // Ends are exclusive. In the partly held row the two inaccessible mappings leave one hole before
  // 0xFE000000 and one from 0xFE100000 to 0xFF000000. A single accessible page refuses the whole
  // range.
  const Case cases[] = {
      {"nothing there", {{0x400000, 0x500000, true}}, true, {{Begin, End}}},
      // A sanitizer's shadow gap already covers the range with no access.
      {"shadow gap", {{0x8FFF7000ULL, 0x10007FFF8000ULL, false}}, true, {}},
      {"partly held",
       {{0xFE000000ULL, 0xFE100000ULL, false}, {0xFF000000ULL, End, false}},
       true,
       {{Begin, 0xFE000000ULL}, {0xFE100000ULL, 0xFF000000ULL}}},
      {"host memory inside", {{0xFE000000ULL, 0xFE001000ULL, true}}, false, {}},
      {"host memory across the end", {{0xFFFFF000ULL, 0x100001000ULL, true}}, false, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<HostMapping> holes;
    std::string problem;
    ASSERT_EQ(findReservationHoles(c.mappings, Begin, End, &holes, &problem), c.ok);
    // A refused range is judged by its message alone; the holes are not compared.
    if (!c.ok) {
      EXPECT_THAT(problem, HasSubstr("mapped with access"));
      continue;
    }
    std::vector<std::pair<uint64_t, uint64_t>> got;
    for (const HostMapping &hole : holes) got.emplace_back(hole.begin, hole.end);
    EXPECT_EQ(got, c.holes);
  }
}

}  // namespace
}  // namespace sim
