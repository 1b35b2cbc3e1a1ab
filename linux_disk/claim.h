// The claims of the Linux device layer: what each write is checked against
// before it may go to a drive.
#pragma once

#include <sys/stat.h>

// Before a write to a drive: 0 when it may go ahead, else the status to
// give (StatusSystemDisk, or 6 when the disk is not the one claimed). fd
// is -1 for the check on the path before it is opened.
int linuxWriteRefusal(int drive, const struct stat& node, int fd);

// Drops every claim and recorded identity (the drive list was forgotten).
void linuxForgetAllClaims();
