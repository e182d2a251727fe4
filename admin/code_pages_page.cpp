// The Code Pages page's rules: its lists, the selection of stored values, the enabling of the
// bidirectional options, the single-byte/double-byte check and the ordered writes.
#include "admin/code_pages_page.h"

#include <algorithm>
#include <cctype>

namespace zuk::admin {

namespace {

// BuildLists starts at this id and stops at the first id without an entry, so a gap here would
// leave all six lists empty. AddListEntries begins at 112 and does not set this one.
constexpr int kFirstListEntry = 111;

// Gives -1, 0 or 1. When one text is the start of the other, the shorter comes first. The casts to
// unsigned char matter because tolower is undefined for a negative char, which a byte of
// translated text can be.
int CompareIgnoringCase(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const int x = std::tolower(static_cast<unsigned char>(a[i]));
    const int y = std::tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// Texts equal but for letter case are ordered by their bytes, so the result does not depend on
// table order. "ibm-9449..." comes before "ISO-8859-1...", since b precedes s; a plain byte order
// would put the capital first.
void SortAsTheListDoes(std::vector<std::string>& items) {
  std::stable_sort(items.begin(), items.end(), [](const std::string& a, const std::string& b) {
    const int c = CompareIgnoringCase(a, b);
    return c != 0 ? c < 0 : a < b;
  });
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Whether the text holds one of the names, in its lower-case or its upper-case form.
bool HoldsAny(const std::string& text, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    // The search is for a part of the text, so "ibm-420" is found in "ibm-420_X120-1999 - SBCS
    // (...)". Each name needs its whole number: "ibm-42" would match both 420 and 424. A mixed
    // form such as "Ibm-420" is not found.
    if (text.find(n) != std::string::npos || text.find(Upper(n)) != std::string::npos) return true;
  }
  return false;
}

// Goes by converter names and not by the description, which is translated, so the answer is the
// same in each language.
bool ArabicWindows(const std::string& t) {
  return HoldsAny(t, {"ibm-1256", "ibm-1089", "ibm-864", "ibm-5352", "ibm-918"});
}
bool HebrewWindows(const std::string& t) {
  return HoldsAny(t, {"ibm-1255", "ibm-856", "ibm-916", "ibm-862", "ibm-5351", "ibm-9447", "ibm-867"});
}

// Without a blank, find gives npos and substr returns the whole text, so a bare stored name passes
// through unchanged.
std::string FirstWord(const std::string& t) { return t.substr(0, t.find(' ')); }

// The item a stored converter text selects: the one whose converter name is the stored text's
// first word (letter case aside), so that a bare name and a whole item text in any language
// select it, and a shorter text selects no other converter.
std::string ConverterItemFor(const std::vector<std::string>& items, const std::string& stored) {
  const std::string name = FirstWord(stored);
  for (const std::string& item : items) {
    if (CompareIgnoringCase(FirstWord(item), name) == 0) return item;
  }
  // Empty means no selection; Effective then falls back on the stored text.
  return {};
}

// Unlike converters, options must match exactly, letter case included: a stored "logical" does not
// select LOGICAL.
std::string OptionItemFor(const std::vector<std::string>& items, const std::string& stored) {
  return std::find(items.begin(), items.end(), stored) != items.end() ? stored : std::string();
}

}  // namespace

CodePageLists BuildLists(Language language) {
  CodePageLists lists;
  // There is no upper bound: the first missing id ends the loop, and entries after a gap are not
  // reached.
  for (int id = kFirstListEntry;; ++id) {
    const std::string* entry = TableString(language, id);
    if (entry == nullptr) break;
    const size_t blank = entry->find(' ');
    if (entry->empty() || blank == std::string::npos) continue;
    // Only the first blank separates, so "61 LOGICAL" gives "LOGICAL" and a converter's item keeps
    // its later blanks.
    const std::string item = entry->substr(blank + 1);
    switch ((*entry)[0]) {
      case '1': lists.server.push_back(item); break;
      case '2': case '4': case '5': lists.windows.push_back(item); break;
      case '6': lists.presentation.push_back(item); break;
      case '7': lists.orientation.push_back(item); break;
      case '8':
        lists.swapping.push_back(item);
        lists.shaping.push_back(item);
        break;
      // The placeholder texts of list_entries.cpp end up here: they contain a blank but start with
      // "D".
      default: break;
    }
  }
  // Options lose their table order too: LTR, RTL, DLTR, DRTL becomes DLTR, DRTL, LTR, RTL.
  for (auto* l : {&lists.windows, &lists.server, &lists.presentation, &lists.orientation,
                  &lists.swapping, &lists.shaping}) {
    SortAsTheListDoes(*l);
  }
  return lists;
}

ListStates Enabling(bool conversion, const std::string& windows, const std::string& server,
                    const std::string& presentation) {
  if (!conversion) return {false, false, false, false, false, false};
  // Either Windows group may be paired with either server name. An ibm-1255 and ibm-424 pair with
  // VISUAL enables everything except shaping, which needs an Arabic Windows converter and ibm-420.
  const bool bidi =
      (ArabicWindows(windows) || HebrewWindows(windows)) && HoldsAny(server, {"ibm-420", "ibm-424"});
  const bool arabic = ArabicWindows(windows) && HoldsAny(server, {"ibm-420"});
  // An empty presentation is not "LOGICAL", so with a bidirectional pair it leaves orientation and
  // swapping enabled.
  const bool visualOptions = bidi && presentation != "LOGICAL";
  // windows, server, presentation, orientation, swapping, shaping
  return {true, true, bidi, visualOptions, visualOptions, arabic};
}

bool ClassesAgree(const std::string& windows, const std::string& server) {
  // The dash and the blanks tie the match to the class part of an item text. A bare stored name
  // such as "ibm-943" has no class part and so passes as the Windows text, but as the server text
  // it fails against a classed Windows item.
  for (const char* cls : {"- SBCS ", "- DBCS "}) {
    if (windows.find(cls) != std::string::npos && server.find(cls) == std::string::npos) return false;
  }
  return true;
}

// The names follow the order of kCodePageLists. That shared index ties together a control id, its
// value name, its List and its enable state, so a change of order must be made in all of them.
CodePagesPage::CodePagesPage(Language language) : language_(language) {
  const char* names[] = {"LOCAL CODEPAGE", "SERVER CODEPAGE", "TEXT PRESENTATION",
                         "TEXT ORIENTATION", "SYMMETRIC SWAPPING", "SHAPING"};
  for (size_t i = 0; i < lists_.size(); ++i) lists_[i].valueName = names[i];
}

const std::vector<Control>& CodePagesPage::Controls() const {
  using K = Control::Kind;
  static const std::vector<Control> controls = {
      {K::kCheck, kConversionCheck, "Enable Code Page Conversion"},
      {K::kGroup, 0, "Code Page Converter Settings"},
      {K::kLabel, 0, "Windows Environment Converter"},
      {K::kList, kWindowsList, ""},
      {K::kLabel, 0, "Server Environment Converter"},
      {K::kList, kServerList, ""},
      {K::kLabel, 0, "Options for Bidirectional Language Support"},
      {K::kLabel, 0, "Text Presentation (Server)"},
      {K::kList, kPresentationList, ""},
      {K::kLabel, 0, "Text Orientation (Server)"},
      {K::kList, kOrientationList, ""},
      {K::kLabel, 0, "Symmetric Swapping"},
      {K::kList, kSwappingList, ""},
      {K::kLabel, 0, "Shaping"},
      {K::kList, kShapingList, ""},
  };
  return controls;
}

CodePagesPage::List* CodePagesPage::list(int id) {
  for (size_t i = 0; i < kCodePageLists.size(); ++i) {
    if (kCodePageLists[i] == id) return &lists_[i];
  }
  return nullptr;
}

// The cast is sound because the other overload only looks up an element, and the result is const
// again here.
const CodePagesPage::List* CodePagesPage::list(int id) const {
  return const_cast<CodePagesPage*>(this)->list(id);
}

// Fills only the check box and the stored values. Open derives the selections from them, so Read
// has to come first.
void CodePagesPage::Read(const SettingsStore& store) {
  conversion_ = false;
  for (List& l : lists_) l.stored.reset();
  if (!store.KeyFound()) return;
  // An empty value is covered: index 0 of an empty std::string is the null character, which leaves
  // conversion off.
  if (auto t = store.Read("USE ICU")) conversion_ = (*t)[0] == 'Y' || (*t)[0] == 'y';
  for (List& l : lists_) l.stored = store.Read(l.valueName);
}

std::string CodePagesPage::Effective(const List& l) const {
  if (!l.selected.empty()) return l.selected;
  // Once the user has changed a list, its stored value no longer counts, even if nothing is
  // selected.
  return l.changed || !l.stored ? std::string() : *l.stored;
}

bool CodePagesPage::Check(MessageSink& messages) const {
  if (ClassesAgree(Effective(lists_[0]), Effective(lists_[1]))) return true;
  messages.Show({kConverterConflictId, kConverterErrorTitleId, TableText(language_, kConverterConflictId)});
  return false;
}

void CodePagesPage::Open(MessageSink& messages) {
  // The page's first exchange runs on the stored values, before the lists are filled.
  Check(messages);
  const CodePageLists built = BuildLists(language_);
  const std::vector<std::string>* items[] = {&built.windows,     &built.server,   &built.presentation,
                                             &built.orientation, &built.swapping, &built.shaping};
  for (size_t i = 0; i < lists_.size(); ++i) lists_[i].items = *items[i];
  List& windows = lists_[0];
  List& server = lists_[1];
  // The converters are selected as a pair: with only one of them stored, neither is selected,
  // though Effective still returns the stored one.
  if (windows.stored && server.stored) {
    windows.selected = ConverterItemFor(windows.items, *windows.stored);
    server.selected = ConverterItemFor(server.items, *server.stored);
  }
  for (size_t i = 2; i < lists_.size(); ++i) {
    if (lists_[i].stored) lists_[i].selected = OptionItemFor(lists_[i].items, *lists_[i].stored);
  }
  opened_ = true;
}

// Change has already put the user's choices into the lists, so there is nothing to parse, only the
// pair to check.
bool CodePagesPage::Exchange(MessageSink& messages) { return Check(messages); }

std::vector<NamedValue> CodePagesPage::Writes() const {
  std::vector<NamedValue> w = {{"USE ICU", conversion_ ? "Y" : "N"}};
  // A list without a selection that the user did not change writes nothing: its stored value
  // (perhaps a name the list does not hold, such as "IBM-37") stays as it is.
  for (const List& l : lists_) {
    // A changed list without a selection writes an empty value, replacing what was stored.
    if (!l.selected.empty() || l.changed) w.push_back({l.valueName, l.selected});
  }
  return w;
}

void CodePagesPage::Write(SettingsStore& store, MessageSink& messages) {
  WriteInOrder(store, messages, language_, Writes());
}

std::string CodePagesPage::Text(int id) const {
  if (id == kConversionCheck) return conversion_ ? "on" : "off";
  const List* l = list(id);
  // Shows the selection only, so a stored name that matches no item appears as empty although
  // Effective still uses it.
  return l == nullptr ? std::string() : l->selected;
}

bool CodePagesPage::Enabled(int id) const {
  if (id == kConversionCheck) return true;
  ListStates states;
  if (!opened_) {
    states = {true, true, false, false, false, false};  // as the dialog template makes them
  } else {
    states = Enabling(conversion_, Effective(lists_[0]), Effective(lists_[1]), Effective(lists_[2]));
  }
  for (size_t i = 0; i < kCodePageLists.size(); ++i) {
    if (kCodePageLists[i] == id) return states[i];
  }
  return false;
}

void CodePagesPage::Change(int id, const std::string& text) {
  if (id == kConversionCheck) {
    conversion_ = text == "on";
    return;
  }
  if (List* l = list(id)) {
    // A text that is not an item clears the selection; the list still counts as changed, which
    // makes Writes write it.
    l->selected = std::find(l->items.begin(), l->items.end(), text) != l->items.end() ? text : std::string();
    l->changed = true;
  }
}

std::vector<std::string> CodePagesPage::Items(int id) const {
  const List* l = list(id);
  return l == nullptr ? std::vector<std::string>() : l->items;
}

}  // namespace zuk::admin
