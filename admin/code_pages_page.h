// The Code Pages page: whether the client converts text, the Windows and the server
// converters, and the four options for bidirectional text. The lists come from the string
// table; a pair that mixes a single-byte with a double-byte converter is refused; the options
// are enabled only for a pair that needs them. Toolkit-free.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "admin/page.h"

namespace zuk::admin {

inline constexpr int kConversionCheck = 1044;
inline constexpr int kWindowsList = 1010;
inline constexpr int kServerList = 1011;
inline constexpr int kPresentationList = 1015;
inline constexpr int kOrientationList = 1016;
inline constexpr int kSwappingList = 1018;
inline constexpr int kShapingList = 1019;

// The six lists in the order of the values they write.
inline constexpr std::array<int, 6> kCodePageLists = {kWindowsList, kServerList, kPresentationList,
                                                      kOrientationList, kSwappingList, kShapingList};

// The lists' items from the string table: every entry from 111 upward while one exists, its
// item text (after the first blank) added to the list or lists its first character chooses;
// each list sorted as the list box sorts (letter case aside).
struct CodePageLists {
  std::vector<std::string> windows, server, presentation, orientation, swapping, shaping;
};
CodePageLists BuildLists(Language language);

// Enable states of the six lists, in kCodePageLists order.
using ListStates = std::array<bool, 6>;
// From the check box and the texts of the converter lists and the presentation list.
ListStates Enabling(bool conversion, const std::string& windows, const std::string& server,
                    const std::string& presentation);
// The single-byte/double-byte check: a Windows converter of class SBCS (DBCS) needs a server
// converter of the same class; other classes pass with any server converter.
bool ClassesAgree(const std::string& windows, const std::string& server);

class CodePagesPage : public Page {
 public:
  explicit CodePagesPage(Language language);

  std::string Title() const override { return "Code Pages"; }
  const std::vector<Control>& Controls() const override;
  void Read(const SettingsStore& store) override;
  void Open(MessageSink& messages) override;
  bool Exchange(MessageSink& messages) override;
  void Write(SettingsStore& store, MessageSink& messages) override;
  std::string Text(int id) const override;
  bool Enabled(int id) const override;
  void Change(int id, const std::string& text) override;
  std::vector<std::string> Items(int id) const override;

  // The values OK writes, in order.
  std::vector<NamedValue> Writes() const;

 private:
  struct List {
    const char* valueName;
    std::optional<std::string> stored;  // as read
    std::vector<std::string> items;
    std::string selected;               // empty: no selection
    bool changed = false;               // the user chose an item
  };
  List* list(int id);
  const List* list(int id) const;
  // The text a list stands for: its selection; without one, the stored value the user left
  // alone (it stays stored).
  std::string Effective(const List& l) const;
  bool Check(MessageSink& messages) const;

  Language language_;
  bool conversion_ = false;
  bool opened_ = false;
  std::array<List, 6> lists_;
};

}  // namespace zuk::admin
