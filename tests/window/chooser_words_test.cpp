// The words of the system's file chooser are the program's own, whatever the system's language.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "platform/linux/dialogs.h"

using kvl::platform::chooser_words;
using kvl::platform::FileDialogRequest;

namespace {

// Korean words only: no English default and no GTK mnemonic ("_Cancel") that would show as typed.
bool in_program_words(const std::string& text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (c == '_' || (c < 0x80 && std::isalpha(c))) return false;
  }
  return true;
}

struct Case {
  const char* name;
  FileDialogRequest request;
  bool saving;
  std::string title, accept;
};

TEST(ChooserWords, EveryChooserSpeaksTheProgramsWordsAndTakesThePagesTitle) {
  FileDialogRequest folder;
  folder.directory = true;
  FileDialogRequest blank_title;
  blank_title.title = "";
  FileDialogRequest exporting;
  exporting.title = "내보내기";
  const Case cases[] = {
      {"open", {}, false, "열기", "열기"},
      {"folder", folder, false, "폴더 선택", "선택"},
      {"save", {}, true, "저장", "저장"},
      {"blank page title", blank_title, true, "저장", "저장"},
      {"page title", exporting, true, "내보내기", "저장"},
  };
  for (const Case& c : cases) {
    auto words = chooser_words(c.request, c.saving);
    EXPECT_EQ(words.title, c.title) << c.name;
    EXPECT_EQ(words.accept, c.accept) << c.name;
    EXPECT_EQ(words.cancel, "취소") << c.name;
    for (const std::string* word : {&words.title, &words.accept, &words.cancel}) {
      EXPECT_TRUE(in_program_words(*word)) << c.name << ": " << *word;
    }
  }
}

}  // namespace
