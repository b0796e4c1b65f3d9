// The cases of the dialogs' language rule, shared by the tests of both
// Linux programs: the locale variables and --lang, and the language each
// program's dialogs are in.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialogs.h"

namespace tk930s_test {

struct LanguageCase {
  const char* name;
  const char* lcAll;       // nullptr: unset
  const char* lcMessages;  // nullptr: unset
  const char* lang;        // nullptr: unset
  const char* option;      // the value of --lang, or nullptr: no option at all
  // The real program: --lang, else the first of LC_ALL, LC_MESSAGES and
  // LANG that is set and not empty, Japanese when its language part (up to
  // '_', '.' or '@') is exactly "ja".
  DialogLanguage real;
  // The emulated program on its default machine (a Japanese Windows):
  // --lang, else the emulated Windows' language, whatever the locale.
  DialogLanguage emulated;
};

constexpr DialogLanguage kJa = DialogLanguage::Japanese;
constexpr DialogLanguage kEn = DialogLanguage::English;

inline const LanguageCase kLanguageCases[] = {
    {"NothingSet", nullptr, nullptr, nullptr, nullptr, kEn, kJa},
    {"LangJapanese", nullptr, nullptr, "ja_JP.UTF-8", nullptr, kJa, kJa},
    {"LangJapaneseEuc", nullptr, nullptr, "ja_JP.eucJP", nullptr, kJa, kJa},
    {"LangJustJa", nullptr, nullptr, "ja", nullptr, kJa, kJa},
    {"LangJapaneseModifier", nullptr, nullptr, "ja_JP@something", nullptr, kJa, kJa},
    {"LangJaWithCodeset", nullptr, nullptr, "ja.UTF-8", nullptr, kJa, kJa},
    // The language part must be "ja" itself: a prefix is another language,
    // and locale names are case-sensitive.
    {"LangJaPrefix", nullptr, nullptr, "jaxx", nullptr, kEn, kJa},
    {"LangJaPrefixWithTerritory", nullptr, nullptr, "jav_ID.UTF-8", nullptr, kEn, kJa},
    {"LangUpperCase", nullptr, nullptr, "JA_JP", nullptr, kEn, kJa},
    {"LangEnglish", nullptr, nullptr, "en_US.UTF-8", nullptr, kEn, kJa},
    {"LangC", nullptr, nullptr, "C", nullptr, kEn, kJa},
    {"LangGerman", nullptr, nullptr, "de_DE.UTF-8", nullptr, kEn, kJa},
    {"LcMessagesBeforeLang", nullptr, "ja_JP.UTF-8", "en_US.UTF-8", nullptr, kJa, kJa},
    {"LcMessagesEnglishBeforeLang", nullptr, "C", "ja_JP.UTF-8", nullptr, kEn, kJa},
    {"LcAllBeforeEverything", "en_US.UTF-8", "ja_JP.UTF-8", "ja_JP.UTF-8", nullptr, kEn, kJa},
    {"LcAllJapanese", "ja_JP.UTF-8", "C", "C", nullptr, kJa, kJa},
    {"EmptyLcAllCountsAsUnset", "", nullptr, "ja_JP.UTF-8", nullptr, kJa, kJa},
    {"EmptyEverywhere", "", "", "", nullptr, kEn, kJa},
    {"OptionEnglishOnJapaneseLocale", nullptr, nullptr, "ja_JP.UTF-8", "en", kEn, kEn},
    {"OptionEnglishOnEmptyLocale", nullptr, nullptr, nullptr, "en", kEn, kEn},
    {"OptionJapaneseOnEnglishLocale", "C", nullptr, "en_US.UTF-8", "ja", kJa, kJa},
    {"OptionJapaneseOnJapaneseLocale", nullptr, nullptr, "ja_JP.UTF-8", "ja", kJa, kJa},
};

// The case's locale variables, every one of the three set or removed.
inline std::map<std::string, std::optional<std::string>> LanguageEnvironment(const LanguageCase& c) {
  auto value = [](const char* text) {
    return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
  };
  return {{"LC_ALL", value(c.lcAll)}, {"LC_MESSAGES", value(c.lcMessages)}, {"LANG", value(c.lang)}};
}

// The command line for mode: "--lang value" first when the case has one.
inline std::vector<std::string> LanguageArguments(const LanguageCase& c,
                                                  const std::vector<std::string>& mode) {
  std::vector<std::string> args;
  if (c.option != nullptr) args = {"--lang", c.option};
  args.insert(args.end(), mode.begin(), mode.end());
  return args;
}

}  // namespace tk930s_test
