// The script grammar: one step a line, "<match> <action> [key=value ...]", '#' starts a
// comment, values may be quoted with double quotes. Numbers take C's base prefixes (0x...).
#include "script.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <sstream>

#include "wire_request.h"

namespace zds {

namespace {

// Cuts a line into words at white space. Double quotes switch white space splitting off and are
// dropped themselves, so text="a b" c gives two words, text=a b and c. A quote has no escape, so a
// value cannot hold one; an unclosed quote runs to the end of the line.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    // A '#' counts only where a word begins: a#b stays one word. The length is tested again
    // because trailing blanks may have used up the line.
    if (i >= line.size() || line[i] == '#') break;
    std::string w;
    bool quoted = false;
    while (i < line.size() && (quoted || !std::isspace(static_cast<unsigned char>(line[i])))) {
      if (line[i] == '"') {
        quoted = !quoted;
      } else {
        w.push_back(line[i]);
      }
      ++i;
    }
    out.push_back(w);
  }
  return out;
}

// Takes the whole string or fails: 12a stops at the a and is refused. Base 0 reads 0x10 as 16 and
// 010 as 8. On failure v may still have been changed, so callers use it only after true.
bool number(const std::string& s, int64_t& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  v = std::strtoll(s.c_str(), &end, 0);
  return *end == '\0';
}

// Empty parts in the middle are kept but one after a last separator is not: "a,,b" gives three
// parts, "a," gives one and an empty string none.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, sep)) out.push_back(part);
  return out;
}

// The fixed words are tried before the request names, and a number comes last, so a type without a
// name here can still be matched by its value. "close" as a match is the SQL close request; as an
// action it ends the session.
bool parseMatch(const std::string& w, ScriptStep& s) {
  static const std::map<std::string, uint32_t> kTypes = {
      {"commit", kSrtCommit}, {"rollback", kSrtRollback}, {"close", kSrtClose},
      {"describe", kSrtDescribe}, {"execute", kSrtExecute}, {"fetch", kSrtFetch},
      {"open", kSrtOpen}, {"prepare", kSrtPrepare}};
  int64_t n;
  if (w == "connect") {
    s.match = ScriptStep::Match::Connect;
  } else if (w == "disconnect") {
    s.match = ScriptStep::Match::Disconnect;
  } else if (w == "cancel") {
    s.match = ScriptStep::Match::Cancel;
  } else if (w == "request") {
    s.match = ScriptStep::Match::Request;
  } else if (w == "any") {
    s.match = ScriptStep::Match::Any;
  } else if (auto it = kTypes.find(w); it != kTypes.end()) {
    s.match = ScriptStep::Match::RequestType;
    s.requestType = it->second;
  } else if (number(w, n) && n >= 0) {
    s.match = ScriptStep::Match::RequestType;
    s.requestType = static_cast<uint32_t>(n);
  } else {
    return false;
  }
  return true;
}

bool parseAction(const std::string& w, ScriptStep& s) {
  static const std::map<std::string, ScriptStep::Action> kActions = {
      {"refuse", ScriptStep::Action::Refuse},   {"refuse32", ScriptStep::Action::Refuse32},
      {"accept", ScriptStep::Action::Accept},   {"class", ScriptStep::Action::Class},
      {"sqlcode", ScriptStep::Action::SqlCode}, {"short", ScriptStep::Action::Short},
      {"nopart1", ScriptStep::Action::NoPart1}, {"close", ScriptStep::Action::Close},
      {"noreply", ScriptStep::Action::NoReply}, {"delay", ScriptStep::Action::Delay},
      {"trim", ScriptStep::Action::Trim},       {"unshift", ScriptStep::Action::Unshift},
      {"cut", ScriptStep::Action::Cut},
      {"noresult", ScriptStep::Action::NoResult}, {"overcount", ScriptStep::Action::Overcount},
      {"badrow", ScriptStep::Action::BadRow}};
  auto it = kActions.find(w);
  if (it == kActions.end()) return false;
  s.action = it->second;
  return true;
}

// "E:-803:T1:T2" gives a further message.
bool parseMore(const std::string& item, Message& m) {
  // The caller has already split the setting at commas, so a token here can hold neither a comma
  // nor a colon. With only a mark and a code, the token list is empty.
  const std::vector<std::string> p = split(item, ':');
  int64_t code;
  if (p.size() < 2 || p[0].size() != 1 || !number(p[1], code)) return false;
  m.mark = p[0][0];
  m.sqlcode = static_cast<int32_t>(code);
  m.tokens.assign(p.begin() + 2, p.end());
  return true;
}

// Stores one key=value in the step. A repeated key replaces the earlier value, except "more",
// which appends. After a failure the step may be half filled; ParseScript then drops it.
bool parseSetting(const std::string& key, const std::string& value, ScriptStep& s) {
  int64_t n = 0;
  // Tried for every value but enforced only below the keys that take text or lists, so text=8
  // stays the text 8.
  const bool isNumber = number(value, n);
  if (key == "text") {
    s.text = value;
  } else if (key == "tokens") {
    s.outcome.tokens = split(value, ',');
  } else if (key == "more") {
    for (const std::string& item : split(value, ',')) {
      Message m;
      if (!parseMore(item, m)) return false;
      s.outcome.more.push_back(m);
    }
  } else if (key == "ext") {
    const std::vector<std::string> p = split(value, ',');
    int64_t a, b;
    if (p.size() != 2 || !number(p[0], a) || !number(p[1], b)) return false;
    s.outcome.ext[0] = static_cast<uint32_t>(a);
    s.outcome.ext[1] = static_cast<uint32_t>(b);
  } else if (!isNumber) {
    return false;
  } else if (key == "rc") {
    s.rc = static_cast<uint16_t>(n);
  } else if (key == "spcrc") {
    s.spcrc = static_cast<uint32_t>(n);
  } else if (key == "flags") {
    s.flags = static_cast<uint32_t>(n);
  } else if (key == "version") {
    s.version = static_cast<uint32_t>(n);
  } else if (key == "release") {
    s.release = static_cast<uint32_t>(n);
  } else if (key == "class") {
    s.messageClass = static_cast<uint32_t>(n);
  } else if (key == "code") {
    s.outcome.sqlcode = static_cast<int32_t>(n);
  } else if (key == "detail") {
    s.outcome.detail = static_cast<uint32_t>(n);
  } else if (key == "errd2") {
    s.outcome.errd[2] = static_cast<int32_t>(n);
  } else if (key == "ms") {
    s.delayMs = static_cast<uint32_t>(n);
  } else if (key == "bytes") {
    if (n < 1) return false;
    s.cutBytes = static_cast<uint64_t>(n);
  } else if (key == "row") {
    if (n < 1) return false;
    s.badRow = static_cast<uint64_t>(n);
  } else if (key == "times") {
    // Script::take counts down before it compares with zero, so a count of 0 would wrap around
    // instead of ending the step.
    if (n < 1) return false;
    s.times = static_cast<uint32_t>(n);
  } else {
    return false;
  }
  return true;
}

}  // namespace

// Steps are appended as their lines pass, so after an error the vector still holds those before
// the bad line. Blank and comment lines are counted too, which keeps the reported number that of
// the text.
bool ParseScript(const std::string& text, std::vector<ScriptStep>& steps, std::string& why) {
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::vector<std::string> w = words(line);
    if (w.empty()) continue;
    ScriptStep s;
    s.line = line;
    auto bad = [&](const std::string& what) {
      why = "line " + std::to_string(number) + ": " + what;
      return false;
    };
    if (!parseMatch(w[0], s)) return bad("unknown match \"" + w[0] + "\"");
    if (w.size() < 2 || !parseAction(w[1], s)) return bad("unknown or missing action");
    for (size_t k = 2; k < w.size(); ++k) {
      // Only the first '=' separates, so text=a=b sets the text to a=b.
      const size_t eq = w[k].find('=');
      if (eq == std::string::npos) return bad("\"" + w[k] + "\" is no key=value");
      if (!parseSetting(w[k].substr(0, eq), w[k].substr(eq + 1), s))
        return bad("bad setting \"" + w[k] + "\"");
    }
    steps.push_back(std::move(s));
  }
  return true;
}

// A step that does not match is passed over, not waited for, so later steps can be used up before
// it. With times=2 a step answers two matching messages, and the third goes to the next step that
// fits. The lock makes search and countdown one act, since sessions share the steps.
std::optional<ScriptStep> Script::take(uint32_t messageClass, uint32_t request) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = steps_.begin(); it != steps_.end(); ++it) {
    bool hit = false;
    switch (it->match) {
      case ScriptStep::Match::Connect: hit = messageClass == 16; break;
      // Cancel and disconnect share class 32; only the request word tells them apart.
      case ScriptStep::Match::Disconnect: hit = messageClass == 32 && request != kSrtCancel; break;
      case ScriptStep::Match::Cancel: hit = messageClass == 32 && request == kSrtCancel; break;
      case ScriptStep::Match::Request: hit = messageClass == 64; break;
      case ScriptStep::Match::RequestType: hit = messageClass == 64 && request == it->requestType; break;
      case ScriptStep::Match::Any: hit = true; break;
    }
    if (!hit) continue;
    // Copied first, because the erase below destroys the step and invalidates the iterator; the
    // loop is left at once for the same reason.
    ScriptStep s = *it;
    if (--it->times == 0) steps_.erase(it);
    return s;
  }
  return std::nullopt;
}

}  // namespace zds
