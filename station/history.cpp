/*
 * Prints the stored test rows to standard output as JSON, CSV or tab-separated lines. Each row
 * passes through historyFields, which turns it into ordered name and text pairs; all three formats
 * are built from that one list, so they agree on names and order. An empty text stands for a
 * missing value and is rendered by each format in its own way: null, nothing, or a dash.
 */
#include "station/history.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "outcome/json_text.h"
#include "outcome/standard_output.h"

namespace {

// A negative size means unknown and becomes empty text, while 0 stays a real value.
std::string sizeText(int64_t bytes) { return bytes < 0 ? "" : std::to_string(bytes); }

std::string secondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

// Numbers stay numbers in JSON; the rest are strings or null.
bool numeric(const std::string& name) {
  // These names must match those in historyFields. A number added there but not here would come
  // out as a quoted JSON string.
  return name == "reported_bytes" || name == "good_bytes" || name == "cache_bytes" ||
         name == "seconds" || name == "exit_code";
}

// A field of a tab-separated line: no tabs or line ends inside, "-" for none.
std::string lineField(const std::string& text) {
  std::string clean;
  // Each control character becomes one space. Without the cast, UTF-8 bytes from 0x80 up would
  // count as below 0x20 where char is signed and be lost.
  for (char c : text) clean += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
  return clean.empty() ? "-" : clean;
}

// RFC 4180: quoted when it holds a comma, a quote or a line end.
std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    // A quote inside is doubled, so a"b is written as "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

std::vector<std::pair<std::string, std::string>> historyFields(const TestRow& row) {
  return {{"time", row.Time},
          {"host", row.Host},
          {"port", row.Port},
          {"node", row.Node},
          {"device", row.Device},
          {"serial", row.Serial},
          {"vendor", row.Vendor},
          {"model", row.Model},
          {"fingerprint", row.Fingerprint},
          {"reported_bytes", sizeText(row.ReportedBytes)},
          {"good_bytes", sizeText(row.GoodBytes)},
          {"verdict", row.Verdict},
          {"kind", row.Kind},
          {"cache_bytes", sizeText(row.CacheBytes)},
          {"test", row.Test},
          {"seconds", secondsText(row.Seconds)},
          {"exit_code", std::to_string(row.ExitCode)},
          {"version", row.Version},
          {"result", row.Result}};
}

// Returns 0 on success and 1 when the record cannot be read or the output was not written. A
// format other than HistoryJson or HistoryCsv gives tab-separated lines.
int printHistory(const std::string& path, int format) {
  std::vector<TestRow> rows;
  std::string problem;
  if (readTestRows(path, &rows, &problem) != 0) {
    std::fprintf(stderr, "meetvlag: cannot read the record %s: %s\n", path.c_str(),
                 problem.c_str());
    return 1;
  }
  if (format == HistoryJson) {
    std::vector<JsonObject> objects;
    for (const TestRow& row : rows) {
      JsonObject object;
      for (const auto& [name, value] : historyFields(row)) {
        std::string json =
            numeric(name) ? (value.empty() ? "null" : value) : jsonStringOrNull(value);
        jsonAdd(object, name.c_str(), json);
      }
      objects.push_back(object);
    }
    JsonObject all;
    jsonAdd(all, "tests", jsonArray(objects, 2));
    writeOut(jsonText(all, 0) + "\n");
    return outputWritten() ? 0 : 1;
  }
  std::string header;
  // A default row is enough here, as only the names are used; the header therefore appears even
  // when there are no rows.
  for (const auto& field : historyFields(TestRow{})) {
    if (!header.empty()) header += format == HistoryCsv ? "," : "\t";
    header += field.first;
  }
  writeOut(header + "\n");
  for (const TestRow& row : rows) {
    std::string line;
    // A flag rather than line.empty(), as in the header: an empty first CSV value leaves the line
    // empty, and its separator would be dropped, shifting the columns.
    bool first = true;
    for (const auto& field : historyFields(row)) {
      if (!first) line += format == HistoryCsv ? "," : "\t";
      first = false;
      line += format == HistoryCsv ? csvField(field.second) : lineField(field.second);
    }
    writeOut(line + "\n");
  }
  return outputWritten() ? 0 : 1;
}
