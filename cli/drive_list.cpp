#include "cli/drive_list.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "admission/admission.h"
#include "cli/refusal_text.h"
#include "disk/disk.h"
#include "disk/disk_backend.h"
#include "outcome/exit_codes.h"
#include "outcome/json_text.h"
#include "outcome/result_log.h"
#include "outcome/standard_output.h"
#include "record/run_state.h"

namespace {

// A column: no name can split the line or its columns (a tab is \x09).
std::string field(const std::string& text) { return text.empty() ? "-" : escapedName(text); }

// What --list says of one drive.
struct ListedDrive {
  DriveFacts Facts;
  bool Sized;
  uint64_t Sectors;
  bool Offered;
  std::string Reason;     // why not, when not offered
  int OpenErrno;          // why it cannot be opened (0: it opens, or not known)
  std::string OpenError;  // the same in the system's words, or ""
};

// Why the run would pass the drive over, or "" when it would offer it:
// the part of the admission that takes nothing, and what uses the stick
// as far as can be seen without taking it.
std::string reasonOf(int drive, ListedDrive* listed, uint64_t limitSectors, int maxGb) {
  Admission admission = offeredDrive(drive, limitSectors);
  if (admission.Reason == RefusedDriveZero) {
    // Only read; a run goes on without it when it has the rights.
    if (readSector(0, 0) != StatusOk && State.LastStatus == StatusOpenFailed) {
      admission.Status = StatusOpenFailed;
      admission.OpenError = platformOpenError(0, false);
    }
  }
  if (admission.Status == StatusOpenFailed) {
    listed->OpenErrno = admission.OpenError;
    listed->OpenError =
        admission.OpenError != 0 ? std::strerror(admission.OpenError) : "cannot be opened";
  }
  if (admission.Reason == RefusedDriveZero && !listed->OpenError.empty())
    return listRefusalText(admission, maxGb) + "; cannot be opened: " + listed->OpenError;
  if (admission.Reason == Admitted || admission.Reason == RefusedTooSmall ||
      admission.Reason == RefusedOverBound) {
    listed->Sized = true;
    listed->Sectors = admission.Sectors;
  }
  if (admission.Reason != Admitted) return listRefusalText(admission, maxGb);
  admission = stickInUse(drive);
  return admission.Reason == Admitted ? "" : listRefusalText(admission, maxGb);
}

ListedDrive listDrive(int drive, uint64_t limitSectors, int maxGb) {
  ListedDrive listed{};
  platformDriveFacts(drive, &listed.Facts);
  listed.Reason = reasonOf(drive, &listed, limitSectors, maxGb);
  listed.Offered = listed.Reason.empty();
  // The size as the run sees it, also of a drive that is never offered.
  if (!listed.Sized && listed.Facts.Present) {
    // Reached when reasonOf returned before it had a size. If the query fails, the platform's own
    // count stands in, and a count of 0 there leaves the size unknown, shown as "-" or null.
    State.SectorCount = 0;
    listed.Sized = queryGeometryChecked(drive);
    listed.Sectors = listed.Sized ? State.SectorCount : listed.Facts.Sectors;
    listed.Sized = listed.Sized || listed.Sectors != 0;
  }
  return listed;
}

std::string lineOf(int drive, const ListedDrive& listed) {
  const DriveFacts& facts = listed.Facts;
  std::string size = listed.Sized ? megabyteText(listed.Sectors) : "-";
  return std::to_string(drive) + '\t' + field(facts.Node) + '\t' + field(facts.ById) + '\t' +
         field(facts.Vendor) + '\t' + field(facts.Model) + '\t' + field(facts.Transport) + '\t' +
         size + '\t' + (listed.Offered ? "yes" : "no: " + listed.Reason) + '\n';
}

JsonObject objectOf(int drive, const ListedDrive& listed) {
  const DriveFacts& facts = listed.Facts;
  JsonObject object;
  jsonAdd(object, "drive", std::to_string(drive));
  jsonAdd(object, "node", jsonStringOrNull(facts.Node));
  jsonAdd(object, "by_id", jsonStringOrNull(facts.ById));
  jsonAdd(object, "vendor", jsonStringOrNull(facts.Vendor));
  jsonAdd(object, "model", jsonStringOrNull(facts.Model));
  jsonAdd(object, "serial", jsonStringOrNull(facts.Serial));
  jsonAdd(object, "transport", jsonStringOrNull(facts.Transport));
  jsonAdd(object, "sectors", listed.Sized ? std::to_string(listed.Sectors) : "null");
  jsonAdd(object, "mb", listed.Sized ? megabyteText(listed.Sectors) : "null");
  jsonAdd(object, "offered", listed.Offered ? "true" : "false");
  jsonAdd(object, "reason", jsonStringOrNull(listed.Reason));
  jsonAdd(object, "open_error", jsonStringOrNull(listed.OpenError));
  // Added later, so at the end.
  jsonAdd(object, "bytes", listed.Sized ? std::to_string(listed.Sectors * SectorSize) : "null");
  return object;
}

}  // namespace

int listDrives(int maxGb, bool json, bool all) {
  const uint64_t limit = static_cast<uint64_t>(maxGb) * SectorsPerGb;
  if (!json) writeOut("DRIVE\tNODE\tBY-ID\tVENDOR\tMODEL\tTRANSPORT\tMB\tOFFERED\n");
  std::vector<JsonObject> drives;
  bool refused = false;
  for (int drive = 0; drive <= MaxDriveNumber; ++drive) {
    ListedDrive listed = listDrive(drive, limit, maxGb);
    // As lsblk: the drives there are, unless every number is asked for.
    if (!all && !listed.Facts.Present) continue;
    refused = refused || listed.OpenErrno == EACCES || listed.OpenErrno == EPERM;
    if (json) {
      drives.push_back(objectOf(drive, listed));
    } else if (!writeOut(lineOf(drive, listed))) {
      break;
    }
  }
  if (json) {
    JsonObject list;
    jsonAdd(list, "max_gb", std::to_string(maxGb));
    jsonAdd(list, "drives", jsonArray(drives, 2));
    writeOut(jsonText(list, 0) + "\n");
  }
  if (refused && !platformHasDiskRights()) {
    std::fprintf(stderr,
                 "meetvlag: disks cannot be opened without the rights: run meetvlag as "
                 "root, for example with sudo\n");
  }
  return outputWritten() ? 0 : ExitWriteError;
}
