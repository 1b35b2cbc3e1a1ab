// The text console: an 80 x 25 screen of cells with 16 PC colours, a
// cursor, and a keyboard read one key at a time without echo.
#pragma once

#include <cstdint>
#include <string>

#include "record/text_type.h"

// PC text-screen colour numbers (not ANSI indexes).
constexpr int ColourBlack = 0;
constexpr int ColourGreen = 2;
constexpr int ColourRed = 4;
constexpr int ColourLightGrey = 7;

void setScreenSize(int columns, int rows);
void clearScreen();
void setColours(int foreground, int background);
void setForeground(int foreground);
void moveCursor(int row, int column);
void setCursorVisible(bool visible);
int cursorRow();
int cursorColumn();
int cellCharacter(int row, int column);
int cellColour(int row, int column);

void printText(const Text& text, bool endLine);
void printLineEnd();
void printInteger(int32_t value);
void printReal(double value);
void printPicture(const Text& picture, double value);

Text readKey();
void waitForKey();
[[noreturn]] void endProcess(int exitCode);

void scrollMessageArea();

// The key queue: at most 511 codes, the oldest dropped when full.
void queueKeyText(const Text& keyText);
// Keys typed before now are dropped: a question that changes a stick is
// only ever answered by a key pressed after it was asked.
void discardTypedKeys();
void resetConsole();
