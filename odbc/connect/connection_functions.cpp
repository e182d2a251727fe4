// The connection functions. The password lives on the connection only for the connect
// request: it is wiped and dropped once the handler has answered, and every copy made on the
// way (the connection string, the dialog's values, the completed string) wipes itself. The
// completed connection string is built to fit whatever the dialog gave, each value inside its
// own pair.
#include "odbc/connect/connection_functions.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <string_view>

#include "odbc/api/char_result.h"
#include "odbc/api/frame.h"
#include "odbc/connect/connect.h"
#include "odbc/connect/connection_string.h"
#include "odbc/connect/connection_texts.h"
#include "odbc/connect/data_source_settings.h"
#include "odbc/diagnostics/diag_records.h"
#include "odbc/handler/handler_link.h"
#include "odbc/handler/server_session.h"
#include "odbc/handles/handles.h"
#include "odbc/login_dialog/login_dialog_launch.h"
#include "zuk_status.h"

namespace zuk::odbc {

namespace {

constexpr int kNts = -3;
constexpr uint32_t kNativeTruncated = 0x560010;
constexpr uint32_t kNativeConnected = 0x560017;
constexpr uint32_t kNativeNotConnected = 0x560018;
constexpr uint32_t kNativeOpenTransaction = 0x560025;
constexpr uint32_t kNativeCancelled = 0x560035;
constexpr uint32_t kNativeNoStorage = 0x560050;
constexpr uint32_t kNativeStatementBusy = 0x560058;
constexpr uint32_t kNativeDescriptorBusy = 0x560059;
constexpr uint32_t kNativeBadDsnLength = 0x560073;
constexpr uint32_t kNativeBadLength = 0x560074;
constexpr uint32_t kNativeBadWindow = 0x560082;
constexpr uint32_t kNativeBadCompletion = 0x56008D;
constexpr uint32_t kNativeNoDataSource = 0x560090;
constexpr uint32_t kNativeMissingInfo = 0x560091;
constexpr uint32_t kNativeNoDialog = 0x560092;
constexpr uint64_t kInitialFetchBuffer = 65536;
constexpr uint8_t kLoginNotRequired = 0;
constexpr uint8_t kLoginFlagUnread = 255;

enum Completion : int { kNoPrompt = 0, kComplete = 1, kPrompt = 2, kCompleteRequired = 3 };

enum ConnectionState : int8_t {
  kAllocated = 1,
  kConnected = 3,
  kWithStatements = 4,
  kOpenTransaction = 5,
};
constexpr int kStatementRunning = 12;

int DefaultDialog(const LoginDialogValues& in, LoginDialogValues& out) { return RunLoginDialog(in, out); }

// An argument text: null stays null; SQL_NTS ends at the NUL; any other negative length is
// no text; a text never reaches past an embedded NUL.
std::optional<std::string_view> ArgumentText(const char* text, int length) {
  if (text == nullptr) return std::nullopt;
  if (length == kNts) return std::string_view(text);
  if (length < 0) return std::nullopt;
  std::string_view v(text, static_cast<size_t>(length));
  return v.substr(0, v.find('\0'));
}

bool Succeeded(const HandleHeader& h) { return h.returnCode == 0 || h.returnCode == 1; }

// The HR_CONNECT exchange; the password is gone afterwards, whatever the outcome.
void RequestConnect(ConnectionRecord* c) {
  StatusBlock st;
  SendHandlerRequest(&st, &c->h, kHrConnect);
  DropText(c, &c->password);
  if (Succeeded(c->h)) SetConnectionState(c, kConnected);
}

bool StoreAll(ConnectionRecord* c, std::string_view dsn, std::string_view uid, std::string_view pwd) {
  if (StoreText(c, &c->dataSourceName, dsn) && StoreText(c, &c->userId, uid) &&
      StoreText(c, &c->password, pwd)) {
    return true;
  }
  PostDiag(&c->h, SqlState::kHY001, kError, kNativeNoStorage);
  return false;
}

// The connection-string item for a keyword: its value, or empty (an old value is dropped).
bool TakeKeyword(ConnectionRecord* c, char** item, const std::vector<ConnectionPair>& pairs,
                 const char* keyword) {
  const ConnectionPair* p = FindConnectionKeyword(pairs, keyword);
  if (StoreText(c, item, p != nullptr ? p->value.View() : std::string_view())) return true;
  PostDiag(&c->h, SqlState::kHY001, kError, kNativeNoStorage);
  return false;
}

void DeliverOutput(ConnectionRecord* c, const SecretText& used, char* out, int outLength,
                   int16_t* outLengthPtr) {
  if (outLengthPtr != nullptr) {
    *outLengthPtr = static_cast<int16_t>(std::min<size_t>(used.Size(), INT16_MAX));
  }
  if (out == nullptr) return;
  // A buffer length of 0 takes nothing, not even the NUL.
  if (outLength == 0 || CopyCharResult(used.View(), out, outLength)) {
    PostDiag(&c->h, SqlState::k01004, kSuccessWithInfo, kNativeTruncated);
  }
}

std::string_view Known(const char* text) { return text != nullptr ? text : ""; }

// The dialog, once; false after a posted failure. With OK the connection holds the typed
// values and used the completed string.
bool AskUser(ConnectionRecord* c, SecretText& used) {
  LoginDialogValues in;
  in.dataSource = Known(c->dataSourceName);
  in.userId = Known(c->userId);
  in.password.Assign(Known(c->password));
  LoginDialogValues out;
  int result = DialogRunner()(in, out);
  if (result == kDialogFailed) {
    PostDiag(&c->h, SqlState::kIM008, kError, kNativeNoDialog);
    return false;
  }
  if (result != kDialogOk) {
    PostDiag(&c->h, SqlState::kHY000, kError, kNativeCancelled);
    return false;
  }
  if (c->dataSourceName == nullptr && !out.dataSource.empty() &&
      !StoreText(c, &c->dataSourceName, out.dataSource)) {
    PostDiag(&c->h, SqlState::kHY001, kError, kNativeNoStorage);
    return false;
  }
  if (!StoreText(c, &c->userId, out.userId) || !StoreText(c, &c->password, out.password.View())) {
    PostDiag(&c->h, SqlState::kHY001, kError, kNativeNoStorage);
    return false;
  }
  if (c->dataSourceName != nullptr) {
    used.Clear();
    AppendConnectionPair(used, kKeyDsn, c->dataSourceName);
    if (c->userId != nullptr) AppendConnectionPair(used, kKeyUid, c->userId);
    if (c->password != nullptr) AppendConnectionPair(used, kKeyPwd, c->password);
  }
  return true;
}

bool AnyBusy(ConnectionRecord* c) {
  for (StatementRecord* s = c->statements; s != nullptr;
       s = reinterpret_cast<StatementRecord*>(s->h.next)) {
    if (s->h.state >= kStatementRunning || LockWordHeld(&s->h.lock)) {
      PostDiag(&c->h, SqlState::kHY010, kError, kNativeStatementBusy);
      return true;
    }
  }
  // The handler task sets the mark while this thread reads it.
  if (std::atomic_ref<uint8_t>(c->lockRequestsQueued).load() != 0) {
    PostDiag(&c->h, SqlState::kHY010, kError, kNativeStatementBusy);
    return true;
  }
  for (DescriptorRecord* d = c->descriptors; d != nullptr;
       d = reinterpret_cast<DescriptorRecord*>(d->h.next)) {
    if (LockWordHeld(&d->h.lock)) {
      PostDiag(&c->h, SqlState::kHY010, kError, kNativeDescriptorBusy);
      return true;
    }
  }
  return false;
}

}  // namespace

LoginDialogRunner& DialogRunner() {
  static LoginDialogRunner runner = &DefaultDialog;
  return runner;
}

void ReleaseConnectionChildren(ConnectionRecord* c) {
  DropConnectionTexts(c);
  SetConnectionState(c, kAllocated);
  while (StatementRecord* s = c->statements) {
    c->statements = reinterpret_cast<StatementRecord*>(s->h.next);
    if (s->number < c->statementMapCapacity) c->statementMap[s->number] = '\0';
    CountHandle(&s->h, -1);
    ReleaseHandle(&s->h);
  }
  while (DescriptorRecord* d = c->descriptors) {
    c->descriptors = reinterpret_cast<DescriptorRecord*>(d->h.next);
    CountHandle(&d->h, -1);
    ReleaseHandle(&d->h);
  }
}

void Connect(ConnectionRecord* c, const char* dataSource, int dataSourceLength, const char* userId,
             int userIdLength, const char* password, int passwordLength) {
  std::optional<std::string_view> dsn = ArgumentText(dataSource, dataSourceLength);
  if (!dsn || dsn->empty()) {
    PostDiag(&c->h, SqlState::kHY090, kError, kNativeBadDsnLength);
    return;
  }
  if (ConnectionStateOf(c) >= kConnected) {
    PostDiag(&c->h, SqlState::k08002, kError, kNativeConnected);
    return;
  }
  std::string_view uid = ArgumentText(userId, userIdLength).value_or("");
  std::string_view pwd = ArgumentText(password, passwordLength).value_or("");
  if (!StoreAll(c, *dsn, uid, pwd)) return;
  // The data source's options are its own: read afresh for every name connected to.
  c->osLoginRequired = kLoginFlagUnread;
  DropText(c, &c->location);  // the data source's own settings apply
  c->fetchBufferSize = kInitialFetchBuffer;
  RequestConnect(c);
  if (ConnectionStateOf(c) == kConnected) ReadDataSourceOptions(c);
}

void DriverConnect(ConnectionRecord* c, void* window, const char* text, int textLength, char* out,
                   int outLength, int16_t* outLengthPtr, int completion) {
  if (ConnectionStateOf(c) >= kConnected) {
    PostDiag(&c->h, SqlState::k08002, kError, kNativeConnected);
    return;
  }
  if (text == nullptr || (textLength < 0 && textLength != kNts) || (out != nullptr && outLength < 0)) {
    PostDiag(&c->h, SqlState::kHY090, kError, kNativeBadLength);
    return;
  }
  if (completion < kNoPrompt || completion > kCompleteRequired) {
    PostDiag(&c->h, SqlState::kHY110, kError, kNativeBadCompletion);
    return;
  }
  SecretText used(*ArgumentText(text, textLength));
  std::vector<ConnectionPair> pairs = SplitConnectionString(used.View());
  if (!TakeKeyword(c, &c->dataSourceName, pairs, kKeyDsn)) return;
  if (c->dataSourceName == nullptr) {
    PostDiag(&c->h, SqlState::kIM002, kError, kNativeNoDataSource);
    return;
  }
  if (!TakeKeyword(c, &c->userId, pairs, kKeyUid) || !TakeKeyword(c, &c->password, pairs, kKeyPwd) ||
      !TakeKeyword(c, &c->location, pairs, kKeyProtocol)) {
    return;
  }
  pairs.clear();
  c->osLoginRequired = kLoginFlagUnread;
  ReadDataSourceOptions(c);
  c->fetchBufferSize = kInitialFetchBuffer;
  for (;;) {
    if (completion != kPrompt && c->dataSourceName != nullptr &&
        (c->userId != nullptr || c->osLoginRequired == kLoginNotRequired)) {
      RequestConnect(c);
      if (ConnectionStateOf(c) == kConnected) DeliverOutput(c, used, out, outLength, outLengthPtr);
      return;
    }
    if (completion == kNoPrompt) {
      PostDiag(&c->h, SqlState::kIM007, kError, kNativeMissingInfo);
      DropText(c, &c->password);
      return;
    }
    if (completion == kPrompt) {
      completion = kCompleteRequired;  // the dialog shows once
    } else if (completion == kComplete && !IsWindow(window)) {
      PostDiag(&c->h, SqlState::kHY092, kError, kNativeBadWindow);
      DropText(c, &c->password);
      return;
    }
    if (!AskUser(c, used)) {
      DropText(c, &c->password);
      return;
    }
  }
}

void Disconnect(ConnectionRecord* c) {
  if (ConnectionStateOf(c) < kConnected) {
    PostDiag(&c->h, SqlState::k08003, kError, kNativeNotConnected);
    return;
  }
  if (c->cancelFlag != 0) SetConnectionState(c, kWithStatements);
  // A broken link took the unit of work with it: the server rolled it back when its session
  // ended, so nothing is left open.
  if (ConnectionStateOf(c) == kOpenTransaction && !LinkBroken(c)) {
    PostDiag(&c->h, SqlState::k25000, kError, kNativeOpenTransaction);
    return;
  }
  if (AnyBusy(c)) return;
  if (c->cancelFlag == 0) {
    StatusBlock st;
    if (!SendHandlerRequest(&st, &c->h, kHrDisconnect) || !Succeeded(c->h)) return;
  } else {
    // The handler is not asked after a cancel: this thread gives the session up.
    StatusBlock st;
    if (CloseServerSession(&st, c) == 0) {
      PostDiag(&c->h, SqlState::kHY000, kError, st.SpcRC);
    }
  }
  ReleaseConnectionChildren(c);
}

}  // namespace zuk::odbc
