// A JSON document model over wide text, for the bodies of HTTP answers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvik {

enum class WideJsonKind : std::int32_t {
  Null = 0,
  String = 1,
  Bool = 2,
  Number = 3,
  Array = 4,
  Object = 5,
};

// Orders names by their UTF-16 code units (also where wchar_t holds whole code points).
struct WideJsonNameLess {
  bool operator()(const std::wstring& a, const std::wstring& b) const;
};

// One node of the tree. A node owns the nodes its elements and members point to.
class WideJsonValue {
 public:
  using ElementList = std::vector<WideJsonValue*>;
  using MemberMap = std::map<std::wstring, WideJsonValue*, WideJsonNameLess>;

  // Nesting deeper than this fails the parse.
  static constexpr int kMaxDepth = 512;
  // Texts longer than this many characters are refused.
  static constexpr std::size_t kMaxTextLength = 16u << 20;

  WideJsonValue();  // Null
  explicit WideJsonValue(bool value);
  explicit WideJsonValue(double value);
  explicit WideJsonValue(const std::wstring& value);
  explicit WideJsonValue(const wchar_t* value);
  // These two take over the nodes the list or map points to.
  explicit WideJsonValue(ElementList elements);
  explicit WideJsonValue(MemberMap members);
  // Deep copy.
  WideJsonValue(const WideJsonValue& other);
  WideJsonValue& operator=(const WideJsonValue& other);
  WideJsonValue(WideJsonValue&& other) noexcept;
  WideJsonValue& operator=(WideJsonValue&& other) noexcept;
  ~WideJsonValue();

  // Parses one value; text after it is not examined. Null when the text holds no valid value
  // (or is longer than kMaxTextLength).
  static std::unique_ptr<WideJsonValue> Parse(const wchar_t* text);
  // Converts with the current locale's multibyte conversion, then parses.
  static std::unique_ptr<WideJsonValue> ParseNarrow(const char* bytes, std::size_t length);

  bool IsNull() const { return kind == WideJsonKind::Null; }
  bool IsString() const { return kind == WideJsonKind::String; }
  bool IsBool() const { return kind == WideJsonKind::Bool; }
  bool IsNumber() const { return kind == WideJsonKind::Number; }
  bool IsArray() const { return kind == WideJsonKind::Array; }
  bool IsObject() const { return kind == WideJsonKind::Object; }

  const std::wstring& AsString() const { return text; }
  bool AsBool() const { return flag; }
  double AsNumber() const { return number; }
  const ElementList& AsArray() const { return elements; }
  const MemberMap& AsObject() const { return members; }

  std::size_t CountChildren() const;
  bool HasElement(std::size_t index) const;
  WideJsonValue* GetElement(std::size_t index) const;
  bool HasChild(const std::wstring& name) const;
  WideJsonValue* GetChild(const std::wstring& name) const;
  std::vector<std::wstring> MemberNames() const;

  // Typed member getters: `found` tells whether the member exists with the expected kind.
  // GetString returns a heap copy that the caller releases with free().
  wchar_t* GetString(const std::wstring& name, bool& found) const;
  std::int32_t GetInt(const std::wstring& name, bool& found) const;
  float GetFloat(const std::wstring& name, bool& found) const;
  bool GetBool(const std::wstring& name, bool& found) const;
  WideJsonValue* GetObject(const std::wstring& name, bool& found) const;
  const ElementList* GetArray(const std::wstring& name, bool& found) const;

  std::wstring Stringify(bool pretty) const;

  WideJsonKind kind = WideJsonKind::Null;
  std::wstring text;
  bool flag = false;
  double number = 0.0;
  ElementList elements;
  MemberMap members;

 private:
  void Clear();
  void CopyFrom(const WideJsonValue& other);
  void Write(std::wstring& out, int depth) const;
};

// Compact text of a node; empty for null.
std::wstring StringifyWideJson(const WideJsonValue* value);

}  // namespace orvik
