/*
 * Turns a PageMessage into a flat byte string and back. The writer puts fields down in a fixed
 * order with no names or field tags, and the reader takes them up in the same order, so the two
 * functions at the end must change together. CEF values nest: each carries a type byte, and
 * dictionaries and lists recurse through their elements. Decoding checks each length, count and
 * type as it goes and gives up at the first mismatch.
 */
#include "page_wire.h"

#include <cstring>

namespace cef_page {
namespace {

// Bounds the reader's recursion, and with it the stack that nested input can use. The writer has
// no such limit, so a value nested more deeply encodes but does not decode.
constexpr int kMaxDepth = 200;
// Caps the element count of one dictionary, list or script array at 16777216.
constexpr uint32_t kMaxCount = 1u << 24;

// Appends to one growing string. Numbers go in as their memory bytes, so both ends must agree on
// byte order and on the layout of double.
class Writer {
 public:
  void U8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void I32(int32_t v) { Raw(&v, sizeof(v)); }
  void U32(uint32_t v) { Raw(&v, sizeof(v)); }
  void F64(double v) { Raw(&v, sizeof(v)); }
  // A 32-bit length comes before the bytes, so text with embedded zero bytes survives. "ab" takes
  // six bytes: four for the length and two for the text.
  void Str(const std::string& s) {
    U32(static_cast<uint32_t>(s.size()));
    out_.append(s);
  }
  void Value(CefRefPtr<CefValue> v) {
    // A null reference is written as a null value, so the reader gets a CefValue of type null in
    // its place.
    CefValueType type = v ? v->GetType() : VTYPE_NULL;
    U8(static_cast<uint8_t>(type));
    switch (type) {
      case VTYPE_BOOL: U8(v->GetBool() ? 1 : 0); break;
      case VTYPE_INT: I32(v->GetInt()); break;
      case VTYPE_DOUBLE: F64(v->GetDouble()); break;
      case VTYPE_STRING: Str(v->GetString().ToString()); break;
      case VTYPE_BINARY: {
        CefRefPtr<CefBinaryValue> b = v->GetBinary();
        // The buffer is sized from the value before the copy; empty data skips GetData and is
        // written as length zero.
        std::string data(b ? b->GetSize() : 0, '\0');
        if (b && !data.empty()) b->GetData(data.data(), data.size(), 0);
        Str(data);
        break;
      }
      case VTYPE_DICTIONARY: Dict(v->GetDictionary()); break;
      case VTYPE_LIST: List(v->GetList()); break;
      default: break;
    }
  }
  void Dict(CefRefPtr<CefDictionaryValue> d) {
    CefDictionaryValue::KeyList keys;
    // A null dictionary leaves the key list empty and is written as count zero, so it reads back
    // as an empty dictionary, not as null. List does the same.
    if (d) d->GetKeys(keys);
    U32(static_cast<uint32_t>(keys.size()));
    for (auto& k : keys) {
      Str(k.ToString());
      Value(d->GetValue(k));
    }
  }
  void List(CefRefPtr<CefListValue> l) {
    size_t n = l ? l->GetSize() : 0;
    U32(static_cast<uint32_t>(n));
    for (size_t i = 0; i < n; ++i) Value(l->GetValue(i));
  }
  // Moves the buffer out, so this is the last call on a writer.
  std::string Take() { return std::move(out_); }

 private:
  void Raw(const void* p, size_t n) { out_.append(static_cast<const char*>(p), n); }
  std::string out_;
};

// Walks the input with one position that advances only after a bounds check. Each read returns
// false when too few bytes are left, and callers stop there, since the output may be partly
// filled.
class Reader {
 public:
  // Keeps a reference, so the string must outlive the reader.
  explicit Reader(const std::string& in) : in_(in) {}
  bool U8(uint8_t* v) { return Raw(v, 1); }
  bool I32(int32_t* v) { return Raw(v, sizeof(*v)); }
  bool U32(uint32_t* v) { return Raw(v, sizeof(*v)); }
  bool F64(double* v) { return Raw(v, sizeof(*v)); }
  bool Str(std::string* s) {
    uint32_t n;
    // Comparing with what remains avoids the sum pos_ + n, which could wrap. The subtraction
    // cannot go below zero because pos_ never passes the end.
    if (!U32(&n) || n > in_.size() - pos_) return false;
    s->assign(in_, pos_, n);
    pos_ += n;
    return true;
  }
  // Depth counts the containers around a value. An argument list is read at depth 0 and its plain
  // elements stay at 0; a list inside it is read at 1. Depth 200 is still accepted and 201 is
  // refused.
  bool Value(CefRefPtr<CefValue> v, int depth) {
    uint8_t type;
    if (depth > kMaxDepth || !U8(&type)) return false;
    switch (type) {
      case VTYPE_NULL: v->SetNull(); return true;
      case VTYPE_BOOL: {
        uint8_t b;
        // Only 0 and 1 are valid, as the writer produces nothing else; another byte means the
        // input is out of step.
        if (!U8(&b) || b > 1) return false;
        v->SetBool(b == 1);
        return true;
      }
      case VTYPE_INT: {
        int32_t i;
        if (!I32(&i)) return false;
        v->SetInt(i);
        return true;
      }
      case VTYPE_DOUBLE: {
        double d;
        if (!F64(&d)) return false;
        v->SetDouble(d);
        return true;
      }
      case VTYPE_STRING: {
        std::string s;
        if (!Str(&s)) return false;
        v->SetString(s);
        return true;
      }
      case VTYPE_BINARY: {
        std::string s;
        if (!Str(&s)) return false;
        v->SetBinary(CefBinaryValue::Create(s.data(), s.size()));
        return true;
      }
      case VTYPE_DICTIONARY: {
        CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
        if (!Dict(d, depth + 1)) return false;
        v->SetDictionary(d);
        return true;
      }
      case VTYPE_LIST: {
        CefRefPtr<CefListValue> l = CefListValue::Create();
        if (!List(l, depth + 1)) return false;
        v->SetList(l);
        return true;
      }
      // An unknown type has an unknown payload length, so there is no way to skip it and carry on.
      default: return false;
    }
  }
  bool Dict(CefRefPtr<CefDictionaryValue> d, int depth) {
    uint32_t n;
    // The count is only a claim by the input. Nothing is reserved from it, and the loop ends at
    // the first element the remaining bytes cannot supply.
    if (depth > kMaxDepth || !U32(&n) || n > kMaxCount) return false;
    for (uint32_t i = 0; i < n; ++i) {
      std::string key;
      CefRefPtr<CefValue> v = CefValue::Create();
      if (!Str(&key) || !Value(v, depth)) return false;
      // A repeated key replaces the earlier entry.
      d->SetValue(key, v);
    }
    return true;
  }
  bool List(CefRefPtr<CefListValue> l, int depth) {
    uint32_t n;
    if (depth > kMaxDepth || !U32(&n) || n > kMaxCount) return false;
    for (uint32_t i = 0; i < n; ++i) {
      CefRefPtr<CefValue> v = CefValue::Create();
      if (!Value(v, depth)) return false;
      l->SetValue(i, v);
    }
    return true;
  }
  bool AtEnd() const { return pos_ == in_.size(); }

 private:
  // Copies with memcpy because a number may start at any offset, without regard to its alignment.
  bool Raw(void* p, size_t n) {
    if (n > in_.size() - pos_) return false;
    std::memcpy(p, in_.data() + pos_, n);
    pos_ += n;
    return true;
  }
  const std::string& in_;
  size_t pos_ = 0;
};

// Highest type byte the decoder accepts. A type added after kCloseWindow would encode but be
// refused on decoding until this names it.
constexpr uint8_t kLastType = static_cast<uint8_t>(PageMessage::Type::kCloseWindow);

}  // namespace

// Writes each field whatever the type, so there is one layout for all messages. A default message
// takes 40 bytes: 14 for the type, numbers and flag, 20 for five empty strings, 4 for the script
// count and 2 presence bytes.
std::string EncodePageMessage(const PageMessage& m) {
  Writer w;
  w.U8(static_cast<uint8_t>(m.type));
  w.I32(m.browser_id);
  w.Str(m.frame_id);
  w.Str(m.parent_frame_id);
  w.Str(m.name);
  w.Str(m.url);
  w.Str(m.text);
  w.I32(m.line);
  w.I32(m.level);
  w.U8(m.flag ? 1 : 0);
  w.U32(static_cast<uint32_t>(m.scripts.size()));
  for (const PageScript& s : m.scripts) {
    w.Str(s.code);
    w.Str(s.url);
    w.I32(s.line);
  }
  // The presence byte tells the reader whether a name and arguments follow, which keeps a null
  // message distinct from one with no arguments.
  w.U8(m.message ? 1 : 0);
  if (m.message) {
    w.Str(m.message->GetName().ToString());
    w.List(m.message->GetArgumentList());
  }
  w.U8(m.dictionary ? 1 : 0);
  if (m.dictionary) w.Dict(m.dictionary);
  return w.Take();
}

bool DecodePageMessage(const std::string& bytes, PageMessage* out) {
  Reader r(bytes);
  // Decoding fills this local, and the caller's message is assigned only at the end, so a failure
  // leaves it unchanged.
  PageMessage m;
  uint8_t type, flag, has;
  uint32_t scripts;
  // The range check comes before the cast, so no value outside the enum reaches code that switches
  // on the type.
  if (!r.U8(&type) || type > kLastType) return false;
  m.type = static_cast<PageMessage::Type>(type);
  if (!r.I32(&m.browser_id) || !r.Str(&m.frame_id) || !r.Str(&m.parent_frame_id) || !r.Str(&m.name) ||
      !r.Str(&m.url) || !r.Str(&m.text) || !r.I32(&m.line) || !r.I32(&m.level) || !r.U8(&flag) || flag > 1 ||
      !r.U32(&scripts) || scripts > kMaxCount) {
    return false;
  }
  m.flag = flag == 1;
  for (uint32_t i = 0; i < scripts; ++i) {
    PageScript s;
    if (!r.Str(&s.code) || !r.Str(&s.url) || !r.I32(&s.line)) return false;
    // The vector grows one script at a time as each is read, so a large count alone allocates
    // nothing.
    m.scripts.push_back(std::move(s));
  }
  if (!r.U8(&has) || has > 1) return false;
  if (has) {
    std::string name;
    if (!r.Str(&name)) return false;
    m.message = CefProcessMessage::Create(name);
    if (!m.message || !r.List(m.message->GetArgumentList(), 0)) return false;  // e.g. an empty name
  }
  if (!r.U8(&has) || has > 1) return false;
  if (has) {
    m.dictionary = CefDictionaryValue::Create();
    if (!r.Dict(m.dictionary, 0)) return false;
  }
  // Leftover bytes mean the two sides disagree on the layout, so the message is refused even
  // though each field was readable.
  if (!r.AtEnd()) return false;
  *out = std::move(m);
  return true;
}

}  // namespace cef_page
