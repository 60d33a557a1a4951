// Runtime services through the system table: variables with their size rules, and
// ConvertPointer at boot time.
#include "FirmwareFixture.h"

namespace fwtest {
namespace {

// The tests seed a simulated board's variables through Config, boot it, and call its runtime
// services table the way a driver would. Config has to be filled before boot(), which is what
// makes the variables visible to GetVariable. Output arguments start from recognisable filler, so
// both a write and the lack of one can be seen afterwards. Fw keeps a call log and a fault list
// for the booted board. The tests read these after their calls, to tell a refused argument from a
// call to a service the simulation does not provide.
constexpr EFI_GUID BootFlowGuid = sim::platform::BootFlowVariable;
constexpr EFI_GUID RomHoleUpdateGuid = sim::platform::RomHoleUpdateVariable;
constexpr uint32_t Nv = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// The two variables differ in length, attributes and vendor GUID, so an answer taken from the
// wrong one shows up. BootFlow holds four bytes, the little-endian form of 2. The other holds one
// byte and has boot-service access alone.
class RuntimeServicesTest : public FirmwareTest {
 protected:
  void SetUp() override {
    Config.variables = {
        {u"BootFlow", BootFlowGuid, Nv, {2, 0, 0, 0}},
        {u"UpdateLogoRomHoleSuccessfully", RomHoleUpdateGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, {0xAA}},
    };
    boot();
  }
};

TEST_F(RuntimeServicesTest, GetVariableFollowsTheSizeAndAttributeRules) {
  // One call and its expected traces. size is what the caller passes in, sizeAfter what the same
  // variable holds afterwards: a 16-byte buffer for BootFlow comes back as 4, and a failed lookup
  // leaves 4 as it was.
  struct Case {
    const char *what;
    const char16_t *name;  // null: pass a null name
    const EFI_GUID *guid;
    bool nullAttributes;
    bool nullSize;
    UINTN size;
    bool nullData;
    EFI_STATUS expected;
    UINTN sizeAfter;
    bool attributesWritten;
    bool dataWritten;
  };
  const Case Cases[] = {
      {"exact size", u"BootFlow", &BootFlowGuid, false, false, 4, false, EFI_SUCCESS, 4, true, true},
      {"larger buffer", u"BootFlow", &BootFlowGuid, false, false, 16, false, EFI_SUCCESS, 4, true, true},
      {"no attributes wanted", u"BootFlow", &BootFlowGuid, true, false, 4, false, EFI_SUCCESS, 4, false, true},
      {"buffer too small", u"BootFlow", &BootFlowGuid, false, false, 3, false, EFI_BUFFER_TOO_SMALL, 4, true,
       false},
      {"size query", u"BootFlow", &BootFlowGuid, false, false, 0, true, EFI_BUFFER_TOO_SMALL, 4, true, false},
      {"null data, size large enough", u"BootFlow", &BootFlowGuid, false, false, 4, true, EFI_INVALID_PARAMETER, 4,
       false, false},
      {"one byte into a u32", u"UpdateLogoRomHoleSuccessfully", &RomHoleUpdateGuid, false, false, 4, false,
       EFI_SUCCESS, 1, true, true},
      {"wrong vendor", u"BootFlow", &RomHoleUpdateGuid, false, false, 4, false, EFI_NOT_FOUND, 4, false, false},
      {"a prefix of the name", u"Boot", &BootFlowGuid, false, false, 4, false, EFI_NOT_FOUND, 4, false, false},
      {"a longer name", u"BootFlowX", &BootFlowGuid, false, false, 4, false, EFI_NOT_FOUND, 4, false, false},
      {"null name", nullptr, &BootFlowGuid, false, false, 4, false, EFI_INVALID_PARAMETER, 4, false, false},
      {"null guid", u"BootFlow", nullptr, false, false, 4, false, EFI_INVALID_PARAMETER, 4, false, false},
      {"null size", u"BootFlow", &BootFlowGuid, false, true, 4, false, EFI_INVALID_PARAMETER, 4, false, false},
  };
  for (const Case &C : Cases) {
    // GetVariable takes a non-const name, hence the mutable copy. For a null name the copy is
    // merely empty, so that the comparisons below still work; the call itself gets the null.
    std::u16string Name = C.name != nullptr ? C.name : u"";
    UINT32 Attributes = 0xDEADBEEF;
    UINTN Size = C.size;
    // Sixteen bytes match the largest size a case passes, so the buffer is as big as the call is
    // told.
    uint8_t Data[16];
    std::memset(Data, 0x5A, sizeof(Data));
    EFI_STATUS Status = rt()->GetVariable(C.name != nullptr ? Name.data() : nullptr, const_cast<EFI_GUID *>(C.guid),
                                          C.nullAttributes ? nullptr : &Attributes, C.nullSize ? nullptr : &Size,
                                          C.nullData ? nullptr : Data);
    EXPECT_EQ(Status, C.expected) << C.what;
    if (!C.nullSize) {
      EXPECT_EQ(Size, C.sizeAfter) << C.what;
    }
    // Attributes are expected for a buffer that is too small as well as for a success. They stay
    // at the filler when the lookup or the argument check fails.
    if (C.attributesWritten) {
      EXPECT_EQ(Attributes, Name == u"BootFlow" ? Nv : EFI_VARIABLE_BOOTSERVICE_ACCESS) << C.what;
    } else {
      EXPECT_EQ(Attributes, 0xDEADBEEF) << C.what;
    }
    if (C.dataWritten) {
      EXPECT_EQ(Data[0], Name == u"BootFlow" ? 2 : 0xAA) << C.what;
      // Size now holds the variable's length, so this is the first byte after the copied data:
      // Data[4] for BootFlow, Data[1] for the one-byte variable.
      EXPECT_EQ(Data[Size], 0x5A) << C.what << ": nothing written past the variable";
    } else {
      EXPECT_EQ(Data[0], 0x5A) << C.what;
    }
  }
  // Refused calls are logged too, so the count equals the number of cases. This holds because
  // SetUp boots once and the loop does not boot again.
  EXPECT_EQ(Fw->calls().size(), std::size(Cases));
  EXPECT_EQ(Fw->calls()[0].service, "GetVariable");
  EXPECT_NE(Fw->calls()[0].detail.find("\"BootFlow\""), std::string::npos);
}

// A variable that holds no bytes (a board can be given one) reads as present and empty: the
// call succeeds with a size of 0 and leaves the caller's buffer alone.
class EmptyVariableTest : public FirmwareTest {};

// The base fixture is used directly because the variable list must be this one when boot() runs.
TEST_F(EmptyVariableTest, ReadsAsPresentWithNoBytes) {
  Config.variables = {{u"BootFlow", BootFlowGuid, Nv, {}}};
  boot();
  UINT32 Attributes = 0;
  UINTN Size = 4;
  uint8_t Data[4] = {0x5A, 0x5A, 0x5A, 0x5A};
  EFI_STATUS Status = rt()->GetVariable(const_cast<CHAR16 *>(u"BootFlow"), const_cast<EFI_GUID *>(&BootFlowGuid),
                                        &Attributes, &Size, Data);
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Size, 0u);
  EXPECT_EQ(Attributes, Nv);
  EXPECT_EQ(Data[0], 0x5A);
}

// Success here means the pointer is accepted and left as it is. A null pointer passes only with
// EFI_OPTIONAL_PTR in the disposition.
TEST_F(RuntimeServicesTest, ConvertPointerLeavesBootTimePointersAlone) {
  struct Case {
    const char *what;
    bool nullAddress;
    void *pointer;
    UINTN disposition;
    EFI_STATUS expected;
  };
  int Target = 0;
  const Case Cases[] = {
      {"a pointer", false, &Target, 0, EFI_SUCCESS},
      {"a register block address", false, reinterpret_cast<void *>(0xFE010000ULL), 0, EFI_SUCCESS},
      {"a null pointer marked optional", false, nullptr, EFI_OPTIONAL_PTR, EFI_SUCCESS},
      {"a null pointer not marked optional", false, nullptr, 0, EFI_INVALID_PARAMETER},
      {"no address", true, nullptr, 0, EFI_INVALID_PARAMETER},
  };
  for (const Case &C : Cases) {
    // A fresh copy for each case, so the comparison with C.pointer shows that neither success nor
    // refusal changed it. The register address is only a number here and is not dereferenced.
    VOID *Pointer = C.pointer;
    EXPECT_EQ(rt()->ConvertPointer(C.disposition, C.nullAddress ? nullptr : &Pointer), C.expected) << C.what;
    EXPECT_EQ(Pointer, C.pointer) << C.what;
  }
  // A refused argument is an ordinary error status, not a fault.
  EXPECT_TRUE(Fw->faults().empty());
}

// Takes offset and name from one token, so the name expected in the fault text cannot drift from
// the slot that is called.
#define RT_SLOT(Member) \
  Slot { offsetof(EFI_RUNTIME_SERVICES, Member), #Member }
TEST_F(RuntimeServicesTest, EveryOtherMemberIsAFault) {
  const Slot Unimplemented[] = {
      RT_SLOT(GetTime),
      RT_SLOT(SetTime),
      RT_SLOT(GetWakeupTime),
      RT_SLOT(SetWakeupTime),
      RT_SLOT(SetVirtualAddressMap),
      RT_SLOT(GetNextVariableName),
      RT_SLOT(SetVariable),
      RT_SLOT(GetNextHighMonotonicCount),
      Slot{offsetof(EFI_RUNTIME_SERVICES, ResetSystem), "ResetSystem", false},
      RT_SLOT(UpdateCapsule),
      RT_SLOT(QueryCapsuleCapabilities),
      RT_SLOT(QueryVariableInfo),
  };
  // Steps through the table one pointer at a time from the end of its header, so a member missing
  // from the list above is still checked for null.
  for (size_t Offset = sizeof(EFI_TABLE_HEADER); Offset < sizeof(EFI_RUNTIME_SERVICES); Offset += sizeof(void *)) {
    EXPECT_NE(SlotAt(rt(), Offset), nullptr) << "runtime services slot at offset " << Offset;
  }
  for (const Slot &S : Unimplemented) {
    EFI_STATUS Status = SlotAt(rt(), S.offset)();
    // ResetSystem returns nothing, so whatever the generic call yields for it is not compared.
    if (S.returnsStatus) {
      EXPECT_EQ(Status, EFI_UNSUPPORTED) << S.name;
    }
    EXPECT_EQ(Fw->faults().back(), std::string("driver called unimplemented runtime service ") + S.name);
  }
  // back() sees only the latest fault; the total shows that no call recorded a second one.
  EXPECT_EQ(Fw->faults().size(), std::size(Unimplemented));
}

}  // namespace
}  // namespace fwtest
