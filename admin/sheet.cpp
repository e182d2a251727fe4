/*
 * Drives the pages through reading, opening, exchange and writing, keeping track of the current
 * page and of those opened so far. Start must succeed before the other steps, since it sizes
 * opened_ to match pages_. A page that was never opened is neither exchanged nor written. Ok runs
 * every needed exchange before the first write, so a refused field means that no page writes.
 */
#include "admin/sheet.h"

namespace zuk::admin {

Sheet::Sheet(SettingsStore& store, MessageSink& messages, Language language, std::vector<Page*> pages)
    : store_(store), messages_(messages), language_(language), pages_(std::move(pages)) {}

bool Sheet::Start() {
  for (Page* p : pages_) p->Read(store_);
  if (!store_.KeyFound()) {
    messages_.Show({kKeyMissingId, kRegistryErrorTitleId,
                    Format(TableText(language_, kKeyMissingId), {store_.KeyPath()})});
    pages_.clear();
    return false;
  }
  opened_.assign(pages_.size(), false);
  return true;
}

void Sheet::Show(int index) {
  if (index < 0 || index >= static_cast<int>(pages_.size())) return;
  current_ = index;
  if (!opened_[static_cast<size_t>(index)]) {
    opened_[static_cast<size_t>(index)] = true;
    pages_[static_cast<size_t>(index)]->Open(messages_);
  }
}

bool Sheet::Switch(int index) {
  if (index == current_) return true;
  if (current_ >= 0 && !pages_[static_cast<size_t>(current_)]->Exchange(messages_)) return false;
  Show(index);
  return true;
}

bool Sheet::Ok() {
  failed_ = -1;
  // The shown page first, as when its tab is left; then every other page that was opened.
  if (current_ >= 0 && !pages_[static_cast<size_t>(current_)]->Exchange(messages_)) {
    failed_ = current_;
    return false;
  }
  for (size_t i = 0; i < pages_.size(); ++i) {
    if (!opened_[i] || static_cast<int>(i) == current_) continue;
    if (!pages_[i]->Exchange(messages_)) {
      failed_ = static_cast<int>(i);
      // Makes the refusing page current, so that current() and failedPage() agree.
      Show(failed_);
      return false;
    }
  }
  for (size_t i = 0; i < pages_.size(); ++i) {
    // Write returns nothing, so a failure in one page does not hold back the next.
    if (opened_[i]) pages_[i]->Write(store_, messages_);
  }
  return true;
}

}  // namespace zuk::admin
