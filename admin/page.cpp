/*
 * Turns a page's list of values into store updates: the key is opened first, then the values are
 * written one by one, and the first step that fails is reported and ends the run.
 */
#include "admin/page.h"

namespace zuk::admin {

Message WriteFailure(Language language, int error, const std::string& setting) {
  return {kRegistryErrorId, kRegistryErrorTitleId,
          Format(TableText(language, kRegistryErrorId), {static_cast<int64_t>(error), setting})};
}

void WriteInOrder(SettingsStore& store, MessageSink& messages, Language language,
                  const std::vector<NamedValue>& values) {
  if (int err = store.OpenForWriting(); err != 0) {
    messages.Show(WriteFailure(language, err, store.KeyPath()));
    return;
  }
  for (const NamedValue& v : values) {
    if (int err = store.Write(v.name, v.text); err != 0) {
      messages.Show(WriteFailure(language, err, v.name));
      // Values written before the failing one stay written.
      return;
    }
  }
}

}  // namespace zuk::admin
