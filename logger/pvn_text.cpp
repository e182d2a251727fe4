// The event servers' text of the twelve replication events: each id has its class name, its
// message text and its attribute layout; the event's inserts give most values.
#include "logger/pvn_text.h"

#include "logger/event_inserts.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace zuklog {
namespace {

// Selects the insert numbers in InsertsOf and the attributes that BuildPvnAttributes adds after
// the common ones.
enum class Kind { kUp, kDown, kLatency, kDiscrete, kHeartbeat };

// The latency name goes to a "%s", so a row of kind kLatency or kDiscrete must have one.
struct Layout {
  uint32_t id;
  Kind kind;
  const char* latency;  // the name of the latency attribute ("max", ...), or null
  const char* className;
  const char* msg;
};

// The messages bypass QuotedValue, so their apostrophes are already doubled here. An id without a
// row, such as 0x01010091, makes BuildPvnAttributes return false.
const Layout kLayouts[] = {
    {0x01010089, Kind::kUp, nullptr, "AA_replication_workload_up;",
     "The replication workload is up."},
    {0x0101008A, Kind::kDown, nullptr, "AA_replication_workload_down;",
     "The replication workload is down."},
    {0x0101008B, Kind::kLatency, "max", "AA_replication_max_latency_exceeded;",
     "The replication workload''s end to end apply latency has exceeded its maximum apply "
     "latency threshold."},
    {0x0101008C, Kind::kLatency, "reset", "AA_replication_reset_latency_met;",
     "The replication workload''s end to end apply latency has fallen below its reset apply "
     "latency threshold."},
    {0x0101008D, Kind::kLatency, "critical", "AA_replication_critical_latency_exceeded;",
     "The replication workload''s end to end apply latency has exceeded its critical apply "
     "latency threshold."},
    {0x0101008E, Kind::kLatency, "constrained", "AA_replication_constrained_latency_exceeded;",
     "The replication workload''s end to end apply latency has exceeded its constrained apply "
     "latency threshold."},
    {0x0101008F, Kind::kHeartbeat, nullptr, "AA_replication_heartbeat;",
     "The replication workload''s apply latency heartbeat."},
    {0x01010090, Kind::kDiscrete, "discrete", "AA_replication_discrete_latency_exceeded;",
     "The replication workload''s end to end apply latency has exceeded its discrete apply "
     "latency threshold."},
    {0x01010093, Kind::kLatency, "max", "AA_replication_max_average_latency_exceeded;",
     "The replication workload''s average end to end apply latency has exceeded its maximum "
     "apply latency threshold."},
    {0x01010094, Kind::kLatency, "reset", "AA_replication_reset_average_latency_met;",
     "The replication workload''s average end to end apply latency has fallen below its reset "
     "apply latency threshold."},
    {0x01010095, Kind::kLatency, "critical", "AA_replication_critical_average_latency_exceeded;",
     "The replication workload''s average end to end apply latency has exceeded its critical "
     "apply latency threshold."},
    {0x01010096, Kind::kLatency, "constrained",
     "AA_replication_constrained_average_latency_exceeded;",
     "The replication workload''s average end to end apply latency has exceeded its "
     "constrained apply latency threshold."},
};

// Which insert gives each value, by kind (0: none).
struct Inserts {
  // InsertsOf fills these by position, so a change of order here must be made in each of its rows
  // too.
  int subscriptionState, workloadName, workloadType, latencyState, latencyTime, averagingTime,
      pointInTime, applyLatency, downMethod, transactionId, heartBeat, commits;
};
// Inserts 1 to 3 mean the same for every kind and are read directly by BuildPvnAttributes. From 4
// on they shift: the workload name is insert 5 for an up event but 4 for a latency event, which
// has no subscription state. BuildPvnAttributes must not use a field that is 0 for the kind.
Inserts InsertsOf(Kind kind) {
  switch (kind) {
    case Kind::kUp:
    case Kind::kDown:
      return {4, 5, 6, 7, 0, 0, 8, 0, 9, 0, 0, 0};
    case Kind::kLatency:
      return {0, 4, 5, 6, 7, 8, 9, 10, 0, 0, 0, 0};
    case Kind::kDiscrete:
      return {0, 4, 5, 6, 7, 0, 8, 9, 0, 10, 0, 0};
    case Kind::kHeartbeat:
      return {4, 5, 6, 7, 0, 9, 11, 12, 0, 0, 8, 10};
  }
  return {};
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  // Most pieces fit a small buffer: formatted once; a longer one is formatted again whole.
  char small[512];
  va_list a, b;
  va_start(a, format);
  // The first vsnprintf uses up its argument list, so the second pass needs its own copy.
  va_copy(b, a);
  const int n = std::vsnprintf(small, sizeof small, format, a);
  va_end(a);
  std::string out;
  // The result excludes the NUL: 511 characters fit, 512 take the second pass. An error (negative)
  // gives an empty string.
  if (n > 0 && static_cast<size_t>(n) < sizeof small) {
    out.assign(small, static_cast<size_t>(n));
  } else if (n > 0) {
    out.assign(static_cast<size_t>(n), '\0');
    // The extra byte is for the NUL, which falls on the string's own terminator.
    std::vsnprintf(out.data(), out.size() + 1, format, b);
  }
  va_end(b);
  return out;
}

// The four bytes must already exist in the text. 36 is stored as 00 00 00 24 in hexadecimal.
void PutBigEndian(std::string& text, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) text[offset + i] = static_cast<char>(value >> (24 - 8 * i));
}

}  // namespace

std::string QuotedValue(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

// Common attributes come first, then those of the kind, then the closing ones. Both results are
// written only at the end, so an unknown id leaves them untouched.
bool BuildPvnAttributes(const PvnEvent& event, const PvnHostFacts& facts, std::string* className,
                        std::string* specific) {
  const Layout* layout = nullptr;
  for (const Layout& l : kLayouts) {
    if (l.id == event.id) layout = &l;
  }
  if (layout == nullptr) return false;
  const Inserts n = InsertsOf(layout->kind);
  auto value = [&](int number) {
    return QuotedValue(EventInsert(event.data, event.length, number));
  };
  // Cuts or left-pads to exactly 8 characters, so "ABC" gets five blanks in front. Quoting comes
  // after the cut, so that a doubled apostrophe is never split; the result can then exceed 8.
  auto fixed8 = [](const std::string& s) { return QuotedValue(Format("%8.8s", s.c_str())); };
  // Kept unquoted for the comparison with "Normal" and quoted only when it is put into the text.
  const std::string latencyState = EventInsert(event.data, event.length, n.latencyState);
  const bool workload = layout->kind == Kind::kUp || layout->kind == Kind::kDown;
  // Up and down events are WARNING whatever their latency state; the other kinds are HARMLESS only
  // when the state is exactly "Normal".
  const char* severity = workload || latencyState != "Normal" ? "WARNING" : "HARMLESS";
  // Up and down events have no apply latency insert (its number is 0), so the attribute is a fixed
  // "0".
  const std::string apply = workload ? "0" : value(n.applyLatency);
  // The arguments match the format by position only. The temporary strings behind the c_str()
  // pointers live until the call returns.
  std::string out = Format(
      "version='%d';dalmire_name='%s';system_name='%s';job_name='%s';data_source='%s';"
      "workload_name='%s';consistency_group='%s';consistency_group_total='%s';"
      "workload_type='%s';latency_state='%s';apply_latency_time='%s';"
      "point_in_time_consistency='%s';time_stamp='%s';msg='%s';severity='%s';reserved01='%s';"
      "reserved02='%s';reserved03='%s';reserved04='%s';reserved05='%s';",
      1, fixed8(facts.clusterName).c_str(), QuotedValue(facts.systemName).c_str(),
      fixed8(facts.jobName).c_str(), value(3).c_str(), value(n.workloadName).c_str(),
      value(1).c_str(), "1", value(n.workloadType).c_str(), QuotedValue(latencyState).c_str(),
      apply.c_str(), value(n.pointInTime).c_str(), QuotedValue(event.timeText).c_str(),
      layout->msg, severity, "", "", "", "", "");
  switch (layout->kind) {
    case Kind::kDown:
      out += Format("subscription_state='%s';workload_down_method='%s';",
                    value(n.subscriptionState).c_str(), value(n.downMethod).c_str());
      break;
    case Kind::kUp:
      out += Format("subscription_state='%s';", value(n.subscriptionState).c_str());
      break;
    case Kind::kLatency:
      // The row's name completes the attribute: "max" gives max_latency_time.
      out += Format("%s_latency_time='%s';averaging_time='%s';", layout->latency,
                    value(n.latencyTime).c_str(), value(n.averagingTime).c_str());
      break;
    case Kind::kDiscrete:
      out += Format("%s_latency_time='%s';transaction_id='%s';", layout->latency,
                    value(n.latencyTime).c_str(), value(n.transactionId).c_str());
      break;
    case Kind::kHeartbeat:
      out += Format("subscription_state='%s';heart_beat_time='%s';averaging_time='%s';"
                    "commits='%s';",
                    value(n.subscriptionState).c_str(), value(n.heartBeat).c_str(),
                    value(n.averagingTime).c_str(), value(n.commits).c_str());
      break;
  }
  out += Format("zuk_eventmsg_id='0x%8.8X';source_system_id='%s';node=%d;taskno=%d;"
                "status='OPEN';",
                event.id, value(2).c_str(), static_cast<int>(event.node),
                static_cast<int>(event.task));
  *className = layout->className;
  *specific = std::move(out);
  return true;
}

// The length at offset 28 stays zero here; AssemblePvnText sets it once the whole text is known.
std::string PvnHeader() {
  std::string h(kPvnHeaderLength, '\0');
  std::memcpy(h.data(), "<START>>", 8);
  PutBigEndian(h, 32, static_cast<uint32_t>(kPvnHeaderLength));
  return h;
}

std::string PvnStaticAttributes(const PvnHostFacts& facts) {
  return Format("credibility=%d;adapter_host='%s';origin='%s';", 0,
                QuotedValue(facts.adapterHost).c_str(), QuotedValue(facts.origin).c_str());
}

// An empty text succeeds without a call of the converter. On failure the result is left empty,
// never partly filled.
bool ConvertPvn(NlsHandle** converter, const std::string& local, std::string* sent,
                bool asciiSame) {
  sent->clear();
  if (local.empty()) return true;
  if (asciiSame) {
    bool ascii = true;
    // One byte outside 0x20 to 0x7E, a line feed for example, sends the whole text through the
    // converter.
    for (unsigned char c : local) ascii = ascii && c >= 0x20 && c < 0x7F;
    if (ascii) {
      *sent = local;
      return true;
    }
  }
  // Twice the input plus 16 bytes: a text of 100 bytes gets room for 216.
  std::vector<char> out(local.size() * 2 + 16);
  StatusBlock st;
  uint64_t got = 0;
  // Truncation is tested apart from the return value, so a shortened text counts as a failure even
  // if the call reports success.
  if (!CnvConvert(&st, nullptr, converter, local.data(), local.size(), out.data(), out.size(),
                  &got, 20) ||
      st.SpcRC == NLS_RC_TRUNCATED || got > out.size()) {
    return false;
  }
  sent->assign(out.data(), got);
  return true;
}

// Must call ConvertPvn with asciiSame left false: with true the 95 characters would be copied
// unconverted and the comparison would always hold. The answer belongs to this converter and has
// to be determined again for another one.
bool AsciiStaysTheSame(NlsHandle** converter) {
  std::string printable;
  for (int c = 0x20; c < 0x7F; ++c) printable += static_cast<char>(c);
  std::string converted;
  return ConvertPvn(converter, printable, &converted) && converted == printable;
}

// Both event parts are converted before either result is assigned, so a failure leaves the
// previous local and sent texts in place. The static attributes come in both forms and are not
// converted again for each event.
bool AssemblePvnText(NlsHandle** converter, const std::string& className,
                     const std::string& specific, const std::string& staticLocal,
                     const std::string& staticSent, std::string* local, std::string* sent,
                     bool asciiSame) {
  std::string convertedClass, convertedSpecific;
  if (!ConvertPvn(converter, className, &convertedClass, asciiSame) ||
      !ConvertPvn(converter, specific, &convertedSpecific, asciiSame)) {
    return false;
  }
  // The explicit size keeps the NUL in the text; building the string from the pointer alone would
  // drop it and make the length one short.
  static const char kEnd[] = "END\n";  // with its NUL: five bytes
  *local = PvnHeader() + className + specific + staticLocal + std::string(kEnd, sizeof kEnd);
  *sent = PvnHeader() + convertedClass + convertedSpecific + staticSent +
          std::string(kEnd, sizeof kEnd);
  // Each text is measured by itself, since conversion may change the number of bytes. With 30
  // bytes of class name, 600 specific, 65 static and the 5 at the end, the word is 700 and the
  // whole text 736 bytes.
  const auto localWord = static_cast<uint32_t>(local->size() - kPvnHeaderLength);
  std::memcpy(local->data() + 28, &localWord, sizeof localWord);
  PutBigEndian(*sent, 28, static_cast<uint32_t>(sent->size() - kPvnHeaderLength));
  return true;
}

}  // namespace zuklog
