// Exit codes of the modes a script uses.
#pragma once

constexpr int ExitSound = 0;
constexpr int ExitFake = 1;
constexpr int ExitUsage = 2;
constexpr int ExitUnavailable = 3;
constexpr int ExitIoFailure = 4;
// --check: the verdict was reached (and logged) but standard output did
// not take the result.
constexpr int ExitOutputFailed = 5;
// --check --full: every sector keeps what it is given but for ranges that
// report errors (a fake that also has them exits ExitFake).
constexpr int ExitDamaged = 6;
// --help, --version, --list: standard output did not take it all.
constexpr int ExitWriteError = 1;
