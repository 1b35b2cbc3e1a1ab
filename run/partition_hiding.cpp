// The stick's volume is made unrecognisable around the re-plug by moving
// the recorded start of partition 1, and put back afterwards.
#include "run/partition_hiding.h"

#include <cstring>

#include "console/console.h"
#include "console/screen_layout.h"
#include "console/text.h"
#include "disk/disk.h"
#include "mbr/mbr_template.h"
#include "run/run_end.h"

namespace {

constexpr int StartOffset = MbrPartitionStartOffset;

bool startBytesAre(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  const uint8_t expected[4] = {b0, b1, b2, b3};
  return std::memcmp(State.TransferBuffer.Bytes + StartOffset, expected, 4) == 0;
}

}  // namespace

void hidePartition() {
  State.HidingInEffect = true;
  if (readSector(State.DriveNumber, 0) != StatusOk) failRun(ReadFailureText, "-445");
  if (startBytesAre(0x3F, 0x00, 0x00, 0x00)) {
    State.TransferBuffer.Bytes[StartOffset + 1] = 0x10;
    for (;;) {
      writeSector(State.DriveNumber, 0);
      if (State.LastStatus != StatusWriteProtected) break;
      printBlankLine();
      printMessageLine("    Stick is tegen schrijven beveiligd, ontgrendel hem.");
      printBlankLine();
      printMessageLine("    Druk daarna op een willekeurige toets");
      waitForAnswer();
    }
  }
  if (startBytesAre(0x00, 0x08, 0x00, 0x00)) {
    State.TransferBuffer.Bytes[StartOffset + 2] = 0x10;
    if (writeSector(State.DriveNumber, 0) != StatusOk) failRun(WriteFailureText, "-473");
  }
}

void restorePartition() {
  if (readSector(State.DriveNumber, 0) != StatusOk) failRun(ReadFailureText, "-487");
  if (startBytesAre(0x3F, 0x10, 0x00, 0x00)) {
    State.TransferBuffer.Bytes[StartOffset + 1] = 0x00;
    if (writeSector(State.DriveNumber, 0) != StatusOk) failRun(WriteFailureText, "-498");
  }
  if (startBytesAre(0x00, 0x08, 0x10, 0x00)) {
    State.TransferBuffer.Bytes[StartOffset + 2] = 0x00;
    if (writeSector(State.DriveNumber, 0) != StatusOk) failRun(WriteFailureText, "-513");
  }
  State.HidingInEffect = false;
}

void putPartitionBack() {
  State.HidingInEffect = false;
  if (readSector(State.DriveNumber, 0) != StatusOk) return;
  if (startBytesAre(0x3F, 0x10, 0x00, 0x00)) {
    State.TransferBuffer.Bytes[StartOffset + 1] = 0x00;
    writeSector(State.DriveNumber, 0);
  } else if (startBytesAre(0x00, 0x08, 0x10, 0x00)) {
    State.TransferBuffer.Bytes[StartOffset + 2] = 0x00;
    writeSector(State.DriveNumber, 0);
  }
}

void replugDialog() {
  hidePartition();
  printBlankLine();
  printMessageLine("    Bij Vista en Windows7: Verwijder nu eerst de stick veilig en plaats hem");
  printMessageLine("    daarna weer. Hij zal nu vragen de stick te formatteren, dat moet geannu-");
  printMessageLine("    leerd worden. Als evt. de stick weer geplaatst is, druk op de spatiebalk.");
  while (readKey() != " ") {
  }
  restorePartition();
  moveCursor(cursorRow() - 3, 0);
  for (int line = 0; line < 3; ++line) printText(repeatChar(79, " "), true);
  moveCursor(cursorRow() - 5, 0);
}
