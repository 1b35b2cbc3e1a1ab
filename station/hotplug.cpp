/*
 * Keeps one process-wide libudev monitor of block devices and looks up a disk's port. Opening
 * first closes what was open, then builds the context and its monitor; reading drains what has
 * arrived. The lookup takes a context of its own, so it needs no open monitor.
 */
#include "station/hotplug.h"

#include <libudev.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

udev* Context = nullptr;
udev_monitor* Monitor = nullptr;

// udevd's events carry its properties; where it does not run its
// socket is missing and only the kernel's uevents come.
bool udevdRuns() { return access("/run/udev/control", F_OK) == 0; }

}  // namespace

int openHotplugMonitor() {
  closeHotplugMonitor();
  Context = udev_new();
  if (Context == nullptr) return ENOMEM;
  Monitor = udev_monitor_new_from_netlink(Context, udevdRuns() ? "udev" : "kernel");
  if (Monitor == nullptr ||
      udev_monitor_filter_add_match_subsystem_devtype(Monitor, "block", nullptr) < 0 ||
      udev_monitor_enable_receiving(Monitor) < 0) {
    // Saved before the close, whose calls may change errno; a failure that left it at 0 still
    // returns nonzero, as EIO.
    int error = errno != 0 ? errno : EIO;
    closeHotplugMonitor();
    return error;
  }
  return 0;
}

int hotplugDescriptor() { return Monitor != nullptr ? udev_monitor_get_fd(Monitor) : -1; }

bool readHotplugEvents(std::string* names) {
  if (Monitor == nullptr) return false;
  bool any = false;
  for (;;) {
    // The monitor's socket does not block, so null ends the loop once the queue is empty.
    udev_device* device = udev_monitor_receive_device(Monitor);
    if (device == nullptr) break;
    any = true;
    const char* name = udev_device_get_sysname(device);
    if (name != nullptr) *names += std::string(name) + "\n";
    udev_device_unref(device);
  }
  return any;
}

void closeHotplugMonitor() {
  if (Monitor != nullptr) udev_monitor_unref(Monitor);
  if (Context != nullptr) udev_unref(Context);
  // Null again, so a second close does nothing.
  Monitor = nullptr;
  Context = nullptr;
}

std::string diskPortPath(const std::string& name) {
  if (!udevdRuns() || name.empty()) return "";
  udev* context = udev_new();
  if (context == nullptr) return "";
  std::string port;
  udev_device* device = udev_device_new_from_subsystem_sysname(context, "block", name.c_str());
  if (device != nullptr) {
    const char* path = udev_device_get_property_value(device, "ID_PATH");
    // Copied here because the text belongs to the device, released next.
    if (path != nullptr) port = path;
    udev_device_unref(device);
  }
  udev_unref(context);
  return port;
}
