// What the station knows of each port and its stick: the rows of its
// table and the source of its events.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

enum SlotPhase {
  SlotEmpty = 0,  // a port waiting for a stick
  SlotWaiting,    // a stick, its test not begun (--jobs)
  SlotRunning,
  SlotDone,     // a verdict
  SlotRefused,  // --check would not test it; retried later
  SlotFailed,   // the test ended without a verdict
  SlotPulled,   // pulled out during its test
  SlotStopped,  // ended by the station's own end
};

struct Slot {
  std::string Port;  // udev's ID_PATH, else the node
  std::string Node;
  std::string Vendor, Model, Serial;
  uint64_t Sectors = 0;
  std::string Fingerprint;
  int Phase = SlotEmpty;
  pid_t Pid = -1;
  int Stream = -1;         // the child's --progress-fd, read end
  std::string Buffer;      // a line not yet whole
  std::string ResultLine;  // the result event, as the child wrote it
  std::string TestPhase;
  int Percent = -1;
  double Rate = -1;
  int64_t SecondsLeft = -1;
  std::string Result;      // the result line or why there is none
  std::string Verdict;     // "sound", "fake", "damaged", "error"
  std::string LastResult;  // the record's last verdict of this stick
  bool WrittenBack = false;
  bool JournalLeft = false;  // its last test left sectors in a journal
  bool GotResult = false;
  int64_t StartedNs = 0;
  double Seconds = 0;        // of the finished test
  int64_t RetryAtNs = 0;     // a refused stick is tried again from then
  std::string LastRefusal;   // recorded once per stick and reason
  bool EverRefused = false;  // this stick, since it came
  bool Seen = false;         // in the last drive list
};
