// The sticks that come and go: libudev's monitor of block devices, on
// udevd's events where it runs and on the kernel's uevents where it does
// not, so that a loop device attached or detached counts too.
#pragma once

#include <string>

// 0, or an errno when no monitor can be had (the station then looks
// every few seconds only).
int openHotplugMonitor();
// The descriptor to poll, -1 without a monitor.
int hotplugDescriptor();
// Reads what arrived: whether any block device came, went or changed;
// the kernel names of those it named are added to *names, one a line.
bool readHotplugEvents(std::string* names);
void closeHotplugMonitor();

// udev's ID_PATH of the disk /dev/<name> (its physical port), "" where
// udev does not know it.
std::string diskPortPath(const std::string& name);
