// The record of finished tests: one row per test, of --check --db and of
// the station, in an SQLite database (WAL, one transaction a row, so a
// power cut loses at most the test in flight). --history prints it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TestRow {
  std::string Time;  // UTC, ISO 8601: 2027-01-04T09:48:05Z
  std::string Host, Port, Node, Device, Serial, Vendor, Model;
  // The stick's content fingerprint (disk/disk.h), to know it again.
  std::string Fingerprint;
  int64_t ReportedBytes = -1;  // -1: not known
  int64_t GoodBytes = -1;
  std::string Verdict, Kind;
  int64_t CacheBytes = -1;
  std::string Test;  // "quick" or "full"
  double Seconds = 0;
  int ExitCode = 0;
  std::string Version;
  std::string Result;  // the result line after the device, or why none
};

// results.sqlite in the state directory.
std::string defaultTestRecordPath();

// Opens the record for new rows, made when missing. Never a device node,
// and never through a link in a directory others may write to. 0, or an
// errno with the reason in *problem.
int openTestRecord(const std::string& path, std::string* problem);
void closeTestRecord();
// One row, committed: 0, or non-zero with *problem.
int addTestRow(const TestRow& row, std::string* problem);

// Every row, oldest first, of the record at path (opened to read only).
int readTestRows(const std::string& path, std::vector<TestRow>* rows, std::string* problem);
// The newest row of the open record for a stick with this serial and
// fingerprint; false when there is none.
bool lastTestOf(const std::string& serial, const std::string& fingerprint, TestRow* row);

// A row from a check's result (the object of --check --json), stamped now,
// with this host and version.
TestRow rowOfResult(const std::string& resultJson);

// --check --db: the recorder of the check's result (console/progress_stream.h),
// over the open record.
void recordCheckResult(const std::string& resultJson);
