// The platform's SMM flash service, as the protected-update route finds it through the SMM
// system table at its GUID (PlatformValues.h). A DXE caller hands requests over and asks SMM to
// carry them out; the flash itself is written by the platform's SMM flash code (Flash below),
// which the board supplies for its flash part.
//
// - The interface has three members, in this order: Write(This, Offset, Count, Buffer),
//   Erase(This, Offset), Execute(This, Value). Offsets count from the flash window's base,
//   0xFFA00000; the window is 6 MiB.
// - Write and Erase only queue the request and return EFI_SUCCESS; Write copies the bytes at the
//   call, as a request copied into the SMM communication buffer (modelling choice). A request
//   that leaves the window, a null buffer or a count of 0 returns EFI_INVALID_PARAMETER and
//   poisons the queue: the next Execute carries nothing out and returns EFI_INVALID_PARAMETER.
// - Erase asks for the 4 KiB block that holds Offset.
// - Execute(This, 0) carries out the queued requests in order, each through Flash, stops at the
//   first that fails, empties the queue and returns that request's status (EFI_SUCCESS when all
//   succeeded, and when nothing was queued). Any other value is not a request this service knows:
//   a fault, EFI_INVALID_PARAMETER, the queue dropped.
// - Settings: the first N Execute calls fail with the statuses given, or all fail with one
//   status (EFI_DEVICE_ERROR unless set), before anything is carried out; the queue is dropped,
//   as an SMI that did not run the handler loses its communication buffer (modelling choice).
// - A call whose This is not this service's interface is a fault and returns
//   EFI_INVALID_PARAMETER; nothing is queued.
// - Every call is accounted, in order: member, offset, size (byte count of a Write, 4096 of an
//   Erase; for an Execute those of the first request it ran), the value given to Execute, how
//   many requests it carried out, the flash code's own account of what it did for them (e.g.
//   the SPI cycles it ran) and the status returned.
// - Exceptions of the flash code stay on this side of the call: the call returns
//   EFI_DEVICE_ERROR and a fault says why.
// - The power can fail while the flash code works: it then throws PowerLost. That is no fault:
//   the queue is dropped with SMRAM, the Execute is accounted with EFI_ABORTED and the
//   board's power-loss handler (setPowerLost) runs; it never returns (the caller's code is gone
//   with the power). Without a handler the call returns EFI_ABORTED.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "uefi/Uefi.h"

namespace sim {

struct FlashProtectionInterface;
using FlashProtectionWrite = EFI_STATUS(EFIAPI *)(FlashProtectionInterface *This, UINT64 Offset, UINTN Count,
                                                  const VOID *Buffer);
using FlashProtectionErase = EFI_STATUS(EFIAPI *)(FlashProtectionInterface *This, UINT64 Offset);
using FlashProtectionExecute = EFI_STATUS(EFIAPI *)(FlashProtectionInterface *This, UINTN Value);
struct FlashProtectionInterface {
  FlashProtectionWrite Write;
  FlashProtectionErase Erase;
  FlashProtectionExecute Execute;
};

struct FlashProtectionSettings {
  // The first Execute calls return these statuses, in order, and carry nothing out.
  std::vector<EFI_STATUS> FailingExecutes;
  bool AlwaysFails = false;  // every Execute call fails with FailureStatus
  EFI_STATUS FailureStatus = EFI_DEVICE_ERROR;
};

class FlashProtectionService {
 public:
  static constexpr uint64_t WindowBase = 0xFFA00000ULL;
  static constexpr uint64_t WindowSize = 0x600000ULL;
  static constexpr uint64_t BlockSize = 0x1000;
  static constexpr UINTN ExecuteNow = 0;

  // Thrown by the flash code when the power fails at one of its hardware accesses.
  struct PowerLost {};

  // The platform's SMM flash code for the board's part; offsets count from the window base.
  class Flash {
   public:
    virtual ~Flash() = default;
    virtual EFI_STATUS eraseBlock(uint64_t Offset) = 0;  // the 4 KiB block at Offset (aligned)
    virtual EFI_STATUS write(uint64_t Offset, std::span<const uint8_t> Bytes) = 0;
    // What the code did since it was last asked, e.g. "SPI cycles 12-30"; empty when nothing.
    virtual std::string account() { return {}; }
  };

  enum class Member { Write, Erase, Execute };
  struct Call {
    Member member = Member::Write;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t value = 0;     // Execute: the value given
    size_t carriedOut = 0;  // Execute: requests run through the flash code
    std::string work;       // Execute: the flash code's account
    EFI_STATUS status = EFI_SUCCESS;
  };

  FlashProtectionService(Flash &Code, FlashProtectionSettings Settings = {});
  ~FlashProtectionService();
  FlashProtectionService(const FlashProtectionService &) = delete;
  FlashProtectionService &operator=(const FlashProtectionService &) = delete;

  // What SmmLocateProtocol hands out.
  FlashProtectionInterface *interface() { return &Interface_; }
  // Runs when the flash code reports the power lost; must not return (the board leaves the
  // driver's code from it).
  void setPowerLost(std::function<void()> Handler) { PowerLost_ = std::move(Handler); }

  const std::vector<Call> &calls() const { return Calls_; }
  const std::vector<std::string> &faults() const { return Faults_; }
  size_t queued() const { return Queue_.size(); }

 private:
  struct Request {
    Member kind;
    uint64_t offset;
    std::vector<uint8_t> bytes;
  };
  static FlashProtectionService *Of(FlashProtectionInterface *This);
  static EFI_STATUS EFIAPI WriteEntry(FlashProtectionInterface *This, UINT64 Offset, UINTN Count,
                                      const VOID *Buffer);
  static EFI_STATUS EFIAPI EraseEntry(FlashProtectionInterface *This, UINT64 Offset);
  static EFI_STATUS EFIAPI ExecuteEntry(FlashProtectionInterface *This, UINTN Value);
  EFI_STATUS queue(Request R, uint64_t Size, bool Valid);
  EFI_STATUS execute(UINTN Value);

  FlashProtectionInterface Interface_{};
  Flash &Code_;
  FlashProtectionSettings Settings_;
  std::vector<Request> Queue_;
  bool Poisoned_ = false;
  unsigned Executes_ = 0;
  std::vector<Call> Calls_;
  std::vector<std::string> Faults_;
  std::function<void()> PowerLost_;
  Call Running_;  // the Execute being carried out
};

// "Write @0x001000 4096 -> EFI_SUCCESS", "Erase @0x001000", "Execute(0) ran 1 [SPI cycles 3-40] ->
// EFI_DEVICE_ERROR".
std::string describeFlashProtectionCall(const FlashProtectionService::Call &Call);

}  // namespace sim
