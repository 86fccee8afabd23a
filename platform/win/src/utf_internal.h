// UTF-8 and wide text conversions shared by the stand-ins (internal: the include dir of the
// target platform_win_internal).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvik_win_internal {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// How a lead byte that can only start an overlong form or a value above U+10FFFF (C0, C1,
// F5-F7) is read: as one invalid byte, as Windows does, or together with the continuation bytes
// that follow it as one invalid sequence.
enum class Utf8Leads { kStrict, kWholeSequence };

// What a conversion does with an invalid sequence: puts U+FFFD in its place, or fails.
enum class InvalidText { kReplace, kFail };

// Decodes one UTF-8 sequence at text[pos]; false for an invalid one (stray continuation byte,
// truncated sequence, overlong form, surrogate, value above U+10FFFF). `length` is the number of
// bytes consumed: the whole sequence, or the bytes of the invalid prefix.
bool DecodeUtf8(std::string_view text, std::size_t pos, char32_t* out, std::size_t* length,
                Utf8Leads leads = Utf8Leads::kStrict);

// Decodes the code point of wide text at text[i] and moves `i` past it (a surrogate pair is
// joined); false for a lone surrogate or a value above U+10FFFF.
bool DecodeWide(std::wstring_view text, std::size_t& i, char32_t* out);

void AppendUtf8(std::string& out, char32_t cp);
void AppendWide(std::wstring& out, char32_t cp);

// nullopt only with InvalidText::kFail and an invalid sequence in the text.
std::optional<std::wstring> ConvertUtf8ToWide(std::string_view utf8, InvalidText invalid,
                                              Utf8Leads leads = Utf8Leads::kStrict);
std::optional<std::string> ConvertWideToUtf8(std::wstring_view wide, InvalidText invalid);

// U+FFFD for each invalid sequence; a lead byte with its continuation bytes counts as one.
std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view wide);
// Null-terminated text; null gives "".
std::string WideToUtf8(const wchar_t* wide);

}  // namespace orvik_win_internal
