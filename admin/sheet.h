// The property sheet: its pages in order, which of them have been opened, the exchange when a
// tab is left and on OK, and the writes of every opened page in page order. Toolkit-free.
#pragma once

#include <vector>

#include "admin/page.h"

namespace zuk::admin {

class Sheet {
 public:
  // The pages in tab order; the sheet does not own them.
  Sheet(SettingsStore& store, MessageSink& messages, Language language, std::vector<Page*> pages);

  // Reads every page's values and checks the key: false (after message 273, titled 271)
  // when the key cannot be opened, and the sheet then has no pages.
  bool Start();
  const std::vector<Page*>& pages() const { return pages_; }
  std::string Caption() const { return TableText(language_, kCaptionId); }

  // The tab shown: opens the page the first time.
  void Show(int index);
  int current() const { return current_; }
  bool opened(int index) const { return opened_[static_cast<size_t>(index)]; }
  // The user chose another tab: the shown page's exchange runs first; false keeps it shown.
  bool Switch(int index);
  // OK: true when every opened page's exchange passed and the pages wrote (the sheet closes);
  // false keeps it open, shown at failedPage().
  bool Ok();
  int failedPage() const { return failed_; }

 private:
  SettingsStore& store_;
  MessageSink& messages_;
  Language language_;
  std::vector<Page*> pages_;
  std::vector<bool> opened_;
  int current_ = -1;
  int failed_ = -1;
};

}  // namespace zuk::admin
