// The event servers' text of the twelve replication events: each id has its class name, its
// message text and its attribute layout; the event's inserts give most values.
#include "logger/pvn_text.h"

#include "logger/event_inserts.h"

#include <charconv>
#include <cstring>
#include <string_view>

namespace zuklog {
namespace {

constexpr int kMostInserts = 12;  // the most any layout takes

enum class Kind { kUp, kDown, kLatency, kDiscrete, kHeartbeat };

struct Layout {
  uint32_t id;
  Kind kind;
  const char* latency;  // the name of the latency attribute ("max", ...), or null
  const char* className;
  const char* msg;
};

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
  int subscriptionState, workloadName, workloadType, latencyState, latencyTime, averagingTime,
      pointInTime, applyLatency, downMethod, transactionId, heartBeat, commits;
};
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

// The texts are put together by appending, in buffers the caller keeps from one event to the
// next: each piece is what "%s" (or "%8.8s", "%d", "%8.8X") would print.

// The text up to its first NUL, as "%s" prints it.
std::string_view UpToNul(std::string_view s) {
  if (s.empty()) return s;  // an empty view may have no address
  const void* nul = std::memchr(s.data(), '\0', s.size());
  return nul == nullptr ? s : s.substr(0, static_cast<size_t>(static_cast<const char*>(nul) - s.data()));
}

// The value with every apostrophe doubled, so that it stays inside its quotes.
void AppendQuoted(std::string& out, std::string_view value) {
  for (size_t at = 0; at < value.size();) {
    const size_t quote = value.find('\'', at);
    if (quote == std::string_view::npos) {
      out.append(value.substr(at));
      break;
    }
    out.append(value.substr(at, quote + 1 - at));
    out += '\'';
    at = quote + 1;
  }
}

// name='value'; with the value's apostrophes doubled (the value up to a NUL, as "%s" prints
// it).
void Attribute(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.append("='", 2);
  AppendQuoted(out, UpToNul(value));
  out.append("';", 2);
}

// name='value'; with the value as "%8.8s" prints it (cut to 8, blanks in front to 8), then
// its apostrophes doubled.
void Fixed8Attribute(std::string& out, std::string_view name, std::string_view value) {
  value = UpToNul(value).substr(0, 8);
  char field[8];
  std::memset(field, ' ', sizeof field);
  if (!value.empty()) std::memcpy(field + (8 - value.size()), value.data(), value.size());
  Attribute(out, name, std::string_view(field, sizeof field));
}

void AppendDecimal(std::string& out, int value) {
  char digits[16];
  const auto r = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, static_cast<size_t>(r.ptr - digits));
}

// Eight upper-case hexadecimal digits, as "%8.8X" prints a 32-bit value.
void AppendHex8(std::string& out, uint32_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  char digits[8];
  for (int i = 7; i >= 0; --i, value >>= 4) digits[i] = kDigits[value & 0xF];
  out.append(digits, sizeof digits);
}

void PutBigEndian(std::string& text, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) text[offset + i] = static_cast<char>(value >> (24 - 8 * i));
}

// Whether every character is printable ASCII (0x20 to 0x7E): eight at a time, a byte below
// 0x20 or above 0x7E setting a top bit (the test of whether any byte is below or above a
// bound, exact for the word as a whole).
bool PrintableAscii(std::string_view text) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kTops = 0x8080808080808080ull;
  uint64_t bad = 0;
  size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    uint64_t w;
    std::memcpy(&w, text.data() + at, sizeof w);
    bad |= ((w - kOnes * 0x20) & ~w) | ((w + kOnes * (0x7F - 0x7E)) | w);
  }
  bad &= kTops;
  for (; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x20 || c > 0x7E) bad = 1;
  }
  return bad == 0;
}

// Appends the local text converted; on failure out is as it was.
bool AppendConverted(NlsHandle** converter, std::string_view local, std::string* out,
                     bool asciiSame) {
  if (local.empty()) return true;
  if (asciiSame && PrintableAscii(local)) {
    out->append(local);
    return true;
  }
  const size_t at = out->size();
  const uint64_t room = local.size() * 2 + 16;
  out->resize(at + room);
  StatusBlock st;
  uint64_t got = 0;
  if (!CnvConvert(&st, nullptr, converter, local.data(), local.size(), out->data() + at, room,
                  &got, 20) ||
      st.SpcRC == NLS_RC_TRUNCATED || got > room) {
    out->resize(at);
    return false;
  }
  out->resize(at + got);
  return true;
}

constexpr char kEnd[] = "END\n";  // with its NUL: five bytes

}  // namespace

bool BuildPvnAttributes(const PvnEvent& event, const PvnHostFacts& facts, std::string* className,
                        std::string* specific) {
  const Layout* layout = nullptr;
  for (const Layout& l : kLayouts) {
    if (l.id == event.id) layout = &l;
  }
  if (layout == nullptr) return false;
  const Inserts n = InsertsOf(layout->kind);
  // inserts[k] is insert k; inserts[0] (no insert) is empty.
  std::string_view inserts[kMostInserts + 1];
  EventInserts(event.data, event.length, inserts + 1, kMostInserts);
  const std::string_view latencyState = inserts[n.latencyState];
  const bool workload = layout->kind == Kind::kUp || layout->kind == Kind::kDown;
  const char* severity = workload || latencyState != "Normal" ? "WARNING" : "HARMLESS";
  std::string& out = *specific;
  out.clear();
  out.append("version='1';");
  Fixed8Attribute(out, "dalmire_name", facts.clusterName);
  Attribute(out, "system_name", facts.systemName);
  Fixed8Attribute(out, "job_name", facts.jobName);
  Attribute(out, "data_source", inserts[3]);
  Attribute(out, "workload_name", inserts[n.workloadName]);
  Attribute(out, "consistency_group", inserts[1]);
  out.append("consistency_group_total='1';");
  Attribute(out, "workload_type", inserts[n.workloadType]);
  Attribute(out, "latency_state", latencyState);
  Attribute(out, "apply_latency_time", workload ? std::string_view("0") : inserts[n.applyLatency]);
  Attribute(out, "point_in_time_consistency", inserts[n.pointInTime]);
  Attribute(out, "time_stamp", event.timeText);
  out.append("msg='").append(layout->msg).append("';");
  out.append("severity='").append(severity).append("';");
  out.append("reserved01='';reserved02='';reserved03='';reserved04='';reserved05='';");
  switch (layout->kind) {
    case Kind::kDown:
      Attribute(out, "subscription_state", inserts[n.subscriptionState]);
      Attribute(out, "workload_down_method", inserts[n.downMethod]);
      break;
    case Kind::kUp:
      Attribute(out, "subscription_state", inserts[n.subscriptionState]);
      break;
    case Kind::kLatency:
    case Kind::kDiscrete:
      out.append(layout->latency);
      Attribute(out, "_latency_time", inserts[n.latencyTime]);
      if (layout->kind == Kind::kLatency) {
        Attribute(out, "averaging_time", inserts[n.averagingTime]);
      } else {
        Attribute(out, "transaction_id", inserts[n.transactionId]);
      }
      break;
    case Kind::kHeartbeat:
      Attribute(out, "subscription_state", inserts[n.subscriptionState]);
      Attribute(out, "heart_beat_time", inserts[n.heartBeat]);
      Attribute(out, "averaging_time", inserts[n.averagingTime]);
      Attribute(out, "commits", inserts[n.commits]);
      break;
  }
  out.append("zuk_eventmsg_id='0x");
  AppendHex8(out, event.id);
  out.append("';");
  Attribute(out, "source_system_id", inserts[2]);
  out.append("node=");
  AppendDecimal(out, static_cast<int>(event.node));
  out.append(";taskno=");
  AppendDecimal(out, static_cast<int>(event.task));
  out.append(";status='OPEN';");
  className->assign(layout->className);
  return true;
}

std::string PvnHeader() {
  std::string h(kPvnHeaderLength, '\0');
  std::memcpy(h.data(), "<START>>", 8);
  PutBigEndian(h, 32, static_cast<uint32_t>(kPvnHeaderLength));
  return h;
}

std::string PvnStaticAttributes(const PvnHostFacts& facts) {
  std::string out = "credibility=0;";
  Attribute(out, "adapter_host", facts.adapterHost);
  Attribute(out, "origin", facts.origin);
  return out;
}

bool ConvertPvn(NlsHandle** converter, const std::string& local, std::string* sent,
                bool asciiSame) {
  sent->clear();
  return AppendConverted(converter, local, sent, asciiSame);
}

bool AsciiStaysTheSame(NlsHandle** converter) {
  std::string printable;
  for (int c = 0x20; c < 0x7F; ++c) printable += static_cast<char>(c);
  std::string converted;
  return ConvertPvn(converter, printable, &converted) && converted == printable;
}

bool AssemblePvnText(NlsHandle** converter, const std::string& className,
                     const std::string& specific, const std::string& staticLocal,
                     const std::string& staticSent, std::string* local, std::string* sent,
                     bool asciiSame) {
  static const std::string header = PvnHeader();
  // The text sent first: a failed conversion leaves the local twin as it was.
  sent->assign(header);
  if (!AppendConverted(converter, className, sent, asciiSame) ||
      !AppendConverted(converter, specific, sent, asciiSame)) {
    sent->clear();
    return false;
  }
  sent->append(staticSent).append(kEnd, sizeof kEnd);
  local->assign(header).append(className).append(specific).append(staticLocal).append(kEnd,
                                                                                       sizeof kEnd);
  const auto localWord = static_cast<uint32_t>(local->size() - kPvnHeaderLength);
  std::memcpy(local->data() + 28, &localWord, sizeof localWord);
  PutBigEndian(*sent, 28, static_cast<uint32_t>(sent->size() - kPvnHeaderLength));
  return true;
}

}  // namespace zuklog
