/*
 * Words a JournalProblem as one line of text by its Trouble, putting in the path where the wording
 * has one. The English adds the system's reason where an error code can explain the failure; the
 * Dutch leaves it out.
 */
#include "undo/journal_problem.h"

#include <cstring>

namespace {

// The system's reason after a colon, when there is one.
Text because(int error) { return error == 0 ? Text() : Text(": ") + std::strerror(error); }

}  // namespace

Text journalProblemDutch(const JournalProblem& problem) {
  switch (problem.Trouble) {
    case JournalNoRoom:
      return "geen ruimte in " + problem.Path;
    case JournalNotCreated:
      return "kan " + problem.Path + " niet aanmaken";
    case JournalDirectoryRelative:
      return "MEETVLAG_STATE_DIR " + problem.Path + " is geen absoluut pad";
    // A missing, unusable or shared directory all end up here with the same wording, and an empty
    // path gets a placeholder.
    default:
      return "map " + (problem.Path.empty() ? Text("(onbekend)") : problem.Path) +
             " is niet bruikbaar";
  }
}

Text journalProblemEnglish(const JournalProblem& problem) {
  switch (problem.Trouble) {
    case JournalNoDirectory:
      return "no state directory (set MEETVLAG_STATE_DIR or HOME)";
    case JournalDirectoryUnusable:
      return "cannot use the directory " + problem.Path + because(problem.Error);
    case JournalDirectoryShared:
      return "the directory " + problem.Path +
             " is not private (another owner, or writable by others)";
    case JournalNoRoom:
      return "no room in " + problem.Path + because(problem.Error);
    case JournalDirectoryRelative:
      return "MEETVLAG_STATE_DIR " + problem.Path + " is not an absolute path";
    // JournalNotCreated is worded here, together with any value that has no case of its own.
    default:
      return "cannot create " + problem.Path + because(problem.Error);
  }
}
