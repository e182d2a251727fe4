// Script mode: a file of steps, each answering the next message it matches with a canned or
// faulty reply instead of the real one (refusals of the connect, SQL errors, a reply cut
// short, a reply without part 1, a closed session, no answer, a delay, rows whose CHAR values
// come without their trailing blanks, rows with shift bytes out of place, the real reply cut
// after some bytes, a description without its result block or with one that counts more
// entries than it holds, a row message whose value lies outside its row block). The grammar is
// in the README. Steps are shared by all sessions and taken in file order.
#ifndef ZUKDATASRV_SCRIPT_H
#define ZUKDATASRV_SCRIPT_H

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "outcome.h"

namespace zds {

struct ScriptStep {
  // What the step matches.
  enum class Match { Connect, Disconnect, Cancel, Request, RequestType, Any } match = Match::Any;
  uint32_t requestType = 0;
  // What it does.
  enum class Action {
    Refuse,    // connect: class-16 reply whose status image refuses (rc, spcrc, text)
    Refuse32,  // connect: class-32 reply (spcrc)
    Accept,    // connect: accept with these flags and version words
    Class,     // a reply of another message class
    SqlCode,   // a request: a reply with this outcome and no rows
    Short,     // the reply cut short, then the session closed
    NoPart1,   // a reply without part 1
    Close,     // the session closed instead of answering
    NoReply,   // no answer at all
    Delay,     // the real answer, after a delay
    Trim,      // the real answer, CHAR values of its rows without their trailing blanks
    Unshift,   // the real answer, mixed values without their last shift-in, graphic ones
               // beginning with a shift-out
    Cut,       // the real answer cut after so many bytes, then the session closed
    NoResult,  // the real answer, its description without the result descriptor block
    Overcount,  // the real answer, its result descriptor block counting more than it holds
    BadRow      // the real answer, one of its row messages with a value outside its row block
  } action = Action::Close;
  uint16_t rc = 8;
  uint32_t spcrc = 0;
  std::string text;
  uint32_t flags = 0;
  std::optional<uint32_t> version;
  uint32_t release = 0;
  uint32_t messageClass = 0;
  Outcome outcome;
  uint32_t delayMs = 0;
  uint64_t cutBytes = 0;
  uint64_t badRow = 1;  // the row message of the answer (from 1, over all its blocks) to break
  uint32_t times = 1;
  std::string line;  // the step as written, for the recorder
};

// Parses a script; false with the line number and reason of the first error.
bool ParseScript(const std::string& text, std::vector<ScriptStep>& steps, std::string& why);

class Script {
 public:
  explicit Script(std::vector<ScriptStep> steps) : steps_(steps.begin(), steps.end()) {}

  // Takes the first step that matches a message (connect: class 16, disconnect and cancel:
  // class 32, requests: class 64 with their type).
  std::optional<ScriptStep> take(uint32_t messageClass, uint32_t request);

 private:
  std::mutex mutex_;
  std::deque<ScriptStep> steps_;
};

}  // namespace zds

#endif
