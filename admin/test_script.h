// The test hook's script (ZUK_ADMIN_TEST): steps joined by ";", values with %XX escapes.
//   tab=N            show tab N (0 General, 1 Code Pages) as a click on it would
//   set=ID:TEXT      type TEXT into edit field ID
//   check=ID:on|off  set check box ID
//   pick=ID:PREFIX   choose the first item of list ID that begins with PREFIX
//   press=ok|cancel  press the button
//   report=PATH      where the messages and the controls' final state are written
// Toolkit-free.
#pragma once

#include <string>
#include <vector>

namespace zuk::admin {

struct ScriptStep {
  enum class Kind { kTab, kSet, kCheck, kPick, kPress };
  Kind kind;
  int id = 0;        // the tab's index or the control's id
  std::string text;  // the text, "on"/"off", the prefix, or "ok"/"cancel"
};

struct TestScript {
  std::vector<ScriptStep> steps;
  std::string reportPath;
};

// False for an unknown step, a bad number, a bad escape or a bad word.
bool ParseTestScript(const std::string& text, TestScript& script);

}  // namespace zuk::admin
