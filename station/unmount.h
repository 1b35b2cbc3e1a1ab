// --station --unmount: the file systems of a stick that are mounted are
// unmounted through libmount before its test.
#pragma once

#include <string>
#include <vector>

// Unmounts every mount of the whole disk at node and of its partitions,
// the last mounted first. 0 with the mount points in *unmounted, or an
// errno with the reason in *problem (what was unmounted stays so).
int unmountDisk(const std::string& node, std::vector<std::string>* unmounted, std::string* problem);
