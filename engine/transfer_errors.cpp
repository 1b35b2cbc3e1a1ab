#include "engine/transfer_errors.h"

#include "engine/engine_report.h"
#include "record/run_state.h"

namespace {

struct TransferError {
  int Status;
  const char* Message;
  const char* Code;
};

TransferError FirstError{0, nullptr, nullptr};
// Whether the sector noted came from a transfer of one sector: a failed
// request of many says only that something from its first sector on
// failed, and gives way to any sector seen to fail on its own.
bool ExactUnreadable = false;
bool ExactUnwritable = false;

void noteFailedSector(bool& seen, uint64_t& from, bool& exact) {
  bool one = State.LastCount == 1;
  if (seen && exact && !one) return;
  if (!seen || (one && !exact) || State.LastLba < from) from = State.LastLba;
  seen = true;
  exact = exact || one;
}

}  // namespace

void resetTransferErrors() {
  FirstError = {0, nullptr, nullptr};
  ExactUnreadable = false;
  ExactUnwritable = false;
}

void lostOrFail(const char* message, const char* code) {
  if (!isTransferError(State.LastStatus)) engineFailAfterRestore(message, code);
  if (FirstError.Message == nullptr) FirstError = {State.LastStatus, message, code};
  if (State.LastWrite) {
    noteFailedSector(State.Unwritable, State.UnwritableFrom, ExactUnwritable);
  } else {
    noteFailedSector(State.Unreadable, State.UnreadableFrom, ExactUnreadable);
  }
}

void showTransferErrors() {
  if (FirstError.Message == nullptr) return;
  reportBlankLine();
  reportText(FirstError.Message, false);
  reportInteger(FirstError.Status);
  reportLine(FirstError.Code);
}
