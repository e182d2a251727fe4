/*
 * Turns a script text into a list of steps, cutting it at each ";" and each item at its first "=".
 * Escapes are decoded only after the cuts, so "%3B" can put a semicolon into a text. The first
 * malformed item ends parsing with false, and the steps before it are already in the script, so a
 * caller should use the result only on true.
 */
#include "admin/test_script.h"

#include <charconv>
#include <string_view>

#include "platform/percent_decode.h"

namespace zuk::admin {

namespace {

bool Number(std::string_view text, int& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The whole text must be consumed: "12a" stops at the "a" and is refused.
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// "ID:REST" with the id a number.
bool IdAndText(std::string_view value, ScriptStep& step) {
  // Only the first colon separates: "set=12:a:b" gives id 12 and the text "a:b".
  size_t colon = value.find(':');
  if (colon == std::string_view::npos || !Number(value.substr(0, colon), step.id)) return false;
  return PercentDecode(value.substr(colon + 1), step.text);
}

}  // namespace

bool ParseTestScript(const std::string& text, TestScript& script) {
  using K = ScriptStep::Kind;
  std::string_view rest(text);
  while (!rest.empty()) {
    const size_t end = rest.find(';');
    const std::string_view item = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    // Lets doubled or leading semicolons pass.
    if (item.empty()) continue;
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos) return false;
    const std::string_view key = item.substr(0, eq), value = item.substr(eq + 1);
    ScriptStep step{K::kTab};
    if (key == "tab") {
      if (!Number(value, step.id)) return false;
    } else if (key == "set" || key == "check" || key == "pick") {
      step.kind = key == "set" ? K::kSet : key == "check" ? K::kCheck : K::kPick;
      if (!IdAndText(value, step)) return false;
      if (step.kind == K::kCheck && step.text != "on" && step.text != "off") return false;
    } else if (key == "press") {
      step.kind = K::kPress;
      if (!PercentDecode(value, step.text) || (step.text != "ok" && step.text != "cancel")) return false;
    } else if (key == "report") {
      if (!PercentDecode(value, script.reportPath)) return false;
      // The report path is a setting of the whole script, not a step, so its position does not
      // matter and a later one replaces an earlier one.
      continue;
    } else {
      return false;
    }
    script.steps.push_back(step);
  }
  return true;
}

}  // namespace zuk::admin
