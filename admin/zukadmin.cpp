// zukadmin: the client settings utility, a Qt 6 Widgets program over the toolkit-free sheet
// and pages. It edits the client key of the registry file that ZUK_REGISTRY names (else the
// default file) with the rights of the user who runs it. Everything the pages mean is decided
// by the model; this file builds the widgets from the pages' controls, passes the user's
// changes to the model and shows the model's state and messages.
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "admin/code_pages_page.h"
#include "admin/general_page.h"
#include "admin/sheet.h"
#include "admin/test_script.h"
#include "platform/registry/registry.h"

using namespace zuk::admin;

namespace {

// The model holds UTF-8 in std::string and Qt holds UTF-16; Q and S are the crossing points, and
// texts compared with the model's must go through them.
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string S(const QString& s) { return s.toUtf8().toStdString(); }

// Message boxes on the screen.
class BoxMessages : public MessageSink {
 public:
  explicit BoxMessages(Language language) : language_(language) {}
  // The parent is set once the dialog exists. Until then it is null, and a message such as the one
  // Sheet::Start shows gets a box without a parent.
  void setParent(QWidget* parent) { parent_ = parent; }
  void Show(const Message& m) override {
    QMessageBox::warning(parent_, Q(TableText(language_, m.titleId)), Q(m.text));
  }

 private:
  Language language_;
  QWidget* parent_ = nullptr;
};

// Message boxes of a scripted run: kept for the report as "message ID TEXT".
class RecordedMessages : public MessageSink {
 public:
  void Show(const Message& m) override { lines.push_back("message " + std::to_string(m.id) + " " + m.text); }
  std::vector<std::string> lines;
};

// One page's widgets, built from its controls in the template's order: each group box holds
// the rows up to the next group; a label followed by a field makes one row.
class PageWidget : public QWidget {
 public:
  PageWidget(Page& page, std::function<void()> changed) : page_(page), changed_(std::move(changed)) {
    auto* top = new QVBoxLayout(this);
    // The form that takes the next row; null until the first group or the first loose row creates
    // one.
    QFormLayout* form = nullptr;
    const std::vector<Control>& controls = page.Controls();
    for (size_t i = 0; i < controls.size(); ++i) {
      const Control& c = controls[i];
      // Captures form by reference, so a plain form made for a row outside any group also takes
      // the rows after it, until a group replaces it.
      auto addRow = [&](QWidget* label, QWidget* field) {
        if (form == nullptr) {
          auto* plain = new QFormLayout;
          top->addLayout(plain);
          form = plain;
        }
        if (field == nullptr) form->addRow(label);
        else form->addRow(label, field);
      };
      switch (c.kind) {
        case Control::Kind::kGroup: {
          auto* group = new QGroupBox(Q(c.text));
          form = new QFormLayout(group);
          top->addWidget(group);
          break;
        }
        case Control::Kind::kLabel: {
          QWidget* field = nullptr;
          if (i + 1 < controls.size() && controls[i + 1].kind != Control::Kind::kGroup &&
              controls[i + 1].kind != Control::Kind::kLabel) {
            // The increment consumes the field together with its label; without it the loop would
            // build the same control a second time.
            field = Make(controls[++i]);
          }
          addRow(new QLabel(Q(c.text)), field);
          break;
        }
        default: {
          QWidget* w = Make(c);
          // A check box that comes before any form goes straight into the page's column.
          if (c.kind == Control::Kind::kCheck && form == nullptr) top->addWidget(w);
          else addRow(w, nullptr);
        }
      }
    }
    top->addStretch();
  }

  // The model's texts, items and enable states into the widgets.
  void Refresh() {
    // The setters below emit the same signals as the user's edits. While this flag is set, Changed
    // drops them, so the model is not written back to and Refresh does not call itself through
    // changed_.
    refreshing_ = true;
    for (auto& [id, w] : widgets_) {
      w->setEnabled(page_.Enabled(id));
      const QString text = Q(page_.Text(id));
      if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        // setText moves the cursor to the end, so an equal text is left alone; otherwise typing in
        // the middle of a field would throw the cursor to its end after each character.
        if (edit->text() != text) edit->setText(text);
      } else if (auto* check = qobject_cast<QCheckBox*>(w)) {
        check->setChecked(text == "on");
      } else if (auto* list = qobject_cast<QComboBox*>(w)) {
        const std::vector<std::string> items = page_.Items(id);
        // The items are filled in when the counts differ, as on the first refresh, when the combo
        // box is still empty.
        if (static_cast<size_t>(list->count()) != items.size()) {
          list->clear();
          for (const std::string& item : items) list->addItem(Q(item));
        }
        const Qt::MatchFlags exactly = Qt::MatchExactly | Qt::MatchCaseSensitive;
        // Index -1 shows no selection; it results from an empty text and also from findText when
        // no item matches.
        list->setCurrentIndex(text.isEmpty() ? -1 : list->findText(text, exactly));
      }
    }
    refreshing_ = false;
  }

  QWidget* widget(int id) const {
    auto it = widgets_.find(id);
    return it == widgets_.end() ? nullptr : it->second;
  }
  const std::map<int, QWidget*>& widgets() const { return widgets_; }

 private:
  // Makes the input widget for a control, connects its change signal to Changed and registers it
  // under the control's id. Kinds other than edit and check box become a list, so groups and
  // labels must not be passed here.
  QWidget* Make(const Control& c) {
    QWidget* w = nullptr;
    const int id = c.id;
    if (c.kind == Control::Kind::kEdit) {
      auto* edit = new QLineEdit;
      connect(edit, &QLineEdit::textChanged, this, [this, id](const QString& t) { Changed(id, S(t)); });
      w = edit;
    } else if (c.kind == Control::Kind::kCheck) {
      auto* check = new QCheckBox(Q(c.text));
      connect(check, &QCheckBox::toggled, this, [this, id](bool on) { Changed(id, on ? "on" : "off"); });
      w = check;
    } else {
      auto* list = new QComboBox;
      list->setEditable(false);
      list->setSizeAdjustPolicy(QComboBox::AdjustToContents);
      connect(list, &QComboBox::currentIndexChanged, this, [this, id, list](int index) {
        // Clearing the selection reports index -1, which reaches the page as an empty text.
        Changed(id, index < 0 ? std::string() : S(list->itemText(index)));
      });
      w = list;
    }
    w->setObjectName(QString::number(id));
    // The map does not own the widget; the layout it is added to gives it a Qt parent. Two
    // controls of one page with the same id would leave only the later one reachable.
    widgets_[id] = w;
    return w;
  }

  // The way of a user's change: the page takes the new text first, then changed_ refreshes all
  // pages, so that enable states and texts that depend on it follow.
  void Changed(int id, const std::string& text) {
    if (refreshing_) return;
    page_.Change(id, text);
    changed_();
  }

  // Held by reference, so the page must outlive this widget.
  Page& page_;
  std::function<void()> changed_;
  std::map<int, QWidget*> widgets_;
  bool refreshing_ = false;
};

// Connects the tabs and buttons to a Sheet, which decides whether a tab may be left and whether OK
// may close the dialog. The dialog shows the outcome and moves the tab bar back when the sheet
// refuses.
class SheetDialog : public QDialog {
 public:
  explicit SheetDialog(Sheet& sheet) : sheet_(sheet) {
    setWindowTitle(Q(sheet.Caption()));
    setModal(true);
    tabs_ = new QTabWidget;
    for (Page* page : sheet.pages()) {
      // A change on one page refreshes every page, the hidden ones included.
      auto* w = new PageWidget(*page, [this] { RefreshAll(); });
      pages_.push_back(w);
      tabs_->addTab(w, Q(page->Title()));
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    cancel_ = buttons->button(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
      if (sheet_.Ok()) {
        accept();
        return;
      }
      // The sheet has already made the failed page current; this brings the tab bar into line with
      // it.
      ShowTab(sheet_.failedPage());
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* top = new QVBoxLayout(this);
    top->addWidget(tabs_);
    top->addWidget(buttons);
    // Opens the first page in the model. The tab signal is connected only afterwards, so the
    // currentChanged that adding the first tab emits does not reach Switch.
    sheet_.Show(0);
    RefreshAll();
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
      if (switching_) return;
      // The signal arrives after the tab bar has moved. When the exchange is refused, the sheet's
      // current page is unchanged and the tab bar has to be set back to it.
      if (!sheet_.Switch(index)) ShowTab(sheet_.current());
      RefreshAll();
    });
  }

  // Plays the steps on the widgets themselves, so each one passes through the same signals and
  // model calls as a user's action. It has to run while the dialog is visible, since a hidden
  // dialog is taken as closed.
  void RunScript(const TestScript& script, RecordedMessages& recorded) {
    for (const ScriptStep& step : script.steps) {
      if (!isVisible()) break;  // the sheet closed
      switch (step.kind) {
        case ScriptStep::Kind::kTab:
          tabs_->setCurrentIndex(step.id);
          break;
        case ScriptStep::Kind::kSet:
          // setText works on a disabled field too, so the enabled test is what keeps a script to
          // the edits a user could make. An id that is unknown or belongs to another kind of
          // widget is skipped.
          if (auto* edit = qobject_cast<QLineEdit*>(Find(step.id)); edit && edit->isEnabled()) {
            edit->setText(Q(step.text));
          }
          break;
        case ScriptStep::Kind::kCheck:
          if (auto* check = qobject_cast<QCheckBox*>(Find(step.id)); check && check->isEnabled()) {
            // click() toggles, so it is used only when the state differs: "on" for a box already
            // checked does nothing.
            if (check->isChecked() != (step.text == "on")) check->click();
          }
          break;
        case ScriptStep::Kind::kPick:
          if (auto* list = qobject_cast<QComboBox*>(Find(step.id)); list && list->isEnabled()) {
            for (int i = 0; i < list->count(); ++i) {
              if (S(list->itemText(i)).starts_with(step.text)) {
                list->setCurrentIndex(i);
                break;
              }
            }
          }
          break;
        case ScriptStep::Kind::kPress:
          (step.text == "ok" ? ok_ : cancel_)->click();
          break;
      }
    }
    // Taken before done() below, so the report tells whether the steps themselves closed the
    // dialog.
    const bool closed = !isVisible();
    if (!script.reportPath.empty()) WriteReport(script.reportPath, recorded.lines, closed);
    // Ends dialog.exec() in main when the script left the dialog open; the run would otherwise
    // wait for input.
    if (!closed) done(QDialog::Rejected);
  }

  void WriteReport(const std::string& path, const std::vector<std::string>& messages, bool closed) const {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return;
    for (const std::string& line : messages) std::fprintf(f, "%s\n", line.c_str());
    for (const PageWidget* page : pages_) {
      for (const auto& [id, w] : page->widgets()) {
        std::string text;
        if (auto* edit = qobject_cast<QLineEdit*>(w)) text = S(edit->text());
        else if (auto* check = qobject_cast<QCheckBox*>(w)) text = check->isChecked() ? "on" : "off";
        else if (auto* list = qobject_cast<QComboBox*>(w)) text = S(list->currentText());
        // The line holds the id, 1 or 0 for enabled, and the text: a checked, enabled box with id
        // 12 gives "control 12 1 on". Pages come in tab order and, within a page, controls by
        // ascending id.
        std::fprintf(f, "control %d %d %s\n", id, w->isEnabled() ? 1 : 0, text.c_str());
      }
    }
    std::fprintf(f, "closed %d\n", closed ? 1 : 0);
    std::fclose(f);
  }

 private:
  // The first page that has the id wins, so an id must be unique across the pages for a script to
  // reach its control.
  QWidget* Find(int id) const {
    for (const PageWidget* p : pages_) {
      if (QWidget* w = p->widget(id)) return w;
    }
    return nullptr;
  }
  void ShowTab(int index) {
    if (index < 0) return;
    // setCurrentIndex emits currentChanged before it returns; the flag keeps that from running
    // another exchange through Switch.
    switching_ = true;
    tabs_->setCurrentIndex(index);
    switching_ = false;
    RefreshAll();
  }
  void RefreshAll() {
    for (PageWidget* p : pages_) p->Refresh();
  }

  Sheet& sheet_;
  QTabWidget* tabs_ = nullptr;
  std::vector<PageWidget*> pages_;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  bool switching_ = false;
};

// A platform plugin that cannot reach its display is fatal to Qt: end with a line instead.
void StartupMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
  std::fprintf(stderr, "zukadmin: %s\n", text.toLocal8Bit().constData());
  // Qt aborts the process once a handler returns from a fatal message; _exit ends it first, with
  // status 1.
  if (type == QtFatalMsg) _exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    std::fprintf(stderr, "usage: zukadmin (the registry file is the one ZUK_REGISTRY names, else %s)\n",
                 zuk::registry::kDefaultPath);
    return 2;
  }
  // The hook acts only where nobody could see the sheet anyway.
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const char* hook = std::getenv("ZUK_ADMIN_TEST");
  // Both conditions are needed: on any other platform name the variable is ignored and the sheet
  // runs normally.
  const bool scripted = hook != nullptr && platform != nullptr && std::strcmp(platform, "offscreen") == 0;
  TestScript script;
  // Parsed before QApplication is created, so a bad script ends with status 2 without starting Qt.
  // The test of scripted comes first and keeps a null hook out of the parser.
  if (scripted && !ParseTestScript(hook, script)) {
    std::fprintf(stderr, "zukadmin: bad ZUK_ADMIN_TEST script\n");
    return 2;
  }

  // QApplication keeps a reference to this count, so it must live as long as app does.
  int qtArgc = 1;
  qInstallMessageHandler(StartupMessages);
  QApplication app(qtArgc, argv);
  // Restores Qt's own handler; the one above covers only the construction of app.
  qInstallMessageHandler(nullptr);

  const Language language = LanguageFromEnvironment();
  BoxMessages boxes(language);
  RecordedMessages recorded;
  // The two sinks are unrelated types, so one is cast to the base to give the conditional a common
  // type.
  MessageSink& messages = scripted ? static_cast<MessageSink&>(recorded) : boxes;
  // The store reads the key here, in its constructor. The pages, the sheet and the dialog refer to
  // the objects declared before them, so this order of declaration also gives the right order of
  // destruction.
  RegistryStore store(zuk::registry::RegistryPath());
  GeneralPage general(language);
  CodePagesPage codePages(language);
  // The order of the pages gives the tab indexes: 0 for general, 1 for codePages.
  Sheet sheet(store, messages, language, {&general, &codePages});
  if (!sheet.Start()) {
    // Without the key no dialog is made, so the report has the recorded message and "closed 1" but
    // no control lines.
    if (scripted && !script.reportPath.empty()) {
      if (FILE* f = std::fopen(script.reportPath.c_str(), "w")) {
        for (const std::string& line : recorded.lines) std::fprintf(f, "%s\n", line.c_str());
        std::fprintf(f, "closed 1\n");
        std::fclose(f);
      }
    }
    return 0;
  }
  SheetDialog dialog(sheet);
  boxes.setParent(&dialog);
  // The timer fires only once exec() runs its event loop, when the dialog is already visible, as
  // RunScript requires.
  if (scripted) QTimer::singleShot(0, &dialog, [&] { dialog.RunScript(script, recorded); });
  dialog.exec();
  return 0;
}
