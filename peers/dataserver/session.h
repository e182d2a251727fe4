// One client session of the data server: the sign-on of its connect message, then every SQL
// request of the driver's dialogue (prepare, describe, execute, open, fetch, close, commit,
// rollback) against the session's own SQLite connection, with block fetch and streaming of
// result sets, cancel and disconnect. Replies leave through a ReplySink, so the same session
// serves the network loop and the tests that drive it directly.
#ifndef ZUKDATASRV_SESSION_H
#define ZUKDATASRV_SESSION_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "code_page.h"
#include "recorder.h"
#include "row_pipeline.h"
#include "script.h"
#include "sql_engine.h"
#include "wire_reply.h"
#include "wire_request.h"

namespace zds {

// Reasons of the server's own refusals (SpcRC of a connect reply's status image).
enum ServerReason : uint32_t {
  kSpcMalformedConnect = 0x00DA0001u,  // the connect record could not be read
  kSpcKeyMismatch = 0x00DA0002u,       // the record's sign-on key is not the server's
  kSpcDatabase = 0x00DA0003u,          // the database could not be opened
  kSpcAlreadyConnected = 0x00DA0004u,  // a second connect on one session
  kSpcUsersFile = 0x00DA0005u,         // the users file could not be read
  kSpcCodePage = 0x00DA0006u           // the server code page could not be opened
};

// Option flags of the connect reply.
constexpr uint32_t kOptCloseAtEnd = 0x00000001u;   // the server closes a cursor at its end
constexpr uint32_t kOptRowsWithOpen = 0x00000002u;
constexpr uint32_t kOptKeepPrepared = 0x00000020u;  // statements survive commit and rollback
constexpr uint32_t kOptBlockFetch = 0x00000100u;
constexpr uint32_t kOptNoAdopt = 0x10000000u;
constexpr uint32_t kServerOptions =
    kOptCloseAtEnd | kOptRowsWithOpen | kOptKeepPrepared | kOptBlockFetch | 0x00002000u;
constexpr uint32_t kServerVersion = 0x00090500u;
constexpr uint32_t kServerRelease = 1;
constexpr uint32_t kMaxBlockBytes = 8u << 20;  // the largest row block the server builds
// The largest ready block the thread that reads the sessions sends itself: one that a socket
// takes at once, so that the send does not hold up the other sessions.
constexpr uint32_t kAtOnceBlockBytes = 64u << 10;

// What every session shares; set up before the first session and read only afterwards
// (the script and the recorder lock themselves).
struct ServerContext {
  std::string dbPath;
  std::string usersPath;
  std::string signonKey;
  uint32_t ccsid = 37;
  std::string catalogOwner = "SYSQOR";  // the schema name the catalog is attached under
  Script* script = nullptr;
  Recorder* recorder = nullptr;
  // Rows of streamed blocks are read from SQLite on a thread of their own while the session's
  // thread encodes and sends them; off, the session's thread reads them itself.
  bool pipelineRows = true;
};

class ReplySink {
 public:
  virtual ~ReplySink() = default;
  // Hands a whole message to the transport; false when the session is gone.
  virtual bool send(const Bytes& message) = 0;
  // Ends the session from the server's side.
  virtual void closeSession() = 0;
};

class Session {
 public:
  Session(const ServerContext& context, uint32_t id, ServerHop hop);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Handles one received message (network form, as it arrived). False when the session has
  // ended (disconnect, a closed or refused session, a broken dialogue).
  bool handle(const uint8_t* message, uint64_t length, ReplySink& sink);
  // The same for a message decoded already (the network loop decodes to find cancels). A
  // cancel may be handled on another thread than the session's other messages: it only
  // records, interrupts, or asks the sink to close the session.
  bool handle(const Received& message, ReplySink& sink);

  // A cancel for a statement, from the thread that reads the session: ends its running
  // request or stream at once (an empty name: whatever runs). With a sequence number, only
  // the request that carries it: a cancel that comes late leaves the next request alone, and
  // one that comes before its request (it overtook it) has it answered as cancelled.
  void cancel(const std::string& statement, uint32_t sequence = 0);
  // The client has gone (its session closed, or it disconnects behind running work): what
  // runs is interrupted at once, and no request runs any more (each is answered as
  // cancelled).
  void abandon();
  // Answers a request that was cancelled before it started: SQLCODE -4911.
  bool answerCancelled(const Received& m, ReplySink& sink);

  // Answers a fetch whose block was read ahead already, exactly as handle() would: the
  // reading thread sends it itself instead of waking the session's worker. Only a fetch of a
  // cursor whose next block is ready (up to kAtOnceBlockBytes), one block per fetch and no
  // script; false (nothing done) for anything else. The caller makes sure that nothing else
  // uses the session meanwhile, and after a true has readAhead() run, as handle() runs it
  // after a reply. A send that failed has asked the sink to close the session.
  bool trySendReadAhead(const Received& m, ReplySink& sink);
  // Encodes the next block of the cursor whose block was just sent, so that it is ready when
  // the client's next fetch comes.
  void readAhead();

  // Ends the session's work: cursors closed, the open unit of work rolled back.
  void end();

  uint32_t id() const { return id_; }
  bool connected() const { return connected_; }
  uint32_t grantedOptions() const { return granted_; }

 private:
  bool dispatch(const Received& m, ReplySink& sink);
  bool handleCancel(const Received& m, ReplySink& sink);
  bool handleConnect(const Received& m, ReplySink& sink, const ScriptStep* accept = nullptr);
  bool sendConnectReply(const Received& m, ReplySink& sink, const ConnectAnswer& a,
                        uint32_t messageClass = MC_OPEN);
  bool handleRequest(const Received& m, ReplySink& sink);
  bool applyScript(const ScriptStep& step, const Received& m, ReplySink& sink);
  void record(const Received& m, const char* note = nullptr);

  // A reply with the outcome, its message given every token its text names.
  bool reply(const Received& m, ReplySink& sink, const Outcome& o, const Bytes& body = {},
             uint32_t rows = 0, uint32_t putMode = 0);
  // A reply with the outcome as it stands (a script's canned answer).
  bool replyAsIs(const Received& m, ReplySink& sink, const Outcome& o, uint32_t putMode);
  bool sendRows(const Received& m, ReplySink& sink, Statement& s, uint32_t blocks, bool open);
  // Reads the cursor's rows into one block of `rows`, from SQLite or, with `pipe`, from the
  // rows its capture thread reads; it stops at a failure (in o) or, when `cancellable`, at a
  // cancel.
  void fillBlock(Statement& s, uint8_t kind, Bytes& rows, uint32_t& count, bool& end, Outcome& o,
                 bool cancellable, RowPipeline* pipe = nullptr);
  bool decodeArgs(const SqlRequest& q, std::vector<std::vector<Value>>& sets, Outcome& o);

  Outcome doPrepare(const SqlRequest& q, Bytes& body);
  Outcome doDescribe(const SqlRequest& q, Bytes& body);
  ResultBlock descriptionShape(const Statement& s) const;

  const ServerContext& ctx_;
  uint32_t id_;
  ServerHop hop_;
  CodePage cp_;
  SqlEngine engine_;
  RowPipeline pipe_;  // reads the rows of streamed blocks; runs only within sendRows()
  bool connected_ = false;
  uint32_t granted_ = 0;
  uint32_t bufferSize_ = 512;
  Bytes blockRows_;  // the rows of the block being built, kept for its storage
  Statement* readAhead_ = nullptr;  // the cursor whose next block is read once its reply went out
  uint32_t fetchAhead_ = 0;  // blocks sent ahead under streaming; 0 without
  std::string user_;
  std::vector<std::string> endedCursors_;  // closed by the server at their end
  bool trimRows_ = false;  // a script's trim step: rows encoded now drop CHAR's trailing blanks
  // A script's noresult or overcount step: the description sent now is built that way.
  ResultBlock descShape_ = ResultBlock::Whole;
  bool unshiftRows_ = false;  // a script's unshift step: rows encoded now break their shift bytes
  uint64_t badRow_ = 0;       // a script's badrow step: the row message of the answer to break
  uint64_t rowsEncoded_ = 0;  // row messages encoded since that step began

  std::mutex runMutex_;          // guards running_ and the connection against an interrupt
  std::string running_;          // statement whose request runs now
  uint32_t runningSequence_ = 0; // that request's sequence number (last correlation word)
  bool abandoned_ = false;       // the client has gone
  // Sequence numbers of cancels that met no running request of theirs, the latest kept.
  std::deque<uint32_t> earlyCancels_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace zds

#endif
