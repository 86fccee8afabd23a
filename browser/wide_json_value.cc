/*
 * Parses JSON text into a tree of WideJsonValue nodes, gives typed access to object members and
 * writes the tree back as text. Parse checks the length and runs the recursive-descent Parser,
 * which answers the first error with a null pointer and no reason. Each node owns its children
 * through plain pointers: Clear deletes them, copying clones them and moving empties the source.
 * Nodes and lists returned by the getters stay part of the tree, while GetString makes a copy.
 * Strings are written as ASCII, with UTF-16 escapes for other characters.
 */
#include "browser/wide_json_value.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace orvik {

namespace {

// Skipped like white space wherever white space may stand, not just at the start of the text.
constexpr char32_t kByteOrderMark = 0xFEFF;

// The first UTF-16 unit of a code point, for ordering.
char32_t LeadUnit(wchar_t c) {
  // Works for both widths of wchar_t. With 32 bits, U+1F600 gives 0xD800 + (0xF600 >> 10) =
  // 0xD83D; with 16 bits no value exceeds 0xFFFF and the unit is returned as it is.
  char32_t cp = static_cast<char32_t>(c);
  return cp > 0xFFFF ? 0xD800 + ((cp - 0x10000) >> 10) : cp;
}

// Meaningful just for characters above 0xFFFF: U+1F600 gives 0xDC00 + (0xF600 & 0x3FF) = 0xDE00.
char32_t TrailUnit(wchar_t c) {
  char32_t cp = static_cast<char32_t>(c);
  return 0xDC00 + ((cp - 0x10000) & 0x3FF);
}

// Walks p_ towards end_ through text it doesn't own, which has to outlive it. The parse methods
// return new nodes that the caller must take over, or null on an error, after which parsing is not
// resumed.
class Parser {
 public:
  explicit Parser(const wchar_t* text) : p_(text), end_(text + std::wcslen(text)) {}

  WideJsonValue* ParseRoot() {
    SkipWhitespace();
    if (p_ == end_) return nullptr;
    return ParseValue(0);
  }

 private:
  void SkipWhitespace() {
    while (p_ != end_) {
      char32_t c = static_cast<char32_t>(*p_);
      if (c != 0x09 && c != 0x0A && c != 0x0D && c != 0x20 && c != kByteOrderMark) break;
      ++p_;
    }
  }

  // word has to be in lower case; capitals in the text match too, so TRUE is read as true. p_
  // moves on a full match and otherwise stays, which lets ParseValue try one word after another.
  bool MatchLiteral(const char* word) {
    std::size_t n = std::strlen(word);
    if (static_cast<std::size_t>(end_ - p_) < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
      wchar_t c = p_[i];
      if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
      if (c != static_cast<wchar_t>(word[i])) return false;
    }
    p_ += n;
    return true;
  }

  // depth is the number of arrays and objects around the value. Starting from 0, kMaxDepth nested
  // containers are accepted and one more fails the parse, which bounds the recursion.
  WideJsonValue* ParseValue(int depth) {
    if (p_ == end_) return nullptr;
    if (*p_ == L'"') {
      std::wstring s;
      if (!ParseString(s)) return nullptr;
      return new WideJsonValue(s);
    }
    if (MatchLiteral("true")) return new WideJsonValue(true);
    if (MatchLiteral("false")) return new WideJsonValue(false);
    if (MatchLiteral("null")) return new WideJsonValue();
    wchar_t c = *p_;
    if (c == L'-' || (c >= L'0' && c <= L'9')) return ParseNumber();
    if (c == L'[') return depth >= WideJsonValue::kMaxDepth ? nullptr : ParseArray(depth + 1);
    if (c == L'{') return depth >= WideJsonValue::kMaxDepth ? nullptr : ParseObject(depth + 1);
    return nullptr;
  }

  static int HexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
  }

  // Expects p_ on the opening quotation mark and leaves it behind the closing one. On false, out
  // may hold part of the string.
  bool ParseString(std::wstring& out) {
    ++p_;  // opening quotation mark
    while (p_ != end_) {
      wchar_t c = *p_++;
      if (c == L'"') return true;
      if (c == L'\\') {
        if (p_ == end_) return false;
        wchar_t e = *p_++;
        switch (e) {
          case L'"':
          case L'/':
          case L'\\':
            out.push_back(e);
            break;
          case L'b':
            out.push_back(L'\b');
            break;
          case L'f':
            out.push_back(L'\f');
            break;
          case L'n':
            out.push_back(L'\n');
            break;
          case L'r':
            out.push_back(L'\r');
            break;
          case L't':
            out.push_back(L'\t');
            break;
          case L'u': {
            // The loop looks at four characters, so they have to be there. For 00e9 the value
            // becomes 0, 0, 14 and then 14 * 16 + 9 = 233.
            if (end_ - p_ < 4) return false;
            unsigned value = 0;
            for (int i = 0; i < 4; ++i) {
              int digit = HexDigit(p_[i]);
              if (digit < 0) return false;
              value = value * 16 + static_cast<unsigned>(digit);
            }
            p_ += 4;
            out.push_back(static_cast<wchar_t>(value));  // one code unit, no pairing
            break;
          }
          default:
            return false;
        }
        continue;
      }
      // A raw line break or other control character fails the parse, while a tab is let through.
      // The cast keeps a negative value, possible where wchar_t is signed, from counting as small.
      if (static_cast<char32_t>(c) < 0x20 && c != L'\t') return false;
      out.push_back(c);
    }
    return false;  // no closing quotation mark
  }

  static bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

  WideJsonValue* ParseNumber() {
    bool negative = false;
    if (*p_ == L'-') {
      negative = true;
      ++p_;
    }
    if (p_ == end_) return nullptr;
    double value = 0.0;
    // After a leading 0 no further digit is taken: from 01 just the 0 is read, and the 1 left over
    // makes an enclosing array or object fail.
    if (*p_ == L'0') {
      ++p_;
    } else if (*p_ >= L'1' && *p_ <= L'9') {
      while (p_ != end_ && IsDigit(*p_)) value = value * 10 + (*p_++ - L'0');
    } else {
      return nullptr;
    }
    if (p_ != end_ && *p_ == L'.') {
      ++p_;
      if (p_ == end_ || !IsDigit(*p_)) return nullptr;
      double fraction = 0.0;
      double factor = 0.1;
      while (p_ != end_ && IsDigit(*p_)) {
        fraction += (*p_++ - L'0') * factor;
        factor *= 0.1;
      }
      value += fraction;
    }
    if (p_ != end_ && (*p_ == L'e' || *p_ == L'E')) {
      ++p_;
      bool down = false;
      if (p_ != end_ && (*p_ == L'+' || *p_ == L'-')) down = *p_++ == L'-';
      if (p_ == end_ || !IsDigit(*p_)) return nullptr;
      // Saturates: past a few thousand steps every value is infinite or zero anyway.
      std::uint64_t exponent = 0;
      while (p_ != end_ && IsDigit(*p_)) {
        if (exponent < 1000000) exponent = exponent * 10 + static_cast<std::uint64_t>(*p_ - L'0');
        ++p_;
      }
      for (std::uint64_t i = 0; i < exponent; ++i) {
        // Keeps the loop short, since exponent can reach 9,999,999. 1.5e3 takes three steps: 15,
        // 150, 1500. 1e999 ends as infinity, which WriteNumber writes as null.
        if (std::isinf(value) || value == 0.0) break;
        value = down ? value / 10 : value * 10;
      }
    }
    if (negative) value *= -1;
    return new WideJsonValue(value);
  }

  WideJsonValue* ParseArray(int depth) {
    ++p_;  // "["
    // Owns the elements read so far, so a return of nullptr below deletes them; release hands the
    // finished array to the caller.
    std::unique_ptr<WideJsonValue> array(new WideJsonValue(WideJsonValue::ElementList{}));
    while (true) {
      SkipWhitespace();
      if (p_ == end_) return nullptr;
      if (array->elements.empty() && *p_ == L']') {
        ++p_;
        return array.release();
      }
      WideJsonValue* element = ParseValue(depth);
      if (!element) return nullptr;
      array->elements.push_back(element);
      SkipWhitespace();
      if (p_ == end_) return nullptr;
      if (*p_ == L']') {
        ++p_;
        return array.release();
      }
      if (*p_ != L',') return nullptr;
      ++p_;
      SkipWhitespace();
      if (p_ != end_ && *p_ == L']') return nullptr;  // comma before the closing bracket
    }
  }

  WideJsonValue* ParseObject(int depth) {
    ++p_;  // "{"
    std::unique_ptr<WideJsonValue> object(new WideJsonValue(WideJsonValue::MemberMap{}));
    // Lets a closing brace end the object just before the first member. After a comma a name has
    // to follow, so {"a":1,} fails at the test for the quotation mark.
    bool first = true;
    while (true) {
      SkipWhitespace();
      if (p_ == end_) return nullptr;
      if (first && *p_ == L'}') {
        ++p_;
        return object.release();
      }
      first = false;
      if (*p_ != L'"') return nullptr;
      std::wstring name;
      if (!ParseString(name)) return nullptr;
      SkipWhitespace();
      if (p_ == end_ || *p_ != L':') return nullptr;
      ++p_;
      SkipWhitespace();
      if (p_ == end_) return nullptr;
      std::unique_ptr<WideJsonValue> value(ParseValue(depth));
      if (!value) return nullptr;
      // emplace leaves an existing entry alone, and it points to the entry in both cases, so new
      // and repeated names share the lines below.
      auto [it, inserted] = object->members.emplace(name, nullptr);
      if (!inserted) delete it->second;  // the last occurrence wins
      it->second = value.release();
      SkipWhitespace();
      if (p_ == end_) return nullptr;
      if (*p_ == L'}') {
        ++p_;
        return object.release();
      }
      if (*p_ != L',') return nullptr;
      ++p_;
    }
  }

  const wchar_t* p_;
  const wchar_t* end_;
};

// Level 1 is the outermost and gets no spaces, level 3 gets (3 - 1) * 2 = 4. Level 0 stands for
// compact output.
void Indent(std::wstring& out, int n) {
  if (n >= 1) out.append(static_cast<std::size_t>(n - 1) * 2, L' ');
}

// One UTF-16 unit as "\\uXXXX".
void AppendHexUnit(std::wstring& out, char32_t unit) {
  static constexpr wchar_t kHex[] = L"0123456789ABCDEF";
  out += L"\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(unit >> shift) & 0xF]);
}

// Characters outside 0x20 to 0x7E are escaped. One above 0xFFFF becomes two escapes, the same text
// that a 16-bit wchar_t gives from its two surrogate units. The continue statements go on to the
// next character and so skip the range tests.
void Quote(std::wstring& out, const std::wstring& text) {
  out.push_back(L'"');
  for (wchar_t c : text) {
    char32_t cp = static_cast<char32_t>(c);
    switch (c) {
      case L'"':
      case L'/':
      case L'\\':
        out.push_back(L'\\');
        out.push_back(c);
        continue;
      case L'\b':
        out += L"\\b";
        continue;
      case L'\t':
        out += L"\\t";
        continue;
      case L'\n':
        out += L"\\n";
        continue;
      case L'\f':
        out += L"\\f";
        continue;
      case L'\r':
        out += L"\\r";
        continue;
      default:
        break;
    }
    if (cp >= 0x20 && cp <= 0x7E) {
      out.push_back(c);
    } else if (cp > 0x10FFFF) {
      AppendHexUnit(out, 0xFFFD);  // no code point: written as the replacement character
    } else if (cp > 0xFFFF) {
      AppendHexUnit(out, LeadUnit(c));
      AppendHexUnit(out, TrailUnit(c));
    } else {
      AppendHexUnit(out, cp);
    }
  }
  out.push_back(L'"');
}

void WriteNumber(std::wstring& out, double value) {
  // JSON has no infinity or NaN. Read back, such a value is a null and no longer a number.
  if (!std::isfinite(value)) {
    out += L"null";
    return;
  }
  char buffer[40];
  // Fifteen digits hide binary rounding, so 0.1 is written as 0.1, but a double that needs 17
  // digits doesn't come back exactly. snprintf takes the decimal mark from the C locale, hence the
  // change from comma to point.
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  for (const char* c = buffer; *c; ++c) out.push_back(*c == ',' ? L'.' : static_cast<wchar_t>(*c));
}

}  // namespace

// Orders names by UTF-16 units whatever the width of wchar_t. U+1F600 comes before U+FF61, because
// its lead unit 0xD83D is smaller although its code point is larger. If one name begins with the
// other, the shorter comes first.
bool WideJsonNameLess::operator()(const std::wstring& a, const std::wstring& b) const {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    char32_t ua = LeadUnit(a[i]);
    char32_t ub = LeadUnit(b[i]);
    if (ua != ub) return ua < ub;
    return TrailUnit(a[i]) < TrailUnit(b[i]);
  }
  return a.size() < b.size();
}

WideJsonValue::WideJsonValue() = default;
WideJsonValue::WideJsonValue(bool value) : kind(WideJsonKind::Bool), flag(value) {}
WideJsonValue::WideJsonValue(double value) : kind(WideJsonKind::Number), number(value) {}
WideJsonValue::WideJsonValue(const std::wstring& value) : kind(WideJsonKind::String), text(value) {}
// Without this overload a wchar_t pointer would convert to bool and make a Bool node. A null
// pointer gives an empty string.
WideJsonValue::WideJsonValue(const wchar_t* value)
    : kind(WideJsonKind::String), text(value ? value : L"") {}
// Takes over the nodes in the list, which must come from new and belong to no other tree, since
// Clear deletes them. The same goes for the map below.
WideJsonValue::WideJsonValue(ElementList list)
    : kind(WideJsonKind::Array), elements(std::move(list)) {}
WideJsonValue::WideJsonValue(MemberMap map) : kind(WideJsonKind::Object), members(std::move(map)) {}

WideJsonValue::WideJsonValue(const WideJsonValue& other) { CopyFrom(other); }

WideJsonValue& WideJsonValue::operator=(const WideJsonValue& other) {
  if (this != &other) {
    // The copy is made before anything here is deleted, so other may be a descendant of this node,
    // and a failed allocation leaves this node as it was.
    WideJsonValue copy(other);
    *this = std::move(copy);
  }
  return *this;
}

WideJsonValue::WideJsonValue(WideJsonValue&& other) noexcept
    : kind(other.kind),
      text(std::move(other.text)),
      flag(other.flag),
      number(other.number),
      elements(std::move(other.elements)),
      members(std::move(other.members)) {
  // The standard doesn't promise that every moved-from container is empty, and pointers left in
  // other would be deleted twice.
  other.elements.clear();
  other.members.clear();
  other.kind = WideJsonKind::Null;
}

WideJsonValue& WideJsonValue::operator=(WideJsonValue&& other) noexcept {
  if (this != &other) {
    // Deletes the children, so other must not be a descendant of this node: it would be gone
    // before it is read.
    Clear();
    kind = other.kind;
    text = std::move(other.text);
    flag = other.flag;
    number = other.number;
    elements = std::move(other.elements);
    members = std::move(other.members);
    other.elements.clear();
    other.members.clear();
    other.kind = WideJsonKind::Null;
  }
  return *this;
}

WideJsonValue::~WideJsonValue() { Clear(); }

// Deleting a child runs its destructor and so frees the whole subtree. kind and the scalar fields
// keep their values.
void WideJsonValue::Clear() {
  for (WideJsonValue* element : elements) delete element;
  elements.clear();
  for (auto& member : members) delete member.second;
  members.clear();
}

// Adds to the containers without emptying them, so the node must not have children yet, as in the
// copy constructor. Null child pointers stay null.
void WideJsonValue::CopyFrom(const WideJsonValue& other) {
  kind = other.kind;
  text = other.text;
  flag = other.flag;
  number = other.number;
  for (const WideJsonValue* element : other.elements)
    elements.push_back(element ? new WideJsonValue(*element) : nullptr);
  for (const auto& [name, value] : other.members)
    members.emplace(name, value ? new WideJsonValue(*value) : nullptr);
}

std::unique_ptr<WideJsonValue> WideJsonValue::Parse(const wchar_t* text) {
  // wcsnlen stops one character past the limit, so overlong text is turned down without being read
  // to its end; exactly kMaxTextLength characters pass.
  if (!text || wcsnlen(text, kMaxTextLength + 1) > kMaxTextLength) return nullptr;
  return std::unique_ptr<WideJsonValue>(Parser(text).ParseRoot());
}

std::unique_ptr<WideJsonValue> WideJsonValue::ParseNarrow(const char* bytes, std::size_t length) {
  if (!bytes || length > kMaxTextLength) return nullptr;
  // mbstowcs needs a terminating zero, which bytes may lack. Each wide character takes at least
  // one byte, so length + 1 places are enough. The bytes are read in the encoding of the current C
  // locale, and a zero byte ends the text.
  std::string narrow(bytes, length);
  std::vector<wchar_t> wide(length + 1, L'\0');
  if (std::mbstowcs(wide.data(), narrow.c_str(), wide.size()) == static_cast<std::size_t>(-1))
    return nullptr;
  wide.back() = L'\0';
  return Parse(wide.data());
}

std::size_t WideJsonValue::CountChildren() const {
  if (IsArray()) return elements.size();
  if (IsObject()) return members.size();
  return 0;
}

bool WideJsonValue::HasElement(std::size_t index) const {
  return IsArray() && index < elements.size();
}

// The node stays in the tree, so the caller must not delete it. An index past the end gives null.
WideJsonValue* WideJsonValue::GetElement(std::size_t index) const {
  return index < elements.size() ? elements[index] : nullptr;
}

bool WideJsonValue::HasChild(const std::wstring& name) const {
  return IsObject() && members.count(name) != 0;
}

WideJsonValue* WideJsonValue::GetChild(const std::wstring& name) const {
  if (!IsObject()) return nullptr;
  auto it = members.find(name);
  return it == members.end() ? nullptr : it->second;
}

std::vector<std::wstring> WideJsonValue::MemberNames() const {
  std::vector<std::wstring> names;
  if (!IsObject()) return names;
  for (const auto& member : members) names.push_back(member.first);
  return names;
}

namespace {
// Sets found in every case, and to true just for a member of exactly this kind. Nothing is
// converted: a number stored as text is not found by GetInt.
const WideJsonValue* MemberOfKind(const WideJsonValue& node, const std::wstring& name,
                                  WideJsonKind kind, bool& found) {
  const WideJsonValue* child = node.HasChild(name) ? node.GetChild(name) : nullptr;
  found = child && child->kind == kind;
  return found ? child : nullptr;
}
}  // namespace

// The caller has to release the copy with std::free, as it comes from malloc. Its size includes
// the terminating zero: abc takes 4 * sizeof(wchar_t) bytes.
wchar_t* WideJsonValue::GetString(const std::wstring& name, bool& found) const {
  const WideJsonValue* child = MemberOfKind(*this, name, WideJsonKind::String, found);
  if (!child) return nullptr;
  std::size_t bytes = (child->text.size() + 1) * sizeof(wchar_t);
  auto* copy = static_cast<wchar_t*>(std::malloc(bytes));
  if (!copy) {
    found = false;
    return nullptr;
  }
  std::memcpy(copy, child->text.c_str(), bytes);
  return copy;
}

std::int32_t WideJsonValue::GetInt(const std::wstring& name, bool& found) const {
  const WideJsonValue* child = MemberOfKind(*this, name, WideJsonKind::Number, found);
  if (!child) return 0;
  double n = child->number;
  // Converting a double that doesn't fit the integer is undefined, so such values give INT32_MIN,
  // with found still true. The limits allow for truncation: 2147483647.9 passes and becomes
  // 2147483647.
  if (!(n > -2147483649.0 && n < 2147483648.0)) return INT32_MIN;  // also NaN
  return static_cast<std::int32_t>(n);
}

float WideJsonValue::GetFloat(const std::wstring& name, bool& found) const {
  const WideJsonValue* child = MemberOfKind(*this, name, WideJsonKind::Number, found);
  // 0 can also be the stored value, so found is what tells a missing number from a zero.
  return child ? static_cast<float>(child->number) : 0.0f;
}

bool WideJsonValue::GetBool(const std::wstring& name, bool& found) const {
  const WideJsonValue* child = MemberOfKind(*this, name, WideJsonKind::Bool, found);
  return child ? child->flag : false;
}

WideJsonValue* WideJsonValue::GetObject(const std::wstring& name, bool& found) const {
  return const_cast<WideJsonValue*>(MemberOfKind(*this, name, WideJsonKind::Object, found));
}

const WideJsonValue::ElementList* WideJsonValue::GetArray(const std::wstring& name,
                                                          bool& found) const {
  const WideJsonValue* child = MemberOfKind(*this, name, WideJsonKind::Array, found);
  // Points into the tree. An empty array gives an empty list and not null.
  return child ? &child->elements : nullptr;
}

std::wstring WideJsonValue::Stringify(bool pretty) const {
  std::wstring out;
  Write(out, pretty ? 1 : 0);
  return out;
}

void WideJsonValue::Write(std::wstring& out, int depth) const {
  // 0 means compact and stays 0 all the way down; from 1 on, depth counts the nesting for Indent.
  const int child_depth = depth >= 1 ? depth + 1 : 0;
  switch (kind) {
    case WideJsonKind::Null:
      out += L"null";
      return;
    case WideJsonKind::Bool:
      out += flag ? L"true" : L"false";
      return;
    case WideJsonKind::Number:
      WriteNumber(out, number);
      return;
    case WideJsonKind::String:
      Quote(out, text);
      return;
    case WideJsonKind::Array:
    case WideJsonKind::Object: {
      const bool is_array = kind == WideJsonKind::Array;
      out.push_back(is_array ? L'[' : L'{');
      // Lines break after the opening and before the closing bracket, not after commas. At depth
      // 1, [1,2] gives the opening bracket, then a line with two spaces and 1,2, then a line with
      // the closing bracket.
      if (depth >= 1) {
        out.push_back(L'\n');
        Indent(out, depth + 1);
      }
      bool first = true;
      auto write_child = [&](const WideJsonValue* child) {
        if (child)
          child->Write(out, child_depth);
        else
          out += L"null";
      };
      if (is_array) {
        for (const WideJsonValue* element : elements) {
          if (!first) out.push_back(L',');
          first = false;
          write_child(element);
        }
      } else {
        for (const auto& [name, value] : members) {
          if (!first) out.push_back(L',');
          first = false;
          Quote(out, name);
          out.push_back(L':');
          write_child(value);
        }
      }
      if (depth >= 1) {
        out.push_back(L'\n');
        Indent(out, depth);
      }
      out.push_back(is_array ? L']' : L'}');
      return;
    }
  }
}

// A null pointer gives an empty text, while a node of kind Null gives the text null.
std::wstring StringifyWideJson(const WideJsonValue* value) {
  return value ? value->Stringify(false) : std::wstring();
}

}  // namespace orvik
