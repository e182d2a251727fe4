// A page of the property sheet and the controls it shows. The sheet builds a page's values
// from the store, opens the page the first time its tab is shown, runs its exchange when its
// tab is left and on OK, and lets each opened page write its values on OK. Toolkit-free.
#pragma once

#include <string>
#include <vector>

#include "admin/messages.h"
#include "admin/settings_store.h"

namespace zuk::admin {

// What the toolkit layer needs to know to show one control.
struct Control {
  enum class Kind { kGroup, kLabel, kEdit, kCheck, kList };
  Kind kind;
  int id;            // 0 for groups and labels
  std::string text;  // the group's, label's or check box's text
};

class Page {
 public:
  virtual ~Page() = default;
  virtual std::string Title() const = 0;
  // The controls in the dialog template's order.
  virtual const std::vector<Control>& Controls() const = 0;
  // Reads the page's values (when the sheet is built).
  virtual void Read(const SettingsStore& store) = 0;
  // The first time the page is shown.
  virtual void Open(MessageSink& messages) = 0;
  // The controls' texts into the page's values, checked; false keeps the page open.
  virtual bool Exchange(MessageSink& messages) = 0;
  // Writes the page's values in order, stopping at the first failure.
  virtual void Write(SettingsStore& store, MessageSink& messages) = 0;

  // The state of one control as the page holds it: its text (an edit field's or list's text,
  // "on" or "off" for a check box) and whether it is enabled.
  virtual std::string Text(int id) const = 0;
  virtual bool Enabled(int id) const = 0;
  // A change the user made. For a list, the text is the chosen item's.
  virtual void Change(int id, const std::string& text) = 0;
  // The items of a list, in the order shown.
  virtual std::vector<std::string> Items(int id) const { (void)id; return {}; }
};

// The message of a failed write: 272 with the error code and the value's name (or the key's
// path when the key could not be opened), titled 271.
Message WriteFailure(Language language, int error, const std::string& setting);

// Writes the values in order after opening the key, stopping at the first failure with its
// message. Each value is one update of its own.
struct NamedValue {
  std::string name;
  std::string text;
};
void WriteInOrder(SettingsStore& store, MessageSink& messages, Language language,
                  const std::vector<NamedValue>& values);

}  // namespace zuk::admin
