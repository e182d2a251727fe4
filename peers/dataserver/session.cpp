// The dialogue of one session. A connect is answered on the same session with a class-16
// message whose connect record carries the status image (accepted, or refused with a reason),
// the options the server grants and its version words. Every SQL request gets one class-64
// reply, except that rows stream: an open answered with rows is followed by as many blocks
// as the connect's fetch-ahead count asked for, and so is every fetch; a block is filled up
// to the client's message buffer size, and the block that ends the data says so in the
// header's put-mode word.
#include "session.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include <sqlite3.h>

#include "credentials.h"
#include "sql_errors.h"
#include "zuk_sqlcodec.h"
#include "zuk_cipher.h"
#include "zuk_xlate.h"

namespace zds {

namespace {

// The row kinds of the blocks a cursor's rows travel in: the reply to an open, to a fetch.
constexpr uint8_t kOpenRows = 7;
constexpr uint8_t kFetchRows = 6;

std::string fieldText(const char* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len] != '\0') ++len;
  while (len > 0 && p[len - 1] == ' ') --len;
  return std::string(p, len);
}

bool sameKey(const uint8_t* sent, const std::string& mine) {
  uint8_t padded[8] = {};
  std::memcpy(padded, mine.data(), std::min<size_t>(mine.size(), 8));
  unsigned diff = 0;
  for (int i = 0; i < 8; ++i) diff |= static_cast<unsigned>(sent[i] ^ padded[i]);
  return diff == 0;
}

std::string valueJson(const Value& v) {
  static const char kHex[] = "0123456789abcdef";
  switch (v.kind) {
    case Value::Null: return "null";
    case Value::Int: return std::to_string(v.i);
    case Value::Real: return JsonLine().real("r", v.d).members().substr(4);
    case Value::Text: return JsonLine::Quote(v.s);
    case Value::Blob: {
      std::string h;
      for (unsigned char c : v.s) {
        h.push_back(kHex[c >> 4]);
        h.push_back(kHex[c & 15]);
      }
      return "{\"hex\":\"" + h + "\"}";
    }
  }
  return "null";
}

constexpr size_t kEarlyCancels = 64;  // cancels kept for requests still on their way

// A row message in network form whose first value's offset lies beyond its row block, as a
// faulty server would send it.
void BreakRowMessage(uint8_t* message) {
  const uint8_t* slot = message + ZUK_AM_OFF_ROW;
  const uint32_t row = (uint32_t{slot[0]} << 24) | (uint32_t{slot[1]} << 16) | (uint32_t{slot[2]} << 8) | slot[3];
  uint8_t* offset = message + ZUK_AM_BASE + row + ZUK_RB_ENTRIES + 4;
  offset[0] = 0xFF;
  offset[1] = 0xFF;
}

constexpr const char* kSignOnText[] = {"accepted", "unknown user", "password mismatch",
                                       "users file unreadable"};

}  // namespace

Session::Session(const ServerContext& context, uint32_t id, ServerHop hop)
    : ctx_(context), id_(id), hop_(hop), cp_(context.ccsid) {}

Session::~Session() {
  end();
}

void Session::end() {
  std::lock_guard<std::mutex> lock(runMutex_);
  pipe_.stop();
  engine_.close();
  connected_ = false;
}

void Session::cancel(const std::string& statement, uint32_t sequence) {
  std::lock_guard<std::mutex> lock(runMutex_);
  const bool runs = !running_.empty() && (statement.empty() || statement == running_);
  if (sequence != 0 && !(runs && sequence == runningSequence_)) {
    if (earlyCancels_.size() == kEarlyCancels) earlyCancels_.pop_front();
    earlyCancels_.push_back(sequence);
    return;
  }
  if (!runs) return;
  cancelled_ = true;
  engine_.interrupt();
}

void Session::abandon() {
  std::lock_guard<std::mutex> lock(runMutex_);
  abandoned_ = true;
  if (running_.empty()) return;
  cancelled_ = true;
  engine_.interrupt();
}

bool Session::answerCancelled(const Received& m, ReplySink& sink) {
  record(m, "cancelled before it ran");
  const bool rows = m.header.request == kSrtOpen || m.header.request == kSrtFetch;
  return reply(m, sink, Fail(kSqlCancelled), {}, 0, rows ? 1 : 0);
}

bool Session::handle(const uint8_t* message, uint64_t length, ReplySink& sink) {
  return handle(DecodeMessage(message, length), sink);
}

bool Session::handle(const Received& m, ReplySink& sink) {
  if (m.kind == Received::Malformed) {
    record(m, m.fault.c_str());
    if (m.headerSound && m.header.messageClass == MC_DATA && connected_)
      return reply(m, sink, Fail(kSqlSystem, {"malformed request: " + m.fault}));
    if (m.headerSound && m.header.messageClass == MC_OPEN) {
      ConnectAnswer a;
      a.status = StatusBlock{ZUK_RC_ERROR, ZUK_FLAGS_CLEARED, kSpcMalformedConnect, {0, 0}};
      a.text = m.fault;
      sendConnectReply(m, sink, a, MC_CLOSE);
    }
    sink.closeSession();
    return false;
  }
  if (m.kind == Received::Cancel) return handleCancel(m, sink);
  if (ctx_.script != nullptr) {
    if (auto step = ctx_.script->take(m.header.messageClass, m.header.request)) {
      record(m, ("script: " + step->line).c_str());
      return applyScript(*step, m, sink);
    }
  }
  const bool going = dispatch(m, sink);
  if (going) readAhead();
  readAhead_ = nullptr;
  return going;
}

bool Session::trySendReadAhead(const Received& m, ReplySink& sink) {
  if (m.kind != Received::Request || m.sql.type != kSrtFetch || ctx_.script != nullptr ||
      fetchAhead_ != 0 || !connected_)
    return false;
  const Statement* s = engine_.findCursor(m.sql.cursorName);
  if (s == nullptr || !s->ahead.ready || s->ahead.rows.size() > kAtOnceBlockBytes) return false;
  // The ready block goes out without reading a row; the next block is left to readAhead().
  if (!dispatch(m, sink)) {
    readAhead_ = nullptr;
    sink.closeSession();
  }
  return true;
}

bool Session::dispatch(const Received& m, ReplySink& sink) {
  switch (m.kind) {
    case Received::Connect:
      return handleConnect(m, sink);
    case Received::Disconnect:
      record(m);
      end();
      sink.closeSession();
      return false;
    case Received::Request:
      record(m);
      if (!connected_) {
        sink.closeSession();
        return false;
      }
      return handleRequest(m, sink);
    default:
      record(m, "message of an unknown class");
      sink.closeSession();
      return false;
  }
}

// A script step for a cancel can delay it, ignore it (noreply) or close the session; it
// never answers, since the driver reads no answer to a cancel.
bool Session::handleCancel(const Received& m, ReplySink& sink) {
  std::optional<ScriptStep> step;
  if (ctx_.script != nullptr) step = ctx_.script->take(m.header.messageClass, m.header.request);
  record(m, step ? ("script: " + step->line).c_str() : nullptr);
  if (step) {
    switch (step->action) {
      case ScriptStep::Action::Delay:
        std::this_thread::sleep_for(std::chrono::milliseconds(step->delayMs));
        break;
      case ScriptStep::Action::Trim:  // a cancel carries no rows
        break;
      case ScriptStep::Action::Close:
      case ScriptStep::Action::Short:
        sink.closeSession();
        return false;
      default:
        return true;
    }
  }
  cancel(m.header.target, CancelledSequence(m.header));
  return true;
}

bool Session::sendConnectReply(const Received& m, ReplySink& sink, const ConnectAnswer& a,
                               uint32_t messageClass) {
  const Bytes part1 = ConnectPart1(m.connect, a);
  return sink.send(BuildMessage(m.header, hop_, messageClass, 0, 0, part1, {}));
}

bool Session::handleConnect(const Received& m, ReplySink& sink, const ScriptStep* accept) {
  const BND1& b = m.connect.bnd;
  JsonLine line;
  line.num("session", id_).num("class", MC_OPEN).str("name", "CONNECT");
  line.str("user", fieldText(b.cUserId, sizeof b.cUserId));
  line.str("datasource", fieldText(b.cDataSource, sizeof b.cDataSource));
  line.hex("flags", b.ulOptions).num("bufferSize", b.ulBufferSize);
  line.num("fetchAhead", b.ulFetchAhead).num("replyForm", b.ulReplyForm);
  line.str("clientId", fieldText(b.cClientId, sizeof b.cClientId));
  auto refuse = [&](uint32_t spc, const char* signon, const std::string& text) {
    line.str("signon", signon);
    if (ctx_.recorder != nullptr) ctx_.recorder->write(line);
    ConnectAnswer a;
    a.status = StatusBlock{ZUK_RC_ERROR, ZUK_FLAGS_CLEARED, spc, {0, 0}};
    a.text = text;
    return sendConnectReply(m, sink, a);
  };
  if (connected_) return refuse(kSpcAlreadyConnected, "already connected", "already connected");
  if (!sameKey(b.bKey, ctx_.signonKey)) return refuse(kSpcKeyMismatch, "key mismatch", "sign-on key mismatch");

  // The password: deciphered with the server's own key, then from the network code.
  uint8_t pw[ZUK_SIGNON_BLOCK * 4 + 1] = {};
  std::memcpy(pw, b.bPassword, sizeof b.bPassword);
  DecryptData(ctx_.signonKey.c_str(), pw, static_cast<int16_t>(sizeof b.bPassword));
  const size_t len = strnlen(reinterpret_cast<const char*>(pw), sizeof b.bPassword);
  A1xNtoH(pw, pw, static_cast<uint32_t>(len));
  std::string password(reinterpret_cast<const char*>(pw), len);
  ZukWipe(pw, sizeof pw);
  const std::string user = fieldText(b.cUserId, sizeof b.cUserId);
  const SignOn result = CheckPassword(ctx_.usersPath, user, password);
  ZukWipe(password.data(), password.size());
  if (result == SignOn::FileError)
    return refuse(kSpcUsersFile, kSignOnText[3], "users file unreadable");
  if (result != SignOn::Accepted)
    return refuse(0, kSignOnText[static_cast<int>(result)], "sign-on refused");
  if (!cp_.ok()) return refuse(kSpcCodePage, "accepted", "server code page not available");
  const Outcome opened = engine_.open(ctx_.dbPath, ctx_.catalogOwner, user);
  if (opened.failed())
    return refuse(kSpcDatabase, "accepted", opened.tokens.empty() ? "" : opened.tokens[0]);

  ConnectAnswer a;
  a.options = b.ulOptions & kServerOptions;
  a.version = kServerVersion;
  a.release = kServerRelease;
  a.text = "zukdatasrv ready";
  if (accept != nullptr) {
    a.options = accept->flags;
    a.versionWords = accept->version.has_value();
    a.version = accept->version.value_or(0);
    a.release = accept->release;
  }
  // Returned flags marked not to be adopted leave the driver without any option.
  granted_ = (a.options & kOptNoAdopt) != 0 ? 0 : (a.options & kServerOptions);
  bufferSize_ = std::clamp<uint32_t>(b.ulBufferSize, 512, kMaxBlockBytes);
  fetchAhead_ = (granted_ & kOptBlockFetch) != 0 ? (b.ulFetchAhead != 0 ? b.ulFetchAhead : 10) : 0;
  fetchAhead_ = std::min<uint32_t>(fetchAhead_, 100000);
  user_ = user;
  connected_ = true;
  line.str("signon", kSignOnText[0]).hex("granted", a.options);
  if (ctx_.recorder != nullptr) ctx_.recorder->write(line);
  return sendConnectReply(m, sink, a);
}

bool Session::reply(const Received& m, ReplySink& sink, const Outcome& o, const Bytes& body,
                    uint32_t rows, uint32_t putMode) {
  // Replies that carry a message get every token its text names (rows go by untouched).
  Outcome completed;
  const Outcome* told = &o;
  if (o.sqlcode != 0 || !o.more.empty()) {
    completed = o;
    CompleteTokens(completed, user_);
    told = &completed;
  }
  const Bytes part1 = ReplyPart1(m.header.request, body.size(), rows, *told, cp_);
  return sink.send(BuildMessage(m.header, hop_, MC_DATA, putMode, m.header.request, part1, body));
}

bool Session::replyAsIs(const Received& m, ReplySink& sink, const Outcome& o, uint32_t putMode) {
  const Bytes part1 = ReplyPart1(m.header.request, 0, 0, o, cp_);
  return sink.send(BuildMessage(m.header, hop_, MC_DATA, putMode, m.header.request, part1, {}));
}

bool Session::decodeArgs(const SqlRequest& q, std::vector<std::vector<Value>>& sets, Outcome& o) {
  for (const auto& set : q.argSets) {
    std::vector<Value> values;
    for (const WireArg& a : set) {
      Value v;
      if (!ArgumentValue(a, cp_, v, o)) return false;
      values.push_back(std::move(v));
    }
    sets.push_back(std::move(values));
  }
  return true;
}

Outcome Session::doPrepare(const SqlRequest& q, Bytes& body) {
  if (q.statementName.empty()) return Fail(kSqlNotPrepared, {"(no statement name)"});
  if (!q.hasText) return Fail(kSqlSyntax, {"END OF STATEMENT"});
  if (!cp_.wellFormed(q.text)) return Fail(kSqlBadMixedData, {std::to_string(q.text.size())});
  Statement* s = nullptr;
  const Outcome o = engine_.prepare(q.statementName, cp_.toUtf8(q.text), s);
  if (o.failed()) return o;
  // A CALL's result set is opened under this name; the fetches name only the cursor.
  s->callCursor = q.cursorName;
  body = DescriptionBody(s->params, s->result, cp_, descriptionShape(*s));
  return o;
}

// A CALL has no result description until its call opened the result set.
ResultBlock Session::descriptionShape(const Statement& s) const {
  if (descShape_ != ResultBlock::Whole) return descShape_;
  return s.procedure != nullptr && s.result.empty() ? ResultBlock::Omitted : ResultBlock::Whole;
}

Outcome Session::doDescribe(const SqlRequest& q, Bytes& body) {
  Statement* s = engine_.find(q.statementName);
  if (s == nullptr) return Fail(kSqlNotPrepared, {q.statementName});
  Outcome o;
  o.errd[2] = static_cast<int32_t>(s->params.size());
  body = DescriptionBody(s->params, s->result, cp_, descriptionShape(*s));
  return o;
}

void Session::fillBlock(Statement& s, uint8_t kind, Bytes& rows, uint32_t& count, bool& end,
                        Outcome& o, bool cancellable, RowPipeline* pipe) {
  // Rows are encoded straight into the block; the row that overfills it waits for the next
  // block.
  rows.clear();
  count = 0;
  end = false;
  if (!s.pending.empty()) {
    rows.swap(s.pending);
    s.pending.clear();
    ++count;
  }
  for (;;) {
    const Cell* row = nullptr;
    const int rc = pipe != nullptr ? pipe->next(row, o) : engine_.next(s, o);
    if (rc == SQLITE_DONE) {
      end = true;
      break;
    }
    if (rc != SQLITE_ROW) break;
    const size_t before = rows.size();
    const bool encoded = row != nullptr
                             ? EncodeRow(row, s.result, cp_, kind, rows, o, trimRows_, unshiftRows_)
                             : EncodeRow(s.cursorStmt(), s.result, cp_, kind, rows, o, trimRows_, unshiftRows_);
    if (!encoded) break;
    if (badRow_ != 0 && ++rowsEncoded_ == badRow_) BreakRowMessage(rows.data() + before);
    if (count != 0 && rows.size() > bufferSize_) {
      s.pending.assign(rows.begin() + static_cast<std::ptrdiff_t>(before), rows.end());
      rows.resize(before);
      break;
    }
    ++count;
    if (cancellable && cancelled_) break;
  }
}

// Up to `blocks` row blocks of a cursor, each one reply; the last block of the data carries
// the end mark, an empty one SQLCODE 100. A block read ahead since the last fetch goes first.
bool Session::sendRows(const Received& m, ReplySink& sink, Statement& s, uint32_t blocks,
                       bool open) {
  const uint8_t kind = open ? kOpenRows : kFetchRows;
  // Streamed blocks have their rows read on the pipeline's thread while this one encodes and
  // sends (not under a script, whose steps shape the rows request by request). The capture
  // ends before the cursor is closed and before this request ends, so that between requests
  // the statement and the connection are this thread's alone.
  RowPipeline* pipe = nullptr;
  if (fetchAhead_ != 0 && ctx_.script == nullptr && ctx_.pipelineRows && RowPipeline::Available() &&
      pipe_.start(engine_, s, cancelled_))
    pipe = &pipe_;
  struct StopCapture {
    RowPipeline* pipe;
    SqlEngine& engine;
    ~StopCapture() {
      if (pipe == nullptr) return;
      pipe->stop();
      engine.shieldInterrupt(false);
    }
  } stopCapture{pipe, engine_};
  const auto closeCursor = [&] {
    if (pipe != nullptr) pipe->stop();
    engine_.closeCursor(s);
  };
  for (uint32_t k = 0; k < blocks; ++k) {
    if (cancelled_) {
      closeCursor();
      return reply(m, sink, Fail(kSqlCancelled), {}, 0, 1);
    }
    Outcome o;
    Bytes& rows = blockRows_;
    uint32_t count = 0;
    bool end = false;
    if (s.ahead.ready) {
      rows.swap(s.ahead.rows);
      count = s.ahead.count;
      end = s.ahead.end;
      o = s.ahead.outcome;
      s.ahead.ready = false;
    } else {
      fillBlock(s, kind, rows, count, end, o, true, pipe);
    }
    if (pipe != nullptr && k + 1 == blocks && !end) {
      // The rows read beyond the last block are the next fetch's: a cancel from now on, too
      // late for this request's rows as it would be without the capture, must not break the
      // read that runs. A cancel before it is answered below.
      std::lock_guard<std::mutex> lock(runMutex_);
      if (!cancelled_) engine_.shieldInterrupt(true);
    }
    if (o.failed() || (cancelled_ && !end)) {
      closeCursor();
      return reply(m, sink, cancelled_ ? Fail(kSqlCancelled) : o, {}, 0, 1);
    }
    if (count == 0) o.sqlcode = kSqlNotFound;
    if (end && (granted_ & kOptCloseAtEnd) != 0) {
      endedCursors_.push_back(s.cursor);
      closeCursor();
    }
    if (!reply(m, sink, o, rows, count, end ? 1 : 0)) return false;
    if (end) return true;
  }
  // One block per fetch: the next one is read while the client takes this one in (not under a
  // script, whose steps may shape the rows of the next fetch).
  if (fetchAhead_ == 0 && s.open && ctx_.script == nullptr) readAhead_ = &s;
  return true;
}

void Session::readAhead() {
  Statement* s = readAhead_;
  readAhead_ = nullptr;
  if (s == nullptr || !s->open || s->ahead.ready || s->atEnd) return;
  fillBlock(*s, kFetchRows, s->ahead.rows, s->ahead.count, s->ahead.end, s->ahead.outcome, false);
  s->ahead.ready = true;
}

bool Session::handleRequest(const Received& m, ReplySink& sink) {
  const SqlRequest& q = m.sql;
  bool refused;
  {
    std::lock_guard<std::mutex> lock(runMutex_);
    auto early = std::find(earlyCancels_.begin(), earlyCancels_.end(), m.header.origin[3]);
    const bool cancelledEarly = early != earlyCancels_.end();
    if (cancelledEarly) earlyCancels_.erase(early);
    refused = abandoned_ || cancelledEarly;
    if (!refused) {
      running_ = q.statementName;
      runningSequence_ = m.header.origin[3];
      cancelled_ = false;
      engine_.resetInterrupt();
    }
  }
  if (refused) return answerCancelled(m, sink);
  struct Done {
    Session& s;
    ~Done() {
      std::lock_guard<std::mutex> lock(s.runMutex_);
      s.running_.clear();
    }
  } done{*this};

  Bytes body;
  switch (q.type) {
    case kSrtPrepare: {
      const Outcome o = doPrepare(q, body);
      return reply(m, sink, o, body);
    }
    case kSrtDescribe: {
      const Outcome o = doDescribe(q, body);
      return reply(m, sink, o, body);
    }
    case kSrtExecute: {
      Statement* s = engine_.find(q.statementName);
      if (s == nullptr) return reply(m, sink, Fail(kSqlNotPrepared, {q.statementName}));
      std::vector<std::vector<Value>> sets;
      Outcome o;
      if (s->procedure != nullptr) {
        // A CALL answers with one row: its parameters as the procedure left them. When it
        // opened a result set, the row count -1 says so; the driver describes it next and
        // fetches its rows from the cursor.
        Bytes row;
        if (decodeArgs(q, sets, o)) o = engine_.call(*s, sets);
        if (!o.failed()) EncodeRow(s->stmt, s->params, cp_, 5, row, o);
        if (o.failed()) {
          engine_.closeCursor(*s);
          return reply(m, sink, o);
        }
        if (s->open)
          endedCursors_.erase(std::remove(endedCursors_.begin(), endedCursors_.end(), s->cursor),
                              endedCursors_.end());
        return reply(m, sink, o, row, 1);
      }
      if (decodeArgs(q, sets, o)) o = engine_.execute(*s, sets);
      if (cancelled_ && o.failed()) o = Fail(kSqlCancelled);
      return reply(m, sink, o);
    }
    case kSrtOpen: {
      Statement* s = engine_.find(q.statementName);
      if (s == nullptr) return reply(m, sink, Fail(kSqlNotPrepared, {q.statementName}), {}, 0, 1);
      std::vector<std::vector<Value>> sets;
      Outcome o;
      if (!decodeArgs(q, sets, o)) return reply(m, sink, o, {}, 0, 1);
      if (sets.size() > 1) return reply(m, sink, Fail(-313, {std::to_string(sets.size())}), {}, 0, 1);
      const std::string cursor = q.cursorName.empty() ? q.statementName : q.cursorName;
      o = engine_.openCursor(*s, cursor, sets.empty() ? std::vector<Value>{} : sets[0]);
      if (o.failed()) return reply(m, sink, o, {}, 0, 1);
      endedCursors_.erase(std::remove(endedCursors_.begin(), endedCursors_.end(), cursor),
                          endedCursors_.end());
      if (granted_ != 0) return sendRows(m, sink, *s, 1 + fetchAhead_, true);
      // The open alone: read ahead to the first row, so that errors and an empty result
      // show now.
      Outcome first;
      const int rc = engine_.next(*s, first);
      s->pending.clear();
      if (rc == SQLITE_ROW)
        EncodeRow(s->stmt, s->result, cp_, kFetchRows, s->pending, first, trimRows_, unshiftRows_);
      if (first.failed()) {
        engine_.closeCursor(*s);
        return reply(m, sink, first, {}, 0, 1);
      }
      return reply(m, sink, first, {}, 0, rc == SQLITE_DONE ? 1 : 0);
    }
    case kSrtFetch: {
      Statement* s = engine_.findCursor(q.cursorName);
      if (s == nullptr) {
        const bool ended = std::find(endedCursors_.begin(), endedCursors_.end(), q.cursorName) !=
                           endedCursors_.end();
        return reply(m, sink, ended ? Fail(kSqlNotFound) : Fail(kSqlCursorNotOpen, {q.cursorName}),
                     {}, 0, 1);
      }
      {
        std::lock_guard<std::mutex> lock(runMutex_);
        running_ = s->name;
      }
      return sendRows(m, sink, *s, fetchAhead_ != 0 ? fetchAhead_ : 1, false);
    }
    case kSrtClose: {
      Statement* s = engine_.find(q.statementName);
      if (s == nullptr || (!q.cursorName.empty() && s->cursor != q.cursorName && s->open))
        s = engine_.findCursor(q.cursorName);
      if (s != nullptr) engine_.closeCursor(*s);
      return reply(m, sink, Outcome{});
    }
    case kSrtCommit:
      return reply(m, sink, engine_.commit());
    case kSrtRollback:
      return reply(m, sink, engine_.rollback());
    default:
      return reply(m, sink, Fail(kSqlSystem, {"request type " + std::to_string(q.type)}));
  }
}

namespace {

// Passes on the first bytes of what a reply sends, then nothing: the messages after the cut
// and the rest of the one it falls in are dropped.
class CuttingSink : public ReplySink {
 public:
  CuttingSink(ReplySink& to, uint64_t bytes) : to_(to), left_(bytes) {}
  bool send(const Bytes& message) override {
    if (left_ == 0) return false;
    if (message.size() < left_) {
      left_ -= message.size();
      return to_.send(message);
    }
    to_.send(Bytes(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(left_)));
    left_ = 0;
    return false;
  }
  void closeSession() override {}

 private:
  ReplySink& to_;
  uint64_t left_;
};

}  // namespace

bool Session::applyScript(const ScriptStep& step, const Received& m, ReplySink& sink) {
  const bool connect = m.kind == Received::Connect;
  switch (step.action) {
    case ScriptStep::Action::Cut: {
      CuttingSink cut(sink, step.cutBytes);
      dispatch(m, cut);
      end();
      sink.closeSession();
      return false;
    }
    case ScriptStep::Action::Delay:
      std::this_thread::sleep_for(std::chrono::milliseconds(step.delayMs));
      return dispatch(m, sink);
    case ScriptStep::Action::Trim: {
      trimRows_ = true;
      const bool going = dispatch(m, sink);
      trimRows_ = false;
      return going;
    }
    case ScriptStep::Action::NoResult:
    case ScriptStep::Action::Overcount: {
      descShape_ = step.action == ScriptStep::Action::NoResult ? ResultBlock::Omitted
                                                               : ResultBlock::Overcounted;
      const bool going = dispatch(m, sink);
      descShape_ = ResultBlock::Whole;
      return going;
    }
    case ScriptStep::Action::Unshift: {
      unshiftRows_ = true;
      const bool going = dispatch(m, sink);
      unshiftRows_ = false;
      return going;
    }
    case ScriptStep::Action::BadRow: {
      badRow_ = step.badRow;
      rowsEncoded_ = 0;
      const bool going = dispatch(m, sink);
      badRow_ = 0;
      return going;
    }
    case ScriptStep::Action::Close:
      end();
      sink.closeSession();
      return false;
    case ScriptStep::Action::NoReply:
      return true;
    case ScriptStep::Action::Accept:
      if (connect) return handleConnect(m, sink, &step);
      return dispatch(m, sink);
    case ScriptStep::Action::SqlCode:
      if (!connect) {
        const bool rows = m.header.request == kSrtOpen || m.header.request == kSrtFetch;
        return replyAsIs(m, sink, step.outcome, rows ? 1 : 0);
      }
      [[fallthrough]];
    case ScriptStep::Action::Refuse:
    case ScriptStep::Action::Refuse32: {
      if (!connect) {
        end();
        sink.closeSession();
        return false;
      }
      ConnectAnswer a;
      a.status = StatusBlock{step.rc, ZUK_FLAGS_CLEARED, step.spcrc, {0, 0}};
      a.text = step.text;
      return sendConnectReply(m, sink, a,
                              step.action == ScriptStep::Action::Refuse32 ? MC_CLOSE : MC_OPEN);
    }
    case ScriptStep::Action::NoPart1:
      return sink.send(BuildMessage(m.header, hop_, connect ? MC_OPEN : MC_DATA, 0,
                                    m.header.request, {}, {}));
    case ScriptStep::Action::Class:
    case ScriptStep::Action::Short: {
      ConnectAnswer a;
      a.options = connect ? (m.connect.bnd.ulOptions & kServerOptions) : 0;
      a.version = kServerVersion;
      const Bytes part1 = connect ? ConnectPart1(m.connect, a)
                                  : ReplyPart1(m.header.request, 0, 0, Outcome{}, cp_);
      const uint32_t cls = step.action == ScriptStep::Action::Class
                               ? step.messageClass
                               : static_cast<uint32_t>(connect ? MC_OPEN : MC_DATA);
      Bytes msg = BuildMessage(m.header, hop_, cls, 0, m.header.request, part1, {});
      if (step.action == ScriptStep::Action::Class) return sink.send(msg);
      // Fewer bytes than the header promises, then the session ends.
      msg.resize(std::min<size_t>(msg.size() - 1, std::max<size_t>(ZUK_MSG1_SIZE + 8, msg.size() / 2)));
      sink.send(msg);
      end();
      sink.closeSession();
      return false;
    }
  }
  return true;
}

void Session::record(const Received& m, const char* note) {
  if (ctx_.recorder == nullptr) return;
  JsonLine line;
  line.num("session", id_).num("class", m.header.messageClass);
  if (m.headerSound) line.num("request", m.header.request);
  switch (m.kind) {
    case Received::Connect:
      line.str("name", "CONNECT");
      break;
    case Received::Disconnect:
      line.str("name", "DISCONNECT");
      break;
    case Received::Cancel:
      line.str("name", "CANCEL").str("statement", m.header.target);
      if (const uint32_t sequence = CancelledSequence(m.header); sequence != 0)
        line.num("sequence", sequence);
      break;
    case Received::Request: {
      const SqlRequest& q = m.sql;
      line.str("name", RequestName(q.type));
      if (!q.statementName.empty()) line.str("statement", q.statementName);
      if (!q.cursorName.empty()) line.str("cursor", q.cursorName);
      line.num("kind", q.kind).num("option", q.option);
      line.num("sets", q.csf.ulRows).num("csf48", static_cast<int32_t>(q.csf.ulWord48));
      if (q.csf.ulWord44 != 0) line.num("csf44", q.csf.ulWord44);
      if (q.hasText) line.str("sql", cp_.toUtf8(q.text));
      if (!q.rowDesc.empty()) line.num("rowDesc", static_cast<int64_t>(q.rowDesc.size()));
      if (!q.argSets.empty()) {
        std::string sets = "[";
        for (const auto& set : q.argSets) {
          if (sets.size() > 1) sets += ",";
          std::string one = "[";
          for (const WireArg& a : set) {
            if (one.size() > 1) one += ",";
            Value v;
            Outcome o;
            one += ArgumentValue(a, cp_, v, o) ? valueJson(v)
                                               : "{\"type\":" + std::to_string(a.type) + "}";
          }
          sets += one + "]";
        }
        line.raw("args", sets + "]");
      }
      break;
    }
    case Received::Malformed:
      line.str("name", "MALFORMED");
      break;
    default:
      line.str("name", "OTHER");
      break;
  }
  if (note != nullptr) line.str(m.kind == Received::Malformed ? "error" : "note", note);
  ctx_.recorder->write(line);
}

}  // namespace zds
