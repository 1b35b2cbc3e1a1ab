// --history: the record of finished tests, oldest first, as tab-separated
// lines after a header, as CSV, or as one JSON object.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "station/test_record.h"

enum HistoryFormat { HistoryLines = 0, HistoryCsv, HistoryJson };

// The exit code: 0, 1 when the record cannot be read or the output fails.
int printHistory(const std::string& path, int format);

// A row's fields by name, in the order of the record's columns, as text
// ("" for none).
std::vector<std::pair<std::string, std::string>> historyFields(const TestRow& row);
