// zuklogindlg: the driver's login dialog as a program of its own (Qt 6 Widgets). It reads the
// known values from stdin, shows the dialog, writes the field texts to stdout and exits 0 for
// OK, 1 for Cancel, 2 when no display can be had and 3 for a bad request. What the fields mean
// is decided by the driver's toolkit-free rules; this file only builds and reads the widgets.
#include <sys/prctl.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "odbc/login_dialog/login_dialog_rules.h"
#include "odbc/login_dialog/test_hook.h"

using namespace zuk::odbc;

namespace {

bool WriteReply(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(1, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// While the application starts: a platform plugin that cannot reach its display is fatal to
// Qt; the helper then ends as "cannot show" instead of aborting.
void StartupMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
  std::fprintf(stderr, "zuklogindlg: %s\n", text.toLocal8Bit().constData());
  if (type == QtFatalMsg) _exit(kHelperCannotShow);
}

QString FromBytes(std::string_view bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// One edit of the dialog with the text the driver sent and that text as the edit shows it.
struct Field {
  QLineEdit* edit = nullptr;
  SecretText sent;
  SecretText shown;

  void Fill(std::string_view text) {
    sent.Assign(text);
    edit->setText(FromBytes(text));
    QByteArray bytes = edit->text().toUtf8();
    shown.Assign({bytes.constData(), static_cast<size_t>(bytes.size())});
    WipeBytes(bytes.data(), static_cast<size_t>(bytes.size()));
  }
  // The field's bytes when OK is pressed.
  SecretText Result() const {
    QByteArray bytes = edit->text().toUtf8();
    SecretText result(FieldResult(sent.View(), shown.View(),
                                  {bytes.constData(), static_cast<size_t>(bytes.size())}));
    WipeBytes(bytes.data(), static_cast<size_t>(bytes.size()));
    return result;
  }
};

class LoginDialog : public QDialog {
 public:
  explicit LoginDialog(const LoginDialogView& view) {
    setWindowTitle(QString::fromUtf8(kLoginCaption));
    setModal(true);

    auto* dataSourceGroup = new QGroupBox(QString::fromUtf8(kLoginDataSourceGroup));
    dataSource_.edit = NewEdit(kLoginDataSourceId);
    auto* dataSourceLayout = new QVBoxLayout(dataSourceGroup);
    dataSourceLayout->addWidget(dataSource_.edit);

    auto* authorization = new QGroupBox(QString::fromUtf8(kLoginAuthorizationGroup));
    userId_.edit = NewEdit(kLoginUserIdId);
    password_.edit = NewEdit(kLoginPasswordId);
    password_.edit->setEchoMode(QLineEdit::Password);
    userIdLabel_ = new QLabel(QString::fromUtf8(kLoginUserIdLabel));
    passwordLabel_ = new QLabel(QString::fromUtf8(kLoginPasswordLabel));
    userIdLabel_->setBuddy(userId_.edit);
    passwordLabel_->setBuddy(password_.edit);
    auto* form = new QFormLayout(authorization);
    form->addRow(userIdLabel_, userId_.edit);
    form->addRow(passwordLabel_, password_.edit);

    ok_ = new QPushButton(QString::fromUtf8(kLoginOkText));
    ok_->setObjectName(QString::number(kLoginOkId));
    ok_->setDefault(true);
    cancel_ = new QPushButton(QString::fromUtf8(kLoginCancelText));
    cancel_->setObjectName(QString::number(kLoginCancelId));
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

    auto* fields = new QVBoxLayout;
    fields->addWidget(dataSourceGroup);
    fields->addWidget(authorization);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    buttons->addStretch();
    auto* top = new QHBoxLayout(this);
    top->addLayout(fields);
    top->addLayout(buttons);
    groups_ = {dataSourceGroup, authorization};

    dataSource_.Fill(view.texts.dataSource);
    dataSource_.edit->setEnabled(view.dataSourceEnabled);
    userId_.Fill(view.texts.userId);
    password_.Fill(view.texts.password.View());
    (view.dataSourceEnabled ? dataSource_.edit : userId_.edit)->setFocus();
  }

  // The fields' texts as OK reads them.
  LoginDialogValues Typed() const {
    LoginDialogValues typed;
    typed.dataSource = dataSource_.Result().View();
    typed.userId = userId_.Result().View();
    typed.password = password_.Result();
    return typed;
  }

  // Leaves as little of the password in the widget as the toolkit lets us.
  void Forget() {
    password_.edit->clear();
    password_.sent.Clear();
    password_.shown.Clear();
  }

  // The test hook: types into the enabled fields as a user would, reports, presses a button.
  void RunScript(const LoginTestScript& script) {
    if (!script.reportPath.empty()) Report(script.reportPath);
    Type(dataSource_.edit, script.dataSource);
    Type(userId_.edit, script.userId);
    Type(password_.edit, script.password);
    if (script.press == LoginTestScript::Press::kOk) ok_->click();
    if (script.press == LoginTestScript::Press::kCancel) cancel_->click();
  }

 private:
  static QLineEdit* NewEdit(int id) {
    auto* edit = new QLineEdit;
    edit->setObjectName(QString::number(id));
    edit->setMaxLength(static_cast<int>(kLoginFieldMaxChars));
    return edit;
  }

  static void Type(QLineEdit* edit, const std::optional<std::string>& text) {
    if (!text || !edit->isEnabled()) return;
    edit->selectAll();
    edit->insert(FromBytes(*text));
  }

  // The widgets' state as "key=value" lines; the password only by its length.
  void Report(const std::string& path) const {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return;
    auto line = [f](const char* key, const QString& value) {
      std::fprintf(f, "%s=%s\n", key, value.toUtf8().constData());
    };
    auto number = [f](const char* key, long long value) { std::fprintf(f, "%s=%lld\n", key, value); };
    line("caption", windowTitle());
    number("modal", isModal());
    number("visible", isVisible());
    line("group1", groups_[0]->title());
    line("group2", groups_[1]->title());
    line("label1", userIdLabel_->text());
    line("label2", passwordLabel_->text());
    const Field* fields[] = {&dataSource_, &userId_, &password_};
    for (const Field* field : fields) {
      const QByteArray id = field->edit->objectName().toUtf8();
      std::fprintf(f, "%s.enabled=%d\n", id.constData(), field->edit->isEnabled() ? 1 : 0);
      std::fprintf(f, "%s.maxLength=%d\n", id.constData(), field->edit->maxLength());
      std::fprintf(f, "%s.echo=%s\n", id.constData(),
                   field->edit->echoMode() == QLineEdit::Password ? "password" : "normal");
      if (field == &password_) {
        std::fprintf(f, "%s.length=%lld\n", id.constData(),
                     static_cast<long long>(field->edit->text().size()));
      } else {
        std::fprintf(f, "%s.text=%s\n", id.constData(), field->edit->text().toUtf8().constData());
      }
    }
    line("ok.text", ok_->text());
    number("ok.default", ok_->isDefault());
    line("cancel.text", cancel_->text());
    std::fclose(f);
  }

  Field dataSource_, userId_, password_;
  QLabel* userIdLabel_ = nullptr;
  QLabel* passwordLabel_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  std::array<QGroupBox*, 2> groups_{};
};

}  // namespace

int main(int argc, char** argv) {
  // No core file and no debugger attach by other processes of the user: the password is here.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);

  LoginDialogValues known;
  {
    SecretText request;
    if (!ReadLoginMessage(0, request) || !DecodeLoginRequest(request.View(), known)) {
      std::fprintf(stderr, "zuklogindlg: no valid request on stdin\n");
      return kHelperBadRequest;
    }
  }
  const char* platform = getenv("QT_QPA_PLATFORM");
  if (!LoginDisplayAvailable(getenv("DISPLAY"), getenv("WAYLAND_DISPLAY"), platform)) {
    return kHelperCannotShow;
  }
  // The hook acts only where nobody could see the dialog anyway.
  LoginTestScript script;
  const char* hook = getenv("ZUK_LOGINDLG_TEST");
  const bool scripted = hook != nullptr && platform != nullptr && std::strcmp(platform, "offscreen") == 0;
  if (scripted && !ParseLoginTestScript(hook, script)) {
    std::fprintf(stderr, "zuklogindlg: bad ZUK_LOGINDLG_TEST script\n");
    return kHelperBadRequest;
  }

  int qtArgc = argc > 0 ? 1 : 0;  // Qt sees no option of the caller's
  qInstallMessageHandler(StartupMessages);
  QApplication app(qtArgc, argv);
  qInstallMessageHandler(nullptr);
  QApplication::setQuitOnLastWindowClosed(false);
  LoginDialog dialog(OpenLoginDialog(known));
  if (scripted) QTimer::singleShot(0, &dialog, [&dialog, &script] { dialog.RunScript(script); });
  const bool ok = dialog.exec() == QDialog::Accepted;

  SecretText reply = EncodeLoginReply(ok, ok ? dialog.Typed() : LoginDialogValues{});
  dialog.Forget();
  const bool written = WriteReply(reply.View());
  reply.Clear();
  if (!written) return kHelperBadRequest;
  return ok ? kHelperOk : kHelperCancel;
}
