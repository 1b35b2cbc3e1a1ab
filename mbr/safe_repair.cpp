// The repair: a new sector 0 whose one partition covers only the part of
// the stick the test found good.
#include "mbr/safe_repair.h"

#include "console/console.h"
#include "console/screen_layout.h"
#include "console/text.h"
#include "disk/disk.h"
#include "mbr/mbr_template.h"
#include "run/run_driver.h"
#include "run/run_state.h"

namespace {

constexpr uint64_t PartitionStart = 63;

bool answerIsYes() { return upperCase(waitForAnswer()) == "J"; }

}  // namespace

uint64_t safePartitionSectors(const std::string& goodMbText, uint64_t certainSectors) {
  uint64_t megabytes = static_cast<uint64_t>(numberValue(goodMbText));
  uint64_t good = megabytes * 2048;
  if (certainSectors != 0 && certainSectors < good) good = certainSectors;
  // The partition starts at sector 63: those sectors come off first, so
  // that the partition ends inside the good area.
  if (good < PartitionStart) return 0;
  uint64_t room = good - PartitionStart;
  return room - room % 63;
}

void writeSafeMbr() {
  uint64_t size = safePartitionSectors(State.GoodMbText, State.CertainGoodSectors);
  Text sizeText = rightText("0000000" + hexText(size), 8);
  loadMbrTemplate();
  for (int pair = 0; pair < 4; ++pair) {
    Text digits = midText(sizeText, 7 - 2 * pair, 2);
    State.TransferBuffer.Bytes[458 + pair] =
        static_cast<uint8_t>(static_cast<uint64_t>(numberValue("&h" + digits)) & 0xFF);
  }
  if (writeSector(State.DriveNumber, 0) != StatusOk) {
    reportTransferError(WriteFailureText, "-334");
  }
}

void offerRepair() {
  State.TextColour = ColourRed;
  setForeground(ColourRed);
  printBlankLine();
  printMessageLine("    Herstellen door een nieuw MBR te schrijven? (j/n)");
  moveCursor(cursorRow() - 1, 56);
  if (!answerIsYes()) {
    State.TextColour = ColourBlack;
    setForeground(ColourBlack);
    printMessageLine("Niets geschreven.");
    printBlankLine();
    printMessageLine("    Voor Vista en Windows7: Alvorens nog iets met de stick te doen, eerst");
    printMessageLine("    weer veilig verwijderen.");
    endRun();
  }
  printBlankLine();
  printBlankLine();
  printMessageLine("    Er zal nu een nieuw MBR geschreven worden met veilige grootte.");
  printMessageLine("    Alle gegevens op de stick zullen verloren gaan. Zeker weten? (j/n)");
  moveCursor(cursorRow() - 1, 73);
  if (!answerIsYes()) {
    State.TextColour = ColourBlack;
    setForeground(ColourBlack);
    endRun("Nee.");
  }
  printBlankLine();
  printBlankLine();
  State.TextColour = ColourBlack;
  setForeground(ColourBlack);
  printMessageLine("    Gedaan. Verwijder nu de stick veilig, plaats hem weer en formatteer hem.");
  writeSafeMbr();
  endRun();
}
