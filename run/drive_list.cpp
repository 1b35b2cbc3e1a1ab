/*
 * Prints a tab-separated table with a row for each drive number, telling what the platform knows
 * of the drive, its size and whether a run would offer it. listDrives gathers the facts and hands
 * them to offerOf, which goes through its tests in order and answers with the first that fails.
 * The size travels through State.SectorCount, and the sized flag tells listDrives whether that
 * value belongs to the current drive.
 */
#include "run/drive_list.h"

#include <cstdio>
#include <string>

#include "disk/disk.h"
#include "disk/disk_backend.h"
#include "run/check_mode.h"
#include "run/drive_selection.h"
#include "run/result_log.h"

namespace {

// Control characters become spaces, so a tab or line end inside a name cannot shift the columns or
// split the row.
std::string field(const std::string& text) {
  std::string clean;
  for (char c : text) clean += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
  return clean.empty() ? "-" : clean;
}

// "yes", or "no: " and why the run would pass the drive over.
std::string offerOf(int drive, const DriveFacts& facts, uint64_t limitSectors, int maxGb,
                    bool* sized) {
  *sized = false;
  if (!facts.Present) return "no: no drive";
  if (drive == 0) return "no: system disk (drive 0)";
  if (facts.Refusal != RefusalNone) return std::string("no: ") + refusalText(facts.Refusal);
  if (readSector(drive, 0) != StatusOk) {
    return State.LastStatus == StatusOpenFailed ? "no: cannot be opened" : "no: unreadable";
  }
  State.SectorCount = 0;
  if (!queryGeometryChecked(drive)) return "no: size unknown";
  *sized = true;
  // Both ends are exclusive: 240000 sectors is still too small, and a size equal to limitSectors
  // is already refused.
  if (State.SectorCount <= MinStickSectors) return "no: too small";
  if (State.SectorCount >= limitSectors) {
    return "no: not below the bound of " + std::to_string(maxGb) + " GB";
  }
  std::string detail;
  int use = platformClaimDrive(drive, &detail);
  // The listing only asks: a drive it could claim is let go at once.
  if (use == DriveFree) platformForgetDrive(drive);
  if (use != DriveFree) return "no: " + driveUseText(use, detail);
  return "yes";
}

}  // namespace

int listDrives(int maxGb) {
  const uint64_t limit = static_cast<uint64_t>(maxGb) * SectorsPerGb;
  std::printf("DRIVE\tNODE\tBY-ID\tVENDOR\tMODEL\tTRANSPORT\tMB\tOFFERED\n");
  for (int drive = 0; drive <= MaxDriveNumber; ++drive) {
    DriveFacts facts{};
    platformDriveFacts(drive, &facts);
    bool sized = false;
    std::string offer = offerOf(drive, facts, limit, maxGb, &sized);
    // The size as the run sees it, also of a drive that is never offered.
    if (!sized && facts.Present) {
      State.SectorCount = 0;
      sized = queryGeometryChecked(drive);
    }
    uint64_t sectors = sized ? State.SectorCount : facts.Sectors;
    std::string size = facts.Present && (sized || sectors != 0) ? megabyteText(sectors) : "-";
    std::printf("%d\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", drive, field(facts.Node).c_str(),
                field(facts.ById).c_str(), field(facts.Vendor).c_str(), field(facts.Model).c_str(),
                field(facts.Transport).c_str(), size.c_str(), offer.c_str());
  }
  std::fflush(stdout);
  return 0;
}
