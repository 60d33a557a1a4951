/*
 * Simulates a flash service that queues write and erase requests and carries them out on a later
 * Execute. The driver calls static entry points through an interface table; each maps the
 * interface pointer back to its live service object and keeps standard exceptions from reaching
 * the driver. One invalid request poisons the batch, so the next Execute refuses all of it.
 * Execute empties the queue whatever its outcome, and a power loss during it is logged before the
 * board is told.
 */
#include "uefi/FlashProtectionService.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <set>

#include "uefi/Firmware.h"

namespace sim {

namespace {

// The live services, so that a call can tell its own interface from any other pointer.
std::set<FlashProtectionService *> &Live() {
  // Constructors and destructors keep this set current, so a destroyed service is no longer found.
  static std::set<FlashProtectionService *> Services;
  return Services;
}

std::string Hex(uint64_t Value, int Digits) {
  char Text[32];
  // Digits is a minimum: 0x1000 with 6 digits gives 0x001000, and longer values print in full.
  std::snprintf(Text, sizeof(Text), "0x%0*llX", Digits, static_cast<unsigned long long>(Value));
  return Text;
}

}  // namespace

FlashProtectionService::FlashProtectionService(Flash &Code, FlashProtectionSettings Settings)
    : Code_(Code), Settings_(Settings) {
  Interface_.Write = WriteEntry;
  Interface_.Erase = EraseEntry;
  Interface_.Execute = ExecuteEntry;
  Live().insert(this);
}

FlashProtectionService::~FlashProtectionService() { Live().erase(this); }

// Compares addresses only and never reads through This, so a null or foreign pointer simply gives
// nullptr.
FlashProtectionService *FlashProtectionService::Of(FlashProtectionInterface *This) {
  for (FlashProtectionService *S : Live()) {
    if (S->interface() == This) return S;
  }
  return nullptr;
}

// Logs the request whether or not it is valid. An invalid one is not queued but sets Poisoned_,
// which lasts until the next Execute. The log fields are copied first because R may be moved into
// the queue.
EFI_STATUS FlashProtectionService::queue(Request R, uint64_t Size, bool Valid) {
  Call C;
  C.member = R.kind;
  C.offset = R.offset;
  C.size = Size;
  if (Valid) {
    Queue_.push_back(std::move(R));
    C.status = EFI_SUCCESS;
  } else {
    Poisoned_ = true;
    C.status = EFI_INVALID_PARAMETER;
  }
  Calls_.push_back(std::move(C));
  return Calls_.back().status;
}

EFI_STATUS EFIAPI FlashProtectionService::WriteEntry(FlashProtectionInterface *This, UINT64 Offset, UINTN Count,
                                                     const VOID *Buffer) {
  FlashProtectionService *S = Of(This);
  if (S == nullptr) return EFI_INVALID_PARAMETER;
  try {
    // Offset is checked before the subtraction so that it cannot wrap, and Count is compared with
    // the room left because Offset + Count could overflow. At WindowSize - 1, a Count of 1 passes
    // and 2 fails.
    bool Valid = Buffer != nullptr && Count != 0 && Offset < WindowSize && Count <= WindowSize - Offset;
    Request R{Member::Write, Offset, {}};
    if (Valid) {
      const auto *Bytes = static_cast<const uint8_t *>(Buffer);
      // The bytes are copied now, so the caller may reuse its buffer before Execute. A rejected
      // request never has its buffer read.
      R.bytes.assign(Bytes, Bytes + Count);
    }
    return S->queue(std::move(R), Count, Valid);
  } catch (const std::exception &E) {
    S->Faults_.push_back(std::string("Write failed inside SMM: ") + E.what());
    return EFI_DEVICE_ERROR;
  }
}

EFI_STATUS EFIAPI FlashProtectionService::EraseEntry(FlashProtectionInterface *This, UINT64 Offset) {
  FlashProtectionService *S = Of(This);
  if (S == nullptr) return EFI_INVALID_PARAMETER;
  try {
    // Offset need not be block-aligned here; execute rounds it down.
    return S->queue(Request{Member::Erase, Offset, {}}, BlockSize, Offset < WindowSize);
  } catch (const std::exception &E) {
    S->Faults_.push_back(std::string("Erase failed inside SMM: ") + E.what());
    return EFI_DEVICE_ERROR;
  }
}

EFI_STATUS EFIAPI FlashProtectionService::ExecuteEntry(FlashProtectionInterface *This, UINTN Value) {
  FlashProtectionService *S = Of(This);
  if (S == nullptr) return EFI_INVALID_PARAMETER;
  bool Lost = false;
  try {
    return S->execute(Value);
  } catch (const PowerLost &) {
    // Kept apart from the other exceptions: a power loss is an expected outcome, not a fault.
    Lost = true;
  } catch (const std::exception &E) {
    S->Faults_.push_back(std::string("Execute failed inside SMM: ") + E.what());
    S->Queue_.clear();
    S->Poisoned_ = false;
    return EFI_DEVICE_ERROR;
  }
  // Out of the handler first: the exception is gone before the board leaves the driver's
  // frames, so nothing of it is left behind.
  if (Lost) {
    S->Queue_.clear();
    S->Poisoned_ = false;
    // Everything is recorded before PowerLost_ is called, since that callback may not return here.
    // The interrupted call keeps the carriedOut count it had reached.
    S->Calls_.push_back(std::move(S->Running_));
    S->Calls_.back().status = EFI_ABORTED;
    S->Calls_.back().work = S->Code_.account();
    if (S->PowerLost_) S->PowerLost_();
  }
  return EFI_ABORTED;
}

EFI_STATUS FlashProtectionService::execute(UINTN Value) {
  // Counts every call, including ones with a wrong Value, so those use up an entry of
  // FailingExecutes too.
  ++Executes_;
  // Kept as a member while it runs: a power loss inside the flash code accounts it from there.
  Running_ = Call{};
  Call &C = Running_;
  C.member = Member::Execute;
  C.value = Value;
  // The log entry describes only the first queued request, however many follow it.
  if (!Queue_.empty()) {
    C.offset = Queue_.front().offset;
    C.size = Queue_.front().kind == Member::Erase ? BlockSize : Queue_.front().bytes.size();
  }
  std::vector<Request> Requests;
  // Taking the queue and the poison flag up front means a refused or failed Execute still discards
  // its requests; the driver has to queue them again.
  Requests.swap(Queue_);
  bool Poisoned = Poisoned_;
  Poisoned_ = false;

  if (Value != ExecuteNow) {
    Faults_.push_back("Execute called with " + std::to_string(Value) + "; only 0 carries the requests out");
    C.status = EFI_INVALID_PARAMETER;
  } else if (Settings_.AlwaysFails) {
    C.status = Settings_.FailureStatus;
  } else if (Executes_ <= Settings_.FailingExecutes.size()) {
    // Executes_ starts at 1, hence the - 1: with two entries, calls one and two return entries 0
    // and 1, and the third runs normally. A scripted status carries nothing out, even if it is a
    // success code.
    C.status = Settings_.FailingExecutes[Executes_ - 1];
  } else if (Poisoned) {
    C.status = EFI_INVALID_PARAMETER;
  } else {
    C.status = EFI_SUCCESS;
    // Stops at the first error without undoing earlier requests. An empty queue succeeds with
    // nothing done.
    for (const Request &R : Requests) {
      // Rounds an erase down to its block start: BlockSize + 5 erases the block at BlockSize.
      // Writes keep their exact offset.
      EFI_STATUS Status = R.kind == Member::Erase ? Code_.eraseBlock(R.offset - R.offset % BlockSize)
                                                  : Code_.write(R.offset, R.bytes);
      // Counted once the flash call returns, so a failing request is included: if the second of
      // three fails, this ends at 2, whereas a power loss during the second leaves it at 1.
      ++C.carriedOut;
      if (EFI_ERROR(Status)) {
        C.status = Status;
        break;
      }
    }
    C.work = Code_.account();
  }
  Calls_.push_back(std::move(C));
  return Calls_.back().status;
}

// Gives one line per call, such as "Write @0x001000 256 -> EFI_SUCCESS". For Execute, the request
// count and the work text appear only when there is something to show.
std::string describeFlashProtectionCall(const FlashProtectionService::Call &Call) {
  using Member = FlashProtectionService::Member;
  std::string Line;
  switch (Call.member) {
    case Member::Write:
      Line = "Write @" + Hex(Call.offset, 6) + " " + std::to_string(Call.size);
      break;
    case Member::Erase:
      Line = "Erase @" + Hex(Call.offset, 6);
      break;
    case Member::Execute:
      Line = "Execute(" + std::to_string(Call.value) + ")";
      if (Call.carriedOut != 0) Line += " ran " + std::to_string(Call.carriedOut);
      if (!Call.work.empty()) Line += " [" + Call.work + "]";
      break;
  }
  return Line + " -> " + StatusText(Call.status);
}

}  // namespace sim
