// The parser of the configuration language (CnfgParse): one or more statements in any order,
// each recognised from its first keyword, with the lexer switched to its text mode for the
// values that run to the end of their line. The state stack is counted as a table-driven
// parser fills it (one entry per finished statement, one per token of the statement being
// read) and stops the parse when it would pass 10000 entries. A syntax error, a check that
// fails at once, a missing token buffer, an over-long token and a failed read end the parse;
// flagged checks let it run to the end and then fail it.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "foundation/config_effects.h"
#include "foundation/config_language.h"
#include "zuk_cipher.h"
#include "zuk_queue.h"

namespace zuk::config {

namespace {

// With s statements finished, a statement of t tokens fits while 1 + s + t is at most 10000.
// Three-token statements such as COMPRESSION = 1 therefore parse 9997 times, and the 9998th stops
// the parse at its number.
constexpr int64_t kStackEntries = 10000;

// The text points into a token buffer of the record's arena, so it stays valid only until Run
// resets the arena between statements. The empty default text lets a token that was not read, such
// as a missing third word of DATASOURCE, pass as an empty string.
struct Token {
  int kind = CNFG_TOKEN_END;
  int32_t number = 0;
  const char* text = "";
};

struct Choice {
  Keyword word;
  uint64_t value;
};

// The statement and token methods that return bool share one rule: false means Stop has already
// set stopped_ and result_ and the message is out, so a caller only passes the false on. A check
// that merely flags returns true and leaves its mark in failed_. Run does not reset these members,
// so one Parser serves one parse.
class Parser {
 public:
  explicit Parser(ConfigRecord* r) : r_(r), fx_(r) {}
  int Run();

 private:
  // Tokens. Lex takes the pending look-ahead first; Peek reads one in the plain mode.
  Token Lex(int mode);
  const Token& Peek();
  bool Shift();
  bool Usable(const Token& t);
  bool SyntaxError(const Token& t);
  bool Stop(int result);
  bool Apply(Effect e);

  // One token of the statement: any of its kinds (false: the parse has stopped).
  bool Next(Token* t, int mode = 0);
  bool Take(int kind);
  bool TakeKeywords(std::initializer_list<Keyword> words);
  bool TakeKind(int kind, Token* t, int mode = 0);
  bool TakeNumber(int32_t* v);
  bool TakeChoice(std::initializer_list<Choice> choices, uint64_t* value);

  // Statement forms: the keywords after the first, '=', then the value.
  bool Num(std::initializer_list<Keyword> rest, uint64_t* field, unsigned ordinal,
           int32_t* value = nullptr);
  bool Txt(std::initializer_list<Keyword> rest, char* field, unsigned ordinal, const char* name);
  bool Time(std::initializer_list<Keyword> rest, uint64_t* field, unsigned ordinal);
  bool Pick(std::initializer_list<Keyword> rest, std::initializer_list<Choice> choices,
            uint64_t* field, unsigned ordinal);
  bool ZeroOrOne(std::initializer_list<Keyword> rest, uint64_t* field, unsigned ordinal,
                 const char* name);

  bool Statement(const Token& first);
  bool Branch(const Token& first);
  bool Secret(char* field, unsigned ordinal, const char* name);
  bool SignonKey();
  bool TableNames(bool control);
  bool DataSource();
  bool ServiceEntry();
  bool PubItems(PubRecord* p);
  bool PubBracket();
  bool Element();

  ConfigRecord* r_;
  Effects fx_;
  // failed_ lets the reading go on and turns the result into -1 at the end of input; stopped_ ends
  // the reading at once with result_.
  bool failed_ = false;
  bool stopped_ = false;
  int result_ = 0;
  // Starts at 1 for the entry that lies under the first statement.
  int64_t depth_ = 1;
  bool haveLook_ = false;
  Token look_;
  const char* secret_ = nullptr;       // a statement whose value no message may show
  const char* afterSecret_ = nullptr;  // the one just before the current statement
  char key_[ZUK_SIGNON_KEY_MAX + 1] = {};
};

// The pending token was read in the plain mode and is returned whatever mode is asked for. A
// caller that wants the rest of a line as text must therefore not have peeked before it.
Token Parser::Lex(int mode) {
  if (haveLook_) {
    haveLook_ = false;
    return look_;
  }
  CnfgValue v{};
  Token t;
  t.kind = CnfgLex(r_, &v, mode);
  t.number = v.number;
  // The lexer leaves the text null when it gets no buffer; the empty string keeps the later
  // strlen, strcmp and printf calls valid.
  t.text = v.text != nullptr ? v.text : "";
  return t;
}

// Peeking neither counts the token on the stack nor checks it: the caller runs Usable on it, and
// Next counts it once it is taken. The lexer has moved on, so the line counter may already stand
// beyond the token before it.
const Token& Parser::Peek() {
  if (!haveLook_) {
    look_ = Lex(0);
    haveLook_ = true;
  }
  return look_;
}

// Always returns false, so that a caller can end the parse and leave in one return statement.
bool Parser::Stop(int result) {
  stopped_ = true;
  result_ = result;
  return false;
}

// Overflow gives the result 1, which sets it apart from the -1 of the other failures.
bool Parser::Shift() {
  if (++depth_ <= kStackEntries) return true;
  std::fprintf(stderr, "Parser stack overflow\n");
  return Stop(1);
}

// Catches the lexer's own failures before the grammar compares kinds; without it they would be
// reported as syntax errors. The end of input passes here, and each place that expects a token
// refuses it by its kind.
bool Parser::Usable(const Token& t) {
  const int line = static_cast<int>(r_->lineCounter);
  switch (t.kind) {
    case CNFG_TOKEN_NO_MEMORY:
      std::fprintf(stderr, "No storage for the configuration parser's tokens at line %d\n", line);
      return Stop(-1);
    case CNFG_TOKEN_TOO_LONG:
      std::fprintf(stderr, "Token longer than %d characters at line %d\n",
                   static_cast<int>(kTokenBuffer - 1), line);
      return Stop(-1);
    case CNFG_TOKEN_READ_ERROR:
      std::fprintf(stderr, "The configuration could not be read at line %d\n", line);
      return Stop(-1);
    default:
      return true;
  }
}

// The order of the tests matters: both secret cases come before those that print the token, so a
// mistyped user id, password or key stays out of the message. With USERPASSWORD = ab cd the word
// cd arrives as the start of the next statement, and afterSecret_ makes the message name the
// setting instead of showing cd.
bool Parser::SyntaxError(const Token& t) {
  const int line = static_cast<int>(r_->lineCounter);
  std::fprintf(stderr, "Syntax error\n");
  if (t.kind == CNFG_TOKEN_END) {
    std::fprintf(stderr, "Error in Config File at end of file!");
  } else if (secret_ != nullptr) {
    std::fprintf(stderr, "Error in Config File at line %d in the value of %s\n", line, secret_);
  } else if (afterSecret_ != nullptr) {
    std::fprintf(stderr, "Error in Config File at line %d after the value of %s\n", line,
                 afterSecret_);
  } else if (t.kind == CNFG_TOKEN_NUMBER || t.kind == CNFG_TOKEN_TIME) {
    std::fprintf(stderr, "Error in Config File at line %d near %d\n", line, t.number);
  } else {
    std::fprintf(stderr, "Error in Config File at line %d near %s\n", line, t.text);
  }
  return Stop(-1);
}

// Only the effects passed through here reach failed_ by themselves; code that calls Flag directly
// sets failed_ on its own.
bool Parser::Apply(Effect e) {
  if (e == Effect::kFlagged) failed_ = true;
  return e == Effect::kFailNow ? Stop(-1) : true;
}

bool Parser::Next(Token* t, int mode) {
  *t = Lex(mode);
  // Run reads a statement's first token through Lex, so afterSecret_ covers exactly that token and
  // is dropped as soon as the statement reads another.
  afterSecret_ = nullptr;
  // Usable comes first, so a token the lexer could not deliver ends the parse with -1 even when
  // the stack is full as well.
  return Usable(*t) && Shift();
}

bool Parser::TakeKind(int kind, Token* t, int mode) {
  if (!Next(t, mode)) return false;
  return t->kind == kind ? true : SyntaxError(*t);
}

bool Parser::Take(int kind) {
  Token t;
  return TakeKind(kind, &t);
}

// An empty list reads nothing, which is how statements of a single keyword go straight on to their
// '='.
bool Parser::TakeKeywords(std::initializer_list<Keyword> words) {
  for (Keyword k : words) {
    if (!Take(Kw(k))) return false;
  }
  return true;
}

// A number token holds digits only, so -5 arrives as a word and is a syntax error. A negative
// value comes from the cut to 32 bits: where long has 64 bits, 3000000000 becomes -1294967296,
// which is what the callers' tests for v < 0 catch.
bool Parser::TakeNumber(int32_t* v) {
  Token t;
  if (!TakeKind(CNFG_TOKEN_NUMBER, &t)) return false;
  *v = t.number;
  return true;
}

// When no word matches, the value is left as it was and the parse stops.
bool Parser::TakeChoice(std::initializer_list<Choice> choices, uint64_t* value) {
  Token t;
  if (!Next(&t)) return false;
  for (const Choice& c : choices) {
    if (t.kind == Kw(c.word)) {
      *value = c.value;
      return true;
    }
  }
  return SyntaxError(t);
}

// A null field means that the statement only wants the number back. The setting is handed on
// before the caller sees the value, so a caller's range check can fail the parse but not keep the
// number from being set.
bool Parser::Num(std::initializer_list<Keyword> rest, uint64_t* field, unsigned ordinal,
                 int32_t* value) {
  int32_t v = 0;
  if (!TakeKeywords(rest) || !Take('=') || !TakeNumber(&v)) return false;
  if (field != nullptr) fx_.Number(field, ordinal, v);
  if (value != nullptr) *value = v;
  return true;
}

// The field must be ZUK_CFG_TEXT bytes wide, since that width is assumed for the cut. The text
// mode skips blanks and empty lines before the value, keeps commas and '=' as part of it, and ends
// it at the newline.
bool Parser::Txt(std::initializer_list<Keyword> rest, char* field, unsigned ordinal,
                 const char* name) {
  Token t;
  if (!TakeKeywords(rest) || !Take('=') || !TakeKind(CNFG_TOKEN_TEXT, &t, 1)) return false;
  return Apply(fx_.Text(field, ZUK_CFG_TEXT, ordinal, name, t.text));
}

// The lexer has already turned the unit into milliseconds: 30S gives 30000 and 5M gives 300000. A
// bare 30 is a number token and is refused.
bool Parser::Time(std::initializer_list<Keyword> rest, uint64_t* field, unsigned ordinal) {
  Token t;
  if (!TakeKeywords(rest) || !Take('=') || !TakeKind(CNFG_TOKEN_TIME, &t)) return false;
  fx_.Number(field, ordinal, t.number);
  return true;
}

// The field and its set bit change only after the choice has been recognised, so a wrong word
// leaves both untouched.
bool Parser::Pick(std::initializer_list<Keyword> rest, std::initializer_list<Choice> choices,
                  uint64_t* field, unsigned ordinal) {
  uint64_t v = 0;
  if (!TakeKeywords(rest) || !Take('=') || !TakeChoice(choices, &v)) return false;
  *field = v;
  SetBit(r_, ordinal);
  return true;
}

bool Parser::ZeroOrOne(std::initializer_list<Keyword> rest, uint64_t* field, unsigned ordinal,
                       const char* name) {
  int32_t v = 0;
  if (!Num(rest, field, ordinal, &v)) return false;
  if (v != 0 && v != 1) {
    // The result of Flag is not passed through Apply here, so the failure is recorded by hand; the
    // same holds for the other range checks in this parser.
    failed_ = true;
    fx_.Flag("%s can be 0 or 1 at line %d\n", name, fx_.Line());
  }
  return true;
}

// USERID and USERPASSWORD: a word of at most 15 characters; no message shows it.
bool Parser::Secret(char* field, unsigned ordinal, const char* name) {
  // Set before the first token is read, so that a missing '=' does not put the user id or password
  // into the message either.
  secret_ = name;
  Token t;
  if (!Take('=') || !TakeKind(CNFG_TOKEN_WORD, &t)) return false;
  return Apply(fx_.Text(field, ZUK_CFG_SHORT_TEXT, ordinal, name, t.text));
}

// SIGNON KEY = key: the process's sign-on key, taken when a file parses without failure.
bool Parser::SignonKey() {
  secret_ = "SIGNON KEY";
  Token key, value;
  if (!Next(&key)) return false;
  // KEY is not in the keyword table, so it comes as a word and is compared with its case.
  if (key.kind != CNFG_TOKEN_WORD || std::strcmp(key.text, "KEY") != 0) return SyntaxError(key);
  if (!Take('=') || !Next(&value)) return false;
  // A key may look like a number, a time, a string or a keyword, so all these kinds are accepted
  // and the characters are used, not the converted number: 0012 stays 0012. Single characters such
  // as '=' and the end of input are refused.
  const bool valueToken = value.kind == CNFG_TOKEN_WORD || value.kind == CNFG_TOKEN_NUMBER ||
                          value.kind == CNFG_TOKEN_TIME || value.kind == CNFG_TOKEN_STRING ||
                          value.kind >= CNFG_TOKEN_KEYWORD;
  if (!valueToken) return SyntaxError(value);
  const size_t n = std::strlen(value.text);
  // Clearing first means that a later statement replaces an earlier key without leaving its tail,
  // and that a key of the wrong length leaves none behind. The copy below brings no NUL and relies
  // on the cleared bytes after it.
  ZukWipe(key_, sizeof key_);
  if (n < 1 || n > ZUK_SIGNON_KEY_MAX) {
    fx_.Flag("SIGNON KEY must have 1 to %d characters at line %d\n", ZUK_SIGNON_KEY_MAX, fx_.Line());
    failed_ = true;
    return true;
  }
  std::memcpy(key_, value.text, n);
  return true;
}

bool Parser::TableNames(bool control) {
  Token t;
  if (!TakeKeywords({K_TABLE, K_NAME}) || !Take('=') || !TakeKind(CNFG_TOKEN_WORD, &t)) {
    return false;
  }
  for (;;) {
    const std::string word(t.text);
    const bool more = Peek().kind == CNFG_TOKEN_WORD;  // the list ends at a token that is not
    if (!Apply(fx_.TableName(control, word))) return false;
    // The token that ended the list stays pending and becomes the first token of the next
    // statement; only a lexer failure is dealt with here.
    if (!more) return Usable(Peek());
    if (!Next(&t)) return false;
  }
}

bool Parser::DataSource() {
  Token name, value, third;
  if (!Take('=') || !TakeKind(CNFG_TOKEN_WORD, &name) || !TakeKind(CNFG_TOKEN_WORD, &value)) {
    return false;
  }
  if (!Usable(Peek())) return false;
  // The third word is optional: any other token stays pending for the next statement, and the
  // third text is then empty.
  if (Peek().kind == CNFG_TOKEN_WORD && !Next(&third)) return false;
  return Apply(fx_.DataSource(name.text, value.text, third.text));
}

// The order of the values is fixed: task, service, five numbers, two times, then the text. Values
// that are too long or out of range are flagged and the reading continues, so one parse can report
// several of them.
bool Parser::ServiceEntry() {
  Token task, service, time, text;
  ServiceFields f{};
  if (!TakeKeywords({K_INFO, K_ENTRY}) || !Take('=') || !TakeKind(CNFG_TOKEN_WORD, &task)) {
    return false;
  }
  if (std::strlen(task.text) > 8) {
    failed_ = true;
    fx_.Flag("Identifier cannot be greater than 8 characters at line %d\n", fx_.Line());
  }
  if (!TakeKind(CNFG_TOKEN_WORD, &service)) return false;
  if (std::strlen(service.text) > sizeof(SIE::serviceName)) {
    failed_ = true;
    fx_.Flag("Identifier cannot be greater than 64 characters at line %d\n", fx_.Line());
  }
  for (int i = 0; i < 5; ++i) {
    if (!TakeNumber(&f.number[i])) return false;
    const int32_t v = f.number[i];
    // The first number has no range of its own; the second to fourth must lie in 0 to 65535 and
    // the fifth in 0 to 20.
    if (i >= 1 && i <= 3 && (v < 0 || v > 65535)) {
      failed_ = true;
      fx_.Flag("Maximum Instances cannot be more than %d at line %d \n", 65535, fx_.Line());
    }
    if (i == 4 && (v < 0 || v > 20)) {
      failed_ = true;
      fx_.Flag("Invalid trace level at line  %d \n", fx_.Line());
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (!TakeKind(CNFG_TOKEN_TIME, &time)) return false;
    f.time[i] = time.number;
  }
  // Read in the text mode, so the text may hold blanks and commas. This works because nothing was
  // peeked after the second time.
  if (!TakeKind(CNFG_TOKEN_TEXT, &text, 1)) return false;
  // The fields are views into token buffers, so the entry has to be made before the statement
  // ends.
  f.task = task.text;
  f.service = service.text;
  f.text = text.text;
  return Apply(fx_.ServiceEntry(f));
}

// One or more publication items, up to the first token that begins none.
bool Parser::PubItems(PubRecord* p) {
  for (int items = 0;; ++items) {
    const Token& look = Peek();
    if (!Usable(look)) return false;
    const int k = look.kind;
    // None of these seven keywords begins a statement, which is why an unbracketed PUB can end at
    // the first other token. A new statement that started with one of them would be swallowed as
    // an item.
    const bool item = k == Kw(K_TABLE) || k == Kw(K_QUEUE) || k == Kw(K_TOPIC) ||
                      k == Kw(K_MSGTYPE) || k == Kw(K_BEFORE_VALUES) ||
                      k == Kw(K_CHANGED_COLS_ONLY) || k == Kw(K_ALL_CHANGED_ROWS);
    // At least one item is required. The token that ends the items stays pending, for the closing
    // '<' or for the next statement.
    if (!item) return items > 0 ? true : SyntaxError(Lex(0));
    Token t, word;
    if (!Next(&t) || !Take('=')) return false;
    if (k == Kw(K_TABLE) || k == Kw(K_QUEUE) || k == Kw(K_TOPIC)) {
      if (!TakeKind(CNFG_TOKEN_WORD, &word)) return false;
      const PubItem which = k == Kw(K_TABLE) ? PubItem::kTable
                            : k == Kw(K_QUEUE) ? PubItem::kQueue : PubItem::kTopic;
      if (!Apply(fx_.PubName(p, which, word.text))) return false;
      continue;
    }
    uint64_t v = 0;
    if (k == Kw(K_MSGTYPE)) {
      if (!TakeChoice({{K_ROWOP, 2}, {K_TRANS, 1}}, &v)) return false;
      if (p != nullptr) p->msgType = static_cast<uint8_t>(v);
      continue;
    }
    if (!TakeChoice({{K_YES, 1}, {K_NO, 2}}, &v)) return false;
    // Without a record the items are still read to their end, so the parse keeps its place in the
    // input; only the storing is left out.
    if (p == nullptr) continue;
    if (k == Kw(K_BEFORE_VALUES)) p->beforeValues = static_cast<uint8_t>(v);
    if (k == Kw(K_CHANGED_COLS_ONLY)) p->changedColsOnly = static_cast<uint8_t>(v);
    if (k == Kw(K_ALL_CHANGED_ROWS)) p->allChangedRows = static_cast<uint8_t>(v);
  }
}

// '<' PUB ALIAS '=' string '>' items '<' '/' PUB '>' (the '<' and PUB are read).
bool Parser::PubBracket() {
  Token alias;
  if (!Take(Kw(K_ALIAS))) return false;
  // The record is taken as soon as ALIAS is read, before the alias itself, so it is already in use
  // if the rest turns out to be wrong.
  PubRecord* p = fx_.NewPub();
  if (!Take('=') || !TakeKind(CNFG_TOKEN_STRING, &alias) || !Take('>') || !PubItems(p)) {
    return false;
  }
  // The lexer does not end a word at '<', so a blank, comma or newline must stand between the last
  // item's value and this bracket: YES</PUB would come as one word.
  if (!Take('<') || !Take('/') || !Take(Kw(K_PUB)) || !Take('>')) return false;
  if (p != nullptr) p->aliasCount += 1;
  return true;
}

// '<' word word '=' string '>', then nothing, a word or another such element, then
// '<' '/' word '>' (the first '<' is read). Accepted and ignored; the open elements are
// counted rather than recursed into.
bool Parser::Element() {
  Token t;
  int open = 0;
  bool content = false;  // the innermost open element has had its content
  for (bool opening = true;;) {
    if (opening) {
      if (!TakeKind(CNFG_TOKEN_WORD, &t) || !TakeKind(CNFG_TOKEN_WORD, &t) || !Take('=') ||
          !TakeKind(CNFG_TOKEN_STRING, &t) || !Take('>')) {
        return false;
      }
      ++open;
      content = false;
      opening = false;
    }
    // Each token counts on the stack until the outermost element closes, so the stack limit also
    // bounds the size of one element.
    if (!Next(&t)) return false;
    if (t.kind == CNFG_TOKEN_WORD && !content) {
      content = true;
      continue;
    }
    if (t.kind != '<') return SyntaxError(t);
    if (!Usable(Peek())) return false;
    if (Peek().kind != '/') {
      // An element holds one word or one nested element, so a second opening after either is an
      // error. Lex hands over the peeked token for the message.
      if (content) return SyntaxError(Lex(0));
      opening = true;  // a nested element
      continue;
    }
    if (!Take('/') || !TakeKind(CNFG_TOKEN_WORD, &t) || !Take('>')) return false;
    if (--open == 0) return true;
    content = true;  // the closed element was its parent's content
  }
}

// The statements that begin with one keyword and go on with another.
bool Parser::Branch(const Token& first) {
  ConfigRecord* r = r_;
  Token t;
  if (!Next(&t)) return false;
  const int k = t.kind;
  switch (first.kind - CNFG_TOKEN_KEYWORD) {
    case K_USER:
      if (k == Kw(K_CONFIG)) return ZeroOrOne({}, &r->userConfig, ZUK_ORD_USER_CONFIG, "USER CONFIG");
      if (k == Kw(K_POOL)) {
        // Shares its field and ordinal with MEMORY FILE MAX KB, so the later of the two statements
        // counts.
        return Num({K_MAX, K_MEMORY}, &r->memoryFileMaxKb, ZUK_ORD_MEMORY_FILE_MAX_KB);
      }
      break;
    case K_NL:
      // The '=' is already consumed as the second token, so Txt, which expects one, cannot be used
      // here.
      if (k == '=') {
        Token v;
        if (!TakeKind(CNFG_TOKEN_TEXT, &v, 1)) return false;
        return Apply(fx_.Text(r->nl, sizeof r->nl, ZUK_ORD_NL, "NL", v.text));
      }
      if (k == Kw(K_CAT)) return Txt({}, r->nlCat, ZUK_ORD_NL_CAT, "NL CAT");
      break;
    case K_MAX:
      if (k == Kw(K_TRANSPORT)) {
        return Num({K_MESSAGE, K_SIZE}, &r->maxTransportMessageSize,
                   ZUK_ORD_MAX_ROWS_EXCEEDED_ACTION);
      }
      if (k == Kw(K_ROWS)) {
        if (!Next(&t)) return false;
        if (t.kind == Kw(K_EXAMINED)) {
          return Num({}, &r->maxRowsExamined, ZUK_ORD_MAX_ROWS_EXAMINED);
        }
        if (t.kind == Kw(K_RETURNED)) {
          return Num({}, &r->maxRowsReturned, ZUK_ORD_MAX_ROWS_RETURNED);
        }
        if (t.kind == Kw(K_EXCEEDED)) {
          return Pick({K_ACTION}, {{K_RETURN, 1}, {K_ABORT, 0}}, &r->maxRowsExceededAction,
                      ZUK_ORD_MAX_ROWS_EXCEEDED_ACTION);
        }
        return SyntaxError(t);
      }
      break;
    case K_FENK:
      if (k == Kw(K_AMPARMS)) return Txt({}, r->fenkAmparms, ZUK_ORD_FENK_AMPARMS, "FENK AMPARMS");
      if (k == Kw(K_AMPARMS2)) {
        return Txt({}, r->fenkAmparms2, ZUK_ORD_FENK_AMPARMS2, "FENK AMPARMS2");
      }
      break;
    case K_SERVER:
      if (k == Kw(K_CODEPAGE)) {
        return Txt({}, r->serverCodepage, ZUK_ORD_SERVER_CODEPAGE, "SERVER CODEPAGE");
      }
      if (k == Kw(K_NAME)) {
        Token w;
        if (!Take('=') || !TakeKind(CNFG_TOKEN_WORD, &w)) return false;
        return Apply(fx_.ServerName(w.text));
      }
      break;
    case K_TEXT:
      if (k == Kw(K_PRESENTATION)) {
        return Pick({}, {{K_LOGICAL, 0}, {K_VISUAL, 1}, {K_VISUALTLTR, 2}}, &r->textPresentation,
                    ZUK_ORD_TEXT_PRESENTATION);
      }
      if (k == Kw(K_ORIENTATION)) {
        return Pick({}, {{K_LTR, 0}, {K_RTL, 1}, {K_DLTR, 254}, {K_DRTL, 255}},
                    &r->textOrientation, ZUK_ORD_TEXT_ORIENTATION);
      }
      break;
    default:
      break;
  }
  return SyntaxError(t);
}

bool Parser::Statement(const Token& first) {
  ConfigRecord* r = r_;
  const int k = first.kind;
  if (k == CNFG_TOKEN_TIME) {  // a time alone, in milliseconds, seconds or minutes: ignored
    const size_t n = std::strlen(first.text);
    const char unit = n > 0 ? first.text[n - 1] : '\0';
    // Hours are refused only for a time that stands alone; the time-out statements accept them.
    return unit == 'H' || unit == 'h' ? SyntaxError(first) : true;
  }
  // SIGNON is no keyword either, so this test must come before the one below that refuses every
  // remaining word.
  if (k == CNFG_TOKEN_WORD && std::strcmp(first.text, "SIGNON") == 0) return SignonKey();
  if (k == '<') {
    if (!Usable(Peek())) return false;
    if (Peek().kind != Kw(K_PUB)) return Element();
    return Take(Kw(K_PUB)) && PubBracket();
  }
  // Words, numbers, strings and stray characters end here, which also keeps the index of the
  // switch from being negative.
  if (k < CNFG_TOKEN_KEYWORD) return SyntaxError(first);
  switch (k - CNFG_TOKEN_KEYWORD) {
    case K_MESSAGE:
      return Num({K_POOL, K_SIZE}, &r->messagePoolSize, ZUK_ORD_MESSAGE_POOL_SIZE);
    case K_TASK:
      return Txt({K_PARAMETERS}, r->taskParameters, ZUK_ORD_TASK_PARAMETERS, "TASK PARAMETERS");
    case K_COMPRESSION:
      return Num({}, &r->compression, ZUK_ORD_COMPRESSION);
    case K_STATIC:
      return ZeroOrOne({K_CATALOGS}, &r->staticCatalogs, ZUK_ORD_STATIC_CATALOGS,
                       "STATIC CATALOGS");
    case K_BTREE: {
      int32_t v = 0;
      if (!Num({K_BUFFERS}, &r->btreeBuffers, ZUK_ORD_BTREE_BUFFERS, &v)) return false;
      // A value such as 3 has already been handed to the field at this point; the flag makes the
      // parse fail at its end.
      if (v < 4 || v > 214730) {
        failed_ = true;
        fx_.Flag("BTREE buffers can only be between %d and %d at line %d\n", 4, 214730, fx_.Line());
      }
      return true;
    }
    case K_LD:
      return Txt({K_TEMP, K_SPACE}, r->ldTempSpace, ZUK_ORD_LD_TEMP_SPACE, "LD TEMP SPACE");
    case K_MEMORY:
      return Num({K_FILE, K_MAX, K_KB}, &r->memoryFileMaxKb, ZUK_ORD_MEMORY_FILE_MAX_KB);
    case K_EXPLAIN:
      return Txt({K_EXIT}, r->explainExit, ZUK_ORD_EXPLAIN_EXIT, "EXPLAIN EXIT");
    case K_KWT:
      return Txt({K_EXIT}, r->kwtExit, ZUK_ORD_KWT_EXIT, "KWT EXIT");
    case K_TLX:
      return Txt({K_EXIT}, r->tlxExit, ZUK_ORD_TLX_EXIT, "TLX EXIT");
    case K_DATA: {
      Token t;
      if (!TakeKeywords({K_CONVERSION, K_ERROR, K_ACTION}) || !Take('=') ||
          !TakeKind(CNFG_TOKEN_TEXT, &t, 1)) {
        return false;
      }
      return Apply(fx_.ConversionAction(t.text));
    }
    case K_STATEMENT:
      return Pick({K_RETENTION}, {{K_SYNCPOINT, 0}, {K_ROLLBACK, 1}, {K_DISCONNECT, 2}},
                  &r->statementRetention, ZUK_ORD_STATEMENT_RETENTION);
    case K_QP: {
      // No field of its own: values 0 to 2 are kept where the server programs look for it.
      int32_t v = 0;
      if (!Num({K_REWRITE, K_COND, K_MAX}, nullptr, 0, &v)) return false;
      if (v < 0 || v > 214730) {
        failed_ = true;
        fx_.Flag("Max Query rewrite conds may only be between %d and %d at line %d\n", 0, 214730,
                 fx_.Line());
      }
      // A value from 3 to 214730 passes the check and is dropped. The field is also that of
      // STATEMENT RETENTION, so the later of the two statements counts.
      if (v >= 0 && v <= 2) fx_.Number(&r->statementRetention, ZUK_ORD_STATEMENT_RETENTION, v);
      return true;
    }
    case K_JOIN:
      return Num({K_MAX, K_TABLES, K_ANALYZED}, &r->joinMaxTables, ZUK_ORD_JOIN_MAX_TABLES);
    case K_DEFERRED:
      return ZeroOrOne({K_CLOSE}, &r->deferredClose, ZUK_ORD_DEFERRED_CLOSE, "DEFERRED CLOSE");
    case K_CPU:
      return Txt({K_GOVERNOR}, r->cpuGovernor, ZUK_ORD_CPU_GOVERNOR, "CPU GOVERNOR");
    case K_LOCALE:
      return Txt({}, r->locale, ZUK_ORD_LOCALE, "LOCALE");
    case K_GZR:
      return Txt({K_UOW}, r->gzrUow, ZUK_ORD_GZR_UOW, "GZR UOW");
    case K_PDQ: {
      int32_t v = 0;
      if (!Num({}, &r->pdq, ZUK_ORD_PDQ, &v)) return false;
      if (v < 0 || v > 3) {
        failed_ = true;
        fx_.Flag("PDQ can be 0, 1, 2, or 3 at line %d\n", fx_.Line());
      }
      return true;
    }
    case K_INTERLEAVE:
      return Num({K_INTERVAL}, &r->interleaveInterval, ZUK_ORD_INTERLEAVE_INTERVAL);
    case K_OME:
      // Sets the same field as INTERLEAVE INTERVAL; the later statement counts.
      return Num({}, &r->interleaveInterval, ZUK_ORD_INTERLEAVE_INTERVAL);
    case K_TRACE:
      return Num({K_LEVEL}, &r->traceLevel, ZUK_ORD_TRACE_LEVEL);
    case K_USERID:
      return Secret(r->userid, ZUK_ORD_USERID, "USERID");
    case K_USERPASSWORD:
      return Secret(r->userpassword, ZUK_ORD_USERPASSWORD, "USERPASSWORD");
    case K_DEFLOC: {
      Token t;
      if (!Take('=') || !TakeKind(CNFG_TOKEN_WORD, &t)) return false;
      return Apply(fx_.Defloc(t.text));
    }
    case K_RESPONSE:
      return Time({K_TIME, K_OUT}, &r->responseTimeout, ZUK_ORD_RESPONSE_TIME_OUT);
    case K_IDLE:
      return Time({K_TIME, K_OUT}, &r->idleTimeout, ZUK_ORD_IDLE_TIME_OUT);
    case K_FETCH:
      return Num({K_BUFFER, K_SIZE}, &r->fetchBufferSize, ZUK_ORD_FETCH_BUFFER_SIZE);
    case K_DECODE:
      return Num({K_BUFFER, K_SIZE}, &r->decodeBufferSize, ZUK_ORD_DECODE_BUFFER_SIZE);
    case K_CLIENT:
      return Txt({K_CODEPAGE}, r->clientCodepage, ZUK_ORD_CLIENT_CODEPAGE, "CLIENT CODEPAGE");
    case K_SHAPING:
      return Pick({}, {{K_ON, 1}, {K_OFF, 0}}, &r->shaping, ZUK_ORD_SHAPING);
    case K_SYMMETRIC:
      return Pick({K_SWAPPING}, {{K_ON, 1}, {K_OFF, 0}}, &r->symmetricSwapping,
                  ZUK_ORD_SYMMETRIC_SWAPPING);
    case K_ROW:
    case K_COLUMN:
    case K_STRING: {
      Token t;
      // The delimiter must arrive as a word. A bare comma only separates tokens, so it has to be
      // written ','. A quoted '=' is still found in the keyword table as its own token and is
      // refused.
      if (!TakeKeywords({K_DELIMITER}) || !Take('=') || !TakeKind(CNFG_TOKEN_WORD, &t)) {
        return false;
      }
      const int which = k - CNFG_TOKEN_KEYWORD;
      char* field = which == K_ROW ? r->rowDelimiter
                    : which == K_COLUMN ? r->columnDelimiter : r->stringDelimiter;
      const unsigned ordinal = which == K_ROW ? ZUK_ORD_ROW_DELIMITER
                               : which == K_COLUMN ? ZUK_ORD_COLUMN_DELIMITER
                                                   : ZUK_ORD_STRING_DELIMITER;
      return Apply(fx_.Delimiter(field, ordinal, t.text));
    }
    case K_DELIMITED:
      return Pick({K_OUTPUT}, {{K_YES, 1}, {K_NO, 2}}, &r->delimitedOutput,
                  ZUK_ORD_DELIMITED_OUTPUT);
    case K_COMMON: {
      Token t;
      if (!TakeKeywords({K_FILTER, K_TABLE, K_NAME}) || !Take('=') ||
          !TakeKind(CNFG_TOKEN_WORD, &t)) {
        return false;
      }
      return Apply(fx_.CommonFilter(t.text));
    }
    case K_CONTROL:
      return TableNames(true);
    case K_FILTER:
      return TableNames(false);
    case K_DATASOURCE:
      return DataSource();
    case K_SERVICE:
      return ServiceEntry();
    case K_PUB: {
      Token name;
      if (!Take(Kw(K_ALIAS))) return false;
      PubRecord* p = fx_.NewPub();
      if (!Take('=') || !TakeKind(CNFG_TOKEN_WORD, &name) || !PubItems(p)) return false;
      if (p != nullptr) {
        // The alias is copied after the items were read; its buffer is still there because the
        // arena is not reset within a statement. An alias that fills the field has no NUL.
        CopyFull(p->alias, sizeof p->alias, name.text);
        p->aliasCount += 1;
      }
      return true;
    }
    case K_USER:
    case K_NL:
    case K_MAX:
    case K_FENK:
    case K_SERVER:
    case K_TEXT:
      return Branch(first);
    default:
      return SyntaxError(first);
  }
}

int Parser::Run() {
  r_->lineCounter = 1;
  r_->entryCount = 0;
  std::memset(&r_->arena, 0, sizeof r_->arena);
  AAiBufMgr(&r_->arena, nullptr, nullptr);  // token buffers from the control pool
  bool any = false;
  while (!stopped_) {
    // The tokens of finished statements are no longer needed (the buffers are zeroed).
    if (!haveLook_) AAresetBufMgr(&r_->arena);
    Token first = Lex(0);
    if (!Usable(first)) break;
    if (first.kind == CNFG_TOKEN_END) {
      // Input with no statement at all, such as an empty file or one of comments only, is a syntax
      // error.
      if (!any) {
        SyntaxError(first);
      } else if (failed_) {
        std::fprintf(stderr, "Error in config \n");
        Stop(-1);
      } else {
        Stop(0);
      }
      break;
    }
    const int64_t base = depth_;
    if (!Shift() || !Statement(first)) break;
    // The finished statement shrinks to one entry: starting from 1, COMPRESSION = 1 takes the
    // depth to 4 and leaves it at 2.
    depth_ = base + 1;
    any = true;
    // Hands the secret's name on for the first token of the next statement, which may be the rest
    // of a value that contained a blank.
    afterSecret_ = secret_;
    secret_ = nullptr;
  }
  // The key takes effect only after a parse without any failure and only from a file; a key in a
  // text held in memory is checked and then dropped.
  if (result_ == 0 && r_->inputFile != nullptr && key_[0] != '\0') {
    StatusBlock ig;
    VHSetSignonKey(&ig, key_);
  }
  // Every way out of the loop passes here, so the key is wiped after failures too. The reset then
  // zeroes the token buffers, which may hold a password or the key, before the arena is cleared.
  ZukWipe(key_, sizeof key_);
  AAresetBufMgr(&r_->arena);
  AAclrBufMgr(&r_->arena);
  return result_;
}

}  // namespace

int Parse(ConfigRecord* r) { return Parser(r).Run(); }

}  // namespace zuk::config

// The record must already carry its input, an open file or a text; with neither, the lexer reports
// the end at once and the parse fails as for empty input. A null record gives the -1 of a failed
// parse.
extern "C" ZUK_API int CnfgParse(ConfigRecord* record) {
  if (record == nullptr) return -1;
  return zuk::config::Parse(record);
}
