#include "mbr/safe_repair.h"

#include "console/console.h"
#include "console/screen_layout.h"
#include "console/text.h"
#include "disk/disk.h"
#include "disk/disk_backend.h"
#include "mbr/mbr_template.h"
#include "record/failure_text.h"
#include "record/le_bytes.h"
#include "record/mbr_layout.h"
#include "record/tags.h"

namespace {

constexpr uint64_t PartitionStart = 63;
constexpr uint64_t SectorsPerTrack = 63;
constexpr uint64_t MaxPartitionEnd = 0xFFFFFFFFULL;

// Only a key pressed after the question was asked answers it.
bool answerIsYes() {
  discardTypedKeys();
  return upperCase(waitForAnswer()) == "J";
}

}  // namespace

uint64_t safePartitionSectors(uint64_t goodSectors, uint64_t certainSectors,
                              uint32_t logicalSectorBytes) {
  uint64_t good = goodSectors / SectorsPerMb * SectorsPerMb;
  if (certainSectors != 0 && certainSectors < good) good = certainSectors;
  // The table counts in the disk's own sectors.
  uint64_t unit = logicalSectorBytes > SectorSize ? logicalSectorBytes / SectorSize : 1;
  good /= unit;
  // Its fields hold 32 bits: the partition ends below 2^32 sectors.
  if (good > MaxPartitionEnd) good = MaxPartitionEnd;
  // The partition starts at sector 63: those sectors come off first, so
  // that the partition ends inside the good area.
  if (good < PartitionStart) return 0;
  uint64_t room = good - PartitionStart;
  return room - room % SectorsPerTrack;
}

namespace {

// The partition for the run's stick, in its own sectors.
uint64_t partitionForStick() {
  DriveFacts facts;
  uint32_t logical = platformDriveFacts(State.DriveNumber, &facts) ? facts.LogicalSectorBytes : 0;
  return safePartitionSectors(State.Verdict.GoodSectors, State.CertainGoodSectors, logical);
}

// A disk signature for one stick: random and never 0, so that two
// repaired sticks plugged in together do not share a disk identifier
// (some systems take the second such disk offline).
uint32_t freshDiskSignature() {
  uint64_t bits = freshBits();
  auto high = static_cast<uint32_t>(bits >> 32);
  // freshBits is odd, so its low half is never 0.
  return high != 0 ? high : static_cast<uint32_t>(bits);
}

}  // namespace

bool repairFits() { return partitionForStick() > 0; }

int writeSafeMbr() {
  uint64_t size = partitionForStick();
  loadMbrTemplate();
  putLe32(State.TransferBuffer.Bytes + MbrDiskSignatureOffset, freshDiskSignature());
  putLe32(State.TransferBuffer.Bytes + MbrPartitionSizeOffset, static_cast<uint32_t>(size));
  return writeSector(State.DriveNumber, 0);
}

Text offerRepair() {
  setTextColour(ColourRed);
  printBlankLine();
  printMessageLine("    Herstellen door een nieuw MBR te schrijven? (j/n)");
  moveCursor(cursorRow() - 1, 56);
  if (!answerIsYes()) {
    setTextColour(ColourBlack);
    printMessageLine("Niets geschreven.");
    printBlankLine();
    printMessageLine("    Alvorens de stick eruit te halen: eerst uitwerpen of ontkoppelen");
    printMessageLine("    (bijv. eject of umount).");
    return "";
  }
  printBlankLine();
  printBlankLine();
  printMessageLine("    Er zal nu een nieuw MBR geschreven worden met veilige grootte.");
  printMessageLine("    Alle gegevens op de stick zullen verloren gaan. Zeker weten? (j/n)");
  moveCursor(cursorRow() - 1, 73);
  if (!answerIsYes()) {
    setTextColour(ColourBlack);
    return "Nee.";
  }
  printBlankLine();
  printBlankLine();
  setTextColour(ColourBlack);
  if (writeSafeMbr() != StatusOk) {
    reportTransferError(WriteFailureText, "-334");
    return "";
  }
  State.Repaired = true;
  printMessageLine("    Gedaan. Verwijder nu de stick veilig, plaats hem weer en formatteer hem.");
  // The system must see the new partition before anyone formats it.
  if (platformRereadPartitions(State.DriveNumber) != StatusOk) {
    printMessageLine("    (Het systeem kent de nieuwe indeling pas na het opnieuw plaatsen.)");
  }
  return "";
}
