// The message catalogue through its exported functions: loading by the system locale with the
// English fallback, the installed directory, look-ups by number, language and message id with
// their statuses and built-in texts, damaged files, messages built from log records, event
// texts on the console, and loads from several threads at once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/catalogue_writer.h"
#include "zuk_catalogue.h"
#include "zuk_cvt.h"
#include "zuk_log.h"
#include "zuk_storage.h"

namespace {

using Messages = std::vector<std::pair<uint32_t, std::string>>;

// The high half of a message number is its group and the low half its index in that group, so
// 0x00660001 is index 1 of group 0x0066.
constexpr uint32_t kNumber = 0x00660001u;

// Gives each test a newly loaded control table, an empty temporary directory for catalogue files
// and a fixed locale. CTABLE is shared by the whole process, so a test that unloads it must load
// it again before it calls anything that needs the table, such as Anchor().
class Catalogue : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* old = std::getenv(v);
      // The value is copied because a later setenv may invalidate the pointer from getenv. An
      // unset variable is kept as nullopt, apart from one that is set but empty, so TearDown can
      // restore either state.
      saved_.emplace_back(v, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    }
    // The locale decides which catalogue file is opened, so it is pinned here. Otherwise the
    // result would depend on the environment that runs the tests.
    Locale("C");
    ASSERT_EQ(1, VHLoadVectorTable(&st_, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE"));
    // mkdtemp overwrites the X characters in place, so the template has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/zuk_catalogue_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
  }
  void TearDown() override {
    // The pointer can already be null here, because some tests unload the table themselves.
    if (CTABLE != nullptr) VHUnLoadVectorTable(&st_, &CTABLE, nullptr);
    std::system(("rm -rf '" + dir_ + "'").c_str());
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name, value->c_str(), 1); else unsetenv(name);
    }
  }

  // Clears the two other variables so that LC_ALL alone names the locale, whatever an earlier call
  // or the environment left behind.
  static void Locale(const char* lcAll) {
    setenv("LC_ALL", lcAll, 1);
    unsetenv("LC_MESSAGES");
    unsetenv("LANG");
  }
  void Write(const std::string& suffix, const Messages& messages) const {
    const std::vector<uint8_t> image = zuk::catalogue::BuildImage(messages);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a test goes on to load it.
    std::ofstream(dir_ + "/zukmsg" + suffix, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }
  // Writes the bytes exactly as given, which lets a test store an altered, shortened or empty
  // image that BuildImage would not produce.
  void WriteBytes(const std::string& suffix, const std::vector<uint8_t>& bytes) const {
    std::ofstream(dir_ + "/zukmsg" + suffix, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // The text of a look-up, freed; "<null>" when there is none.
  std::string Text(char* text) {
    if (text == nullptr) return "<null>";
    std::string s(text);
    // The text is freed with scratch_ and not st_, so the status of the look-up is still in st_
    // when ExpectStatus reads it afterwards.
    ASMemFree(&scratch_, text);
    return s;
  }
  std::string Get(uint32_t number, uint32_t language) {
    return Text(VHGetResource(&st_, number, language));
  }
  // Needs a loaded CTABLE, as it reads through the pointer. The calls below use it only after the
  // catalogue has been initialised or looked up.
  CatalogueAnchor* Anchor() const {
    return reinterpret_cast<CatalogueAnchor*>(CTABLE->slot[CVT_SLOT_CATALOGUE]);
  }
  // Checks the status left by the latest call that was given st_, so it has to follow that call
  // directly, with no other look-up in between.
  void ExpectStatus(uint16_t rc, uint16_t flags, uint32_t spc) const {
    EXPECT_EQ(rc, st_.usGenRC);
    EXPECT_EQ(flags, st_.usFlags);
    EXPECT_EQ(spc, st_.SpcRC);
  }

  StatusBlock st_{};
  StatusBlock scratch_{};
  std::string dir_;
  // The names are string literals from SetUp, so keeping bare pointers to them is enough; the old
  // values are owned copies.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(Catalogue, ALocaleWithoutItsFileLoadsEnglishIntoSlotOne) {
  Write("_us_EN.cat", {{kNumber, "english"}});
  Locale("ja_JP.UTF-8");
  // There is no Japanese file in the directory, so the load falls back to the English one and
  // still reports success with a clean status.
  ASSERT_EQ(1, IVResourceInit(&st_, 0, 0, dir_.c_str()));
  ExpectStatus(0, 0x7FFF, 0);
  EXPECT_EQ(1u, Anchor()->currentLanguage);
  EXPECT_EQ(1u, Anchor()->secondLanguage);
  EXPECT_EQ("english", Get(kNumber, 1));
  EXPECT_EQ("english", Get(kNumber, ZUK_LANG_CURRENT));
  EXPECT_EQ("english", Get(kNumber, ZUK_LANG_SECOND));
  EXPECT_EQ(1, IVResourceInit(&st_, 0, 0, dir_.c_str()));  // a loaded slot stays as it is
}

TEST_F(Catalogue, TheLocaleChoosesTheFileAndWithALanguageItsSlot) {
  Write("_us_EN.cat", {{kNumber, "english"}});
  // Several locales share a file: zh_HK reads the zh_TW catalogue, zh_SG the zh_CN one, and de_DE,
  // which has none of its own, the English one.
  const struct {
    const char* locale;
    const char* suffix;
    uint32_t slot;
  } cases[] = {
      {"ja_JP.UTF-8", "_ja_JP.cat", ZUK_LANG_JA_JP}, {"ko_KR", "_ko_KR.cat", ZUK_LANG_KO_KR},
      {"zh_HK.UTF-8", "_zh_TW.cat", ZUK_LANG_ZH_TW}, {"zh_TW", "_zh_TW.cat", ZUK_LANG_ZH_TW},
      {"zh_SG", "_zh_CN.cat", ZUK_LANG_ZH_CN},       {"zh_CN.GB18030", "_zh_CN.cat", ZUK_LANG_ZH_CN},
      {"de_DE.UTF-8", "_us_EN.cat", ZUK_LANG_US_EN},
  };
  for (const auto& c : cases) {
    // Each file's only text is its own suffix, so a look-up shows which file was read. The English
    // file is written once above with its own text and must not be replaced here.
    if (std::string(c.suffix) != "_us_EN.cat") Write(c.suffix, {{kNumber, c.suffix}});
    // Language 0: the locale's file serves as slot 1.
    Locale(c.locale);
    ASSERT_EQ(1, IVResourceInit(&st_, 0, 0, dir_.c_str())) << c.locale;
    const std::string expected = std::string(c.suffix) == "_us_EN.cat" ? "english" : c.suffix;
    EXPECT_EQ(expected, Get(kNumber, 1)) << c.locale;
    // A loaded slot is not loaded again, so without a new table the next step would see the
    // catalogue of this one.
    VHUnLoadVectorTable(&st_, &CTABLE, nullptr);
    // Another language: the locale's own slot, named by both language words.
    ASSERT_EQ(1, VHLoadVectorTable(&st_, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE"));
    // The 7 only has to differ from 0: the slot checked below comes from the locale's row in the
    // table and not from this argument.
    ASSERT_EQ(1, IVResourceInit(&st_, 0, 7, dir_.c_str())) << c.locale;
    EXPECT_EQ(c.slot, Anchor()->currentLanguage) << c.locale;
    EXPECT_EQ(expected, Get(kNumber, c.slot)) << c.locale;
    EXPECT_EQ(expected, Get(kNumber, ZUK_LANG_CURRENT)) << c.locale;
    VHUnLoadVectorTable(&st_, &CTABLE, nullptr);
    ASSERT_EQ(1, VHLoadVectorTable(&st_, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE"));
  }
}

TEST_F(Catalogue, TheInstalledDirectoryStandsForHostNames) {
  // These names are not paths to dir_, where this test writes no file, so the text has to come
  // from elsewhere. The table is replaced after each name so that every round does a load of its
  // own.
  for (const char* name : {"DD:MSGCAT", "DD:MSGCAT(ZUKENGCT)", ""}) {
    ASSERT_EQ(1, IVResourceInit(&st_, 0, 0, name)) << name;
    EXPECT_EQ("Memory allocation failure.", Get(0x00560050u, 1));
    VHUnLoadVectorTable(&st_, &CTABLE, nullptr);
    ASSERT_EQ(1, VHLoadVectorTable(&st_, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE"));
  }
  ASSERT_EQ(1, IVResourceInit(&st_, 0, 0, nullptr));
}

TEST_F(Catalogue, StatusesTellWhyTheCatalogueGaveNoText) {
  // Without a control table there is no storage for a text either.
  VHUnLoadVectorTable(&st_, &CTABLE, nullptr);
  // This number has a built-in text, as the same look-up shows further down, but here the result
  // is null because a returned text needs storage from the control table.
  EXPECT_EQ("<null>", Get(0x00480006u, 1));
  ExpectStatus(8, 0x7FFF, ZUK_CAT_NO_TABLE);
  EXPECT_EQ(0, IVResourceInit(&st_, 0, 0, dir_.c_str()));
  ExpectStatus(12, 0x7FFF, ZUK_CAT_INIT_NO_TABLE);
  // Without a catalogue: the built-in texts, or null.
  ASSERT_EQ(1, VHLoadVectorTable(&st_, &CTABLE, CVT_DEFAULT_SIZE, "CTABLE"));
  // Text and status are independent: the built-in text is returned while the status still reports
  // 8 and the missing anchor. A caller that looks only at the return code would discard a usable
  // text.
  EXPECT_EQ("%02.2d %3.3s %02.2d:%02.2d:%02.2d %02d-%08X %08X line %5.5d %s %s()\n",
            Get(0x00480006u, 1));
  ExpectStatus(8, 0x7FFF, ZUK_CAT_NO_ANCHOR);
  EXPECT_EQ("<null>", Get(kNumber, 1));
  ExpectStatus(8, 0x7FFF, ZUK_CAT_NO_ANCHOR);

  // Indexes 0 and 2 leave a hole at 1, so the group exists but kNumber does not. That separates an
  // absent message from an absent group.
  Write("_us_EN.cat", {{0x00660000u, "zero"}, {0x00660002u, "two"}});
  ASSERT_EQ(1, IVResourceInit(&st_, 0, 0, dir_.c_str()));
  EXPECT_EQ("<null>", Get(kNumber, ZUK_LANG_JA_JP));
  ExpectStatus(8, 0x7FFF, ZUK_CAT_NOT_LOADED);
  // A language number outside the known ones gives the same status as a known language whose slot
  // is empty.
  EXPECT_EQ("<null>", Get(kNumber, 99));
  ExpectStatus(8, 0x7FFF, ZUK_CAT_NOT_LOADED);
  EXPECT_EQ("<null>", Get(kNumber, 1));  // index 1 is absent
  ExpectStatus(8, 8, ZUK_CAT_NO_MESSAGE);
  // For a message that is not found, the status also carries the number and the language that were
  // asked for.
  EXPECT_EQ(kNumber, st_.ulData[0]);
  EXPECT_EQ(1u, st_.ulData[1]);
  EXPECT_EQ("<null>", Get(0x00660003u, 1));  // beyond the group
  ExpectStatus(8, 8, ZUK_CAT_NO_MESSAGE);
  // Number 1 is group 0, index 1. The catalogue has nothing there, so the built-in text answers,
  // again with the status of a missing message.
  EXPECT_EQ("Start of function", Get(1, 1));  // group 0 has no messages
  ExpectStatus(8, 8, ZUK_CAT_NO_MESSAGE);
  // Group 0x0070 lies above the last group, 0x0066. The status is 0 although there is no text, so
  // callers have to test the pointer and not the return code.
  EXPECT_EQ("<null>", Get(0x00700000u, 1));  // group beyond the catalogue: status ok
  ExpectStatus(0, 0x7FFF, 0);
  EXPECT_EQ("two", Get(0x00660002u, 1));
  ExpectStatus(0, 0x7FFF, 0);
}

TEST_F(Catalogue, DamagedOrMissingFilesAreRefused) {
  std::vector<uint8_t> image = zuk::catalogue::BuildImage({{0x00010000u, "g1"}});
  // Changes one byte of an otherwise valid image, so only the check word can be the cause of the
  // refusal.
  image[8] = 41;  // the check word of two groups is 40
  WriteBytes("_us_EN.cat", image);
  EXPECT_EQ(0, IVResourceInit(&st_, 0, 0, dir_.c_str()));
  ExpectStatus(8, 8, ZUK_CAT_DAMAGED);
  EXPECT_EQ("<null>", Get(0x00010000u, 1));
  // The status is "not loaded" and not "no anchor": a failed load leaves the anchor in place with
  // an empty slot, so a later load can be tried on the same table.
  ExpectStatus(8, 0x7FFF, ZUK_CAT_NOT_LOADED);

  WriteBytes("_us_EN.cat", {});
  EXPECT_EQ(0, IVResourceInit(&st_, 0, 0, dir_.c_str()));
  unlink((dir_ + "/zukmsg_us_EN.cat").c_str());
  EXPECT_EQ(0, IVResourceInit(&st_, 0, 0, dir_.c_str()));
  EXPECT_EQ(0x00020007u, st_.SpcRC);
  // A directory can be opened for reading on Linux, so a successful open alone does not prove that
  // there is a file to load.
  mkdir((dir_ + "/zukmsg_us_EN.cat").c_str(), 0700);  // not a regular file
  EXPECT_EQ(0, IVResourceInit(&st_, 0, 0, dir_.c_str()));
}

TEST_F(Catalogue, ATruncatedFileLosesOnlyWhatIsCutOff) {
  const std::vector<uint8_t> image =
      zuk::catalogue::BuildImage({{0x00010000u, "first"}, {0x00010001u, "second text"}});
  // Drops the last four bytes of the image. The load still succeeds, and the damaged second
  // message is reported as missing instead of being returned as a shortened text.
  WriteBytes("_us_EN.cat", std::vector<uint8_t>(image.begin(), image.end() - 4));
  ASSERT_EQ(1, IVResourceInit(&st_, 0, 0, dir_.c_str()));
  EXPECT_EQ("first", Get(0x00010000u, 1));
  EXPECT_EQ("<null>", Get(0x00010001u, 1));
  ExpectStatus(8, 8, ZUK_CAT_NO_MESSAGE);
}

TEST_F(Catalogue, LanguageNamesLoadTheirCatalogueOnFirstUse) {
  Write("_us_EN.cat", {{kNumber, "english"}});
  Write("_zh_CN.cat", {{kNumber, "chinese"}});
  ASSERT_EQ(1, IVResourceInit(&st_, 0, 0, dir_.c_str()));
  EXPECT_EQ("chinese", Text(VHFindMsg(&st_, 0, kNumber, "ZH_CN")));
  // Language numbers start at 1 and the slot array at 0, hence the subtraction. A non-null image
  // shows that the look-up by name filled the slot.
  EXPECT_NE(nullptr, Anchor()->slot[ZUK_LANG_ZH_CN - 1].image);
  EXPECT_EQ("english", Text(VHFindMsg(&st_, 0, kNumber, "JA_JP")));  // English in slot 5
  EXPECT_NE(nullptr, Anchor()->slot[ZUK_LANG_JA_JP - 1].image);
  EXPECT_EQ("english", Text(VHFindMsg(&st_, 0, kNumber, "EN_US")));
  // Confirms that the ZZ_ZZ slot is still empty, so the look-up at the end of the test really has
  // to try a load.
  EXPECT_EQ(nullptr, Anchor()->slot[ZUK_LANG_ZZ_ZZ - 1].image);

  // The word is changed directly in the anchor, and the next look-up follows it, so
  // ZUK_LANG_SECOND is resolved at look-up time.
  Anchor()->secondLanguage = ZUK_LANG_ZH_CN;
  EXPECT_EQ("chinese", Get(kNumber, ZUK_LANG_SECOND));

  // No file at all for a language: the console says so and slot 1 answers.
  unlink((dir_ + "/zukmsg_us_EN.cat").c_str());
  testing::internal::CaptureStdout();
  EXPECT_EQ("english", Text(VHFindMsg(&st_, 0, kNumber, "ZZ_ZZ")));
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find(
                                   "ZUKB500E RESOURCE ENVIRONMENT INITIALIZATION FAILED"));
}

TEST_F(Catalogue, MessageIdsAreFoundInTheLoadedCatalogue) {
  // A result of 0 means "no number": here for a null status block, and below for an unknown id and
  // for a language that is not loaded.
  EXPECT_EQ(0u, VHGetResource2(nullptr, "ZUK00526E", 0, 1));
  ASSERT_EQ(1, IVResourceInit(&st_, 0, 0, "DD:MSGCAT"));
  EXPECT_EQ(0x0100020Eu, VHGetResource2(&st_, "ZUK00526E", 0, 1));
  EXPECT_EQ(0x010201F4u, VHGetResource2(&st_, "ZUKB500E ", 0, 1));
  EXPECT_EQ(0u, VHGetResource2(&st_, "ZUK00999E", 0, 1));
  EXPECT_EQ(0u, VHGetResource2(&st_, "ZUK00526E", 0, ZUK_LANG_JA_JP));
}

// A log record as the log calls build it: the header, then the data.
std::vector<uint8_t> Record(uint32_t number, uint16_t flags, uint32_t parmLength,
                            const std::string& data) {
  // The header is zeroed first, so the fields not set below are 0. parmLength and dataLength are
  // set separately because the tests need records whose two lengths disagree.
  LOGM head{};
  head.SpcRC = number;
  head.usFlags = flags;
  head.ulData[0] = parmLength;
  head.dataLength = static_cast<uint32_t>(data.size());
  // One contiguous buffer, with the data starting directly behind the header, where VHBuildMessage
  // looks for it.
  std::vector<uint8_t> record(sizeof head + data.size());
  std::memcpy(record.data(), &head, sizeof head);
  std::memcpy(record.data() + sizeof head, data.data(), data.size());
  return record;
}

TEST_F(Catalogue, BuiltMessagesCarryTheirParameters) {
  std::string repeated;
  // Thirty markers of four characters make a text of 120 characters that would grow to 6000 with a
  // parameter of 200.
  for (int i = 0; i < 30; ++i) repeated += "%1$s";
  Write("_us_EN.cat", {{0x00660001u, "%1$s and %2$s"},
                       {0x00660002u, "%1$s-%3$s-%0$s!"},
                       {0x00660003u, "%2$s/%1$s/%3$s"},
                       {0x00660004u, "no markers"},
                       {0x00660005u, repeated}});
  ASSERT_EQ(1, IVResourceInit(&st_, 0, 0, dir_.c_str()));
  // Builds one message and checks what holds for all of them: the language name fills its eight
  // bytes padded with NULs, and the length excludes the terminator. The '?' fill and the 99 show
  // that both were really written.
  auto build = [&](const std::vector<uint8_t>& record) {
    char language[8];
    std::memset(language, '?', sizeof language);
    uint64_t length = 99;
    char* text = nullptr;
    VHBuildMessage(&st_, 0, record.data(), language, &length, &text);
    EXPECT_EQ(0, std::memcmp(language, "EN_US\0\0\0", 8));
    const std::string s = Text(text);
    EXPECT_EQ(s.size(), length);
    return s;
  };
  // With flags 0x9000 the parameters are used even though the parameter length is 0. They are
  // separated by NULs, so the data gives X for marker 1 and Y for marker 2.
  EXPECT_EQ("X and Y", build(Record(0x00660001u, 0x9000, 0, std::string("X\0Y\0", 4))));
  // With 0x9000, markers without a parameter become empty: X, then nothing for 3 and nothing for
  // 0, which leaves "X--!".
  EXPECT_EQ("X--!", build(Record(0x00660002u, 0x9000, 0, std::string("X", 1))));
  // With 0x8000 the parameter length counts: 4 bytes give A and B, and marker 3 stays in the text
  // as it is. With length 0, in the next case, no marker is replaced.
  EXPECT_EQ("B/A/%3$s", build(Record(0x00660003u, 0x8000, 4, std::string("A\0B\0", 4))));
  EXPECT_EQ("%2$s/%1$s/%3$s", build(Record(0x00660003u, 0x8000, 0, std::string("A\0B\0", 4))));
  EXPECT_EQ("no markers", build(Record(0x00660004u, 0x9000, 4, "abcd")));
  EXPECT_EQ("Vantrel log message 0x00ABCDEF not found in catalog:EN_US.",
            build(Record(0x00ABCDEFu, 0, 0, "")));
  // Repeated markers fill their area (text + data, or text + parameters + 100) and stop at
  // its end, which its NUL takes.
  const std::string param(200, 'p');
  // The expected length is 120 + 200 + 1 = 321, far below the 6000 of a full expansion, so the
  // text is cut and not written past its area.
  EXPECT_EQ(repeated.size() + param.size() + 1,
            build(Record(0x00660005u, 0x9000, 0, param + std::string(1, '\0'))).size());
  // Here the area is 120 + 200 + 100 = 420 characters, of which the NUL takes one, leaving 419.
  EXPECT_EQ(repeated.size() + param.size() + 99,
            build(Record(0x00660005u, 0x8000, 200, param)).size());
}

TEST_F(Catalogue, EventTextsGoToTheConsoleOrTheSystemLog) {
  Write("_us_EN.cat", {{0x00661234u, "Event %1$s at %2$s\\nsecond line"}});
  ASSERT_EQ(1, IVResourceInit(&st_, 0, 0, dir_.c_str()));
  StatusBlock event;
  ZukStatusSet(&event, 4, 0x8801, 0x00661234u, 0, 0);
  const std::string parms("A\0B\0", 4);
  testing::internal::CaptureStdout();
  EXPECT_EQ(1, VHEvtConsole(&event, parms.data(), static_cast<int16_t>(parms.size()), nullptr));
  std::string out = testing::internal::GetCapturedStdout();
  // The leading blank is matched because the console puts a prefix before each line. Both halves
  // must appear as lines of their own, with the \n characters gone.
  EXPECT_NE(std::string::npos, out.find(" Event A at B\n"));
  EXPECT_NE(std::string::npos, out.find(" second line\n"));
  EXPECT_EQ(std::string::npos, out.find("\\n"));

  uint32_t option1 = 0;
  uint64_t option2 = 0;
  // The options start with the eight characters SENDOPTS, followed by pointers to two option words
  // that must outlive the call.
  SENDOPTS opts{{'S', 'E', 'N', 'D', 'O', 'P', 'T', 'S'}, &option1, &option2};
  testing::internal::CaptureStdout();
  EXPECT_EQ(1, VHEvtConsole(&event, parms.data(), static_cast<int16_t>(parms.size()), &opts));
  out = testing::internal::GetCapturedStdout();
  // When options are passed, the parameters are still filled in, but the \n characters stay in the
  // text and it is not split.
  EXPECT_NE(std::string::npos, out.find("Event A at B\\nsecond line"));

  // No message has this number, so there is nothing to show and the call returns 0.
  event.SpcRC = 0x00669999u;
  EXPECT_EQ(0, VHEvtConsole(&event, nullptr, 0, nullptr));
}

TEST_F(Catalogue, ThreadsLoadALanguageOnce) {
  Write("_us_EN.cat", {{kNumber, "english"}});
  Write("_zh_TW.cat", {{kNumber, "taiwan"}});
  ASSERT_EQ(1, IVResourceInit(&st_, 0, 0, dir_.c_str()));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        // Every thread has its own status block, because each call writes to the one it is given.
        StatusBlock s;
        // The first round of the threads competes to load the zh_TW slot. An English answer would
        // count as wrong too, so no thread may see the fallback while another is still loading.
        char* text = VHFindMsg(&s, 0, kNumber, "ZH_TW");
        if (text == nullptr || std::strcmp(text, "taiwan") != 0) ++wrong;
        if (text != nullptr) ASMemFree(&s, text);
        // Looks up by number, so it relies on the load being complete once VHFindMsg has returned
        // in this thread.
        text = VHGetResource(&s, kNumber, ZUK_LANG_ZH_TW);
        if (text == nullptr || std::strcmp(text, "taiwan") != 0) ++wrong;
        if (text != nullptr) ASMemFree(&s, text);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, wrong.load());
}

TEST_F(Catalogue, TheAnchorIsMadeOnceWhenThreadsRace) {
  // No IVResourceInit: the first look-ups make the anchor and load from the installed
  // directory, which has no Chinese file, so English answers in slot 3.
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      StatusBlock s;
      char* text = VHFindMsg(&s, 0, 0x00560050u, "ZH_CN");
      if (text == nullptr || std::strcmp(text, "Memory allocation failure.") != 0) ++wrong;
      if (text != nullptr) ASMemFree(&s, text);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, wrong.load());
  // Stops the test here when the anchor is missing, because the next line reads through it.
  ASSERT_NE(nullptr, Anchor());
  EXPECT_NE(nullptr, Anchor()->slot[ZUK_LANG_ZH_CN - 1].image);
}

}  // namespace
