#include "outcome/check_json.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "disk/disk_backend.h"
#include "outcome/exit_codes.h"
#include "outcome/json_text.h"
#include "outcome/result_log.h"
#include "outcome/speed_report.h"
#include "outcome/verdict.h"
#include "record/run_state.h"

namespace {

std::string number(uint64_t value) { return std::to_string(value); }

// Megabytes as the result line gives them: a JSON number.
std::string megabytes(uint64_t sectors) { return megabyteText(sectors); }

// The same size in bytes, as the other tools give it.
std::string bytes(uint64_t sectors) { return number(sectors * SectorSize); }

// What kind of verdict: how a fake loses writes, or why there is none.
std::string kindOf(int exitCode) {
  if (exitCode == ExitUnavailable) return "unavailable";
  if (exitCode == ExitIoFailure) return "transfer";
  if (State.Verdict.Kind == VerdictDamaged) return "damaged";
  if (State.Verdict.Kind == VerdictRepeating) return "repeating";
  if (State.Verdict.Kind == VerdictFake) return "limbo";
  return "";
}

std::string verdictOf(int exitCode) {
  if (exitCode == ExitSound) return "sound";
  if (exitCode == ExitFake) return "fake";
  if (exitCode == ExitDamaged) return "damaged";
  return "error";
}

// Rounded to three decimals: 1234567890 ns gives 1.235.
std::string secondsText() {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(runNanoseconds()) / 1e9);
  return text;
}

// The ranges the full pass found failing, each with its first sector,
// its count and the transfer that fails there.
std::string badRanges() {
  if (State.Verdict.BadRanges.empty()) return "[]";
  std::vector<JsonObject> ranges;
  for (const BadRange& bad : State.Verdict.BadRanges) {
    JsonObject range;
    jsonAdd(range, "first_sector", number(bad.First));
    jsonAdd(range, "sectors", number(bad.Count));
    jsonAdd(range, "transfer", jsonString(bad.Write ? "write" : "read"));
    ranges.push_back(range);
  }
  return jsonArray(ranges, 2);
}

}  // namespace

std::string checkJson(int exitCode, const std::string& result) {
  DriveFacts facts{};
  bool known = State.DriveNumber > 0 && platformDriveFacts(State.DriveNumber, &facts);
  bool sized = known && State.SectorCount != 0;
  bool tested = exitCode == ExitSound || exitCode == ExitFake || exitCode == ExitDamaged;
  const VerdictRecord& verdict = State.Verdict;
  uint64_t good = verdict.GoodSectors;
  bool failed = exitCode == ExitIoFailure && State.Failed;
  JsonObject object;
  jsonAdd(object, "device", jsonString(State.CheckDevice));
  jsonAdd(object, "node", jsonStringOrNull(known ? facts.Node : ""));
  jsonAdd(object, "by_id", jsonStringOrNull(facts.ById));
  jsonAdd(object, "vendor", jsonStringOrNull(facts.Vendor));
  jsonAdd(object, "model", jsonStringOrNull(facts.Model));
  jsonAdd(object, "serial", jsonStringOrNull(facts.Serial));
  jsonAdd(object, "transport", jsonStringOrNull(facts.Transport));
  jsonAdd(object, "reported_sectors", sized ? number(State.SectorCount) : "null");
  jsonAdd(object, "reported_mb", sized ? megabytes(State.SectorCount) : "null");
  jsonAdd(object, "good_sectors", tested ? number(good) : "null");
  jsonAdd(object, "good_mb", tested ? megabytes(good) : "null");
  jsonAdd(object, "verdict", jsonString(verdictOf(exitCode)));
  jsonAdd(object, "kind", jsonStringOrNull(kindOf(exitCode)));
  jsonAdd(object, "repeat_sectors",
          tested && verdict.Kind == VerdictRepeating ? number(verdict.RepeatSectors) : "null");
  jsonAdd(object, "cache_mb",
          tested && verdict.CacheSectors != 0 ? megabytes(verdict.CacheSectors) : "null");
  jsonAdd(object, "test", jsonString(State.FullPass ? "full" : "quick"));
  jsonAdd(object, "transfer_status", failed ? std::to_string(State.FailedStatus) : "null");
  jsonAdd(object, "location_code", jsonStringOrNull(failed ? State.FailedCode : ""));
  jsonAdd(object, "result", jsonString(result));
  jsonAdd(object, "seconds", secondsText());
  jsonAdd(object, "exit_code", std::to_string(exitCode));
  // Added later, so at the end: the sizes in bytes as well.
  jsonAdd(object, "reported_bytes", sized ? bytes(State.SectorCount) : "null");
  jsonAdd(object, "good_bytes", tested ? bytes(good) : "null");
  jsonAdd(object, "cache_bytes",
          tested && verdict.CacheSectors != 0 ? bytes(verdict.CacheSectors) : "null");
  jsonAdd(object, "bad_ranges", tested ? badRanges() : "null");
  // What the full pass measured: null without one, or where it measured nothing.
  jsonAdd(object, "speeds", tested ? speedJson() : "null");
  return jsonText(object, 0);
}
