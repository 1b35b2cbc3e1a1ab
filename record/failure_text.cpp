/*
 * The wording noteFailure compares by content to recognise a failed write.
 */
#include "record/failure_text.h"

const char* const ReadFailureText = "  Leesfout";
const char* const WriteFailureText = "  Schrijffout";
