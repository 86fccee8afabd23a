/*
 * Implements CEF's URL, escaping, Base64, MIME type and JSON helpers on top of GLib,
 * nlohmann::json and the cef_url functions. The functions share no mutable state, so a call
 * depends only on its arguments and, for MIME types, the system database. JSON text goes through
 * Parse, which optionally strips trailing commas, builds an nlohmann tree under a depth limit and
 * turns it into CefValue objects with ToCefValue. Writing takes the opposite path through ToJson
 * and a dump. Bad input is reported by a null, false or empty result, and parser exceptions are
 * caught here.
 */
#include "include/cef_parser.h"

#include <gio/gio.h>
#include <glib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "url_util.h"

namespace {

// Bounds the recursion of both conversions below. Reading refuses a value at depth 200, with the
// root at 0; writing replaces anything beyond depth 200 by null.
constexpr int kMaxJsonDepth = 200;

// Converts one node and recurses into containers. A list or dictionary is handed to `out` only
// once all its children are converted, so a false result leaves `out` as it was passed in.
bool ToCefValue(const nlohmann::json& j, CefRefPtr<CefValue> out, int depth) {
  if (depth >= kMaxJsonDepth) return false;
  switch (j.type()) {
    case nlohmann::json::value_t::null: out->SetNull(); return true;
    case nlohmann::json::value_t::boolean: out->SetBool(j.get<bool>()); return true;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: {
      // The range is tested as a double first because an unsigned 18446744073709551615 read as
      // int64_t would wrap to -1 and pass for an int. As a double it is about 1.8e19, fails the
      // test and is stored as a double.
      double d = j.get<double>();
      if (j.is_number_integer() && d >= INT32_MIN && d <= INT32_MAX && j.get<int64_t>() >= INT32_MIN &&
          j.get<int64_t>() <= INT32_MAX) {
        out->SetInt(static_cast<int>(j.get<int64_t>()));
      } else {
        // Integers outside 32 bits lose exactness above 2^53, since a double holds no more digits:
        // 9007199254740993 comes out as 9007199254740992.
        out->SetDouble(d);
      }
      return true;
    }
    case nlohmann::json::value_t::number_float: out->SetDouble(j.get<double>()); return true;
    case nlohmann::json::value_t::string: out->SetString(j.get<std::string>()); return true;
    case nlohmann::json::value_t::array: {
      CefRefPtr<CefListValue> list = CefListValue::Create();
      size_t i = 0;
      for (const auto& item : j) {
        CefRefPtr<CefValue> v = CefValue::Create();
        if (!ToCefValue(item, v, depth + 1)) return false;
        list->SetValue(i++, v);
      }
      out->SetList(list);
      return true;
    }
    case nlohmann::json::value_t::object: {
      CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
      for (auto it = j.begin(); it != j.end(); ++it) {
        CefRefPtr<CefValue> v = CefValue::Create();
        if (!ToCefValue(it.value(), v, depth + 1)) return false;
        dict->SetValue(it.key(), v);
      }
      out->SetDictionary(dict);
      return true;
    }
    default: return false;
  }
}

// Removes commas that directly precede "]" or "}" outside strings.
std::string StripTrailingCommas(const std::string& s) {
  // Only the comma goes, the white space stays: "[1, ]" becomes "[1 ]". In "[1,,]" the first comma
  // is followed by another comma and is kept, so the result "[1,]" is still refused by the parser.
  std::string out;
  bool in_string = false, escape = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (in_string) {
      out += c;
      // An escaped quote must not end the string, otherwise the comma in "a\",]" would be taken
      // for one outside it and removed from the text.
      if (escape) escape = false;
      else if (c == '\\') escape = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    if (c == ',') {
      size_t j = s.find_first_not_of(" \t\r\n", i + 1);
      if (j != std::string::npos && (s[j] == ']' || s[j] == '}')) continue;
    }
    out += c;
  }
  return out;
}

// Returns null on failure and describes the reason in `error`, which may itself be null when the
// caller has no use for it.
CefRefPtr<CefValue> Parse(const std::string& text, cef_json_parser_options_t options, std::string* error) {
  std::string input = (options & JSON_PARSER_ALLOW_TRAILING_COMMAS) ? StripTrailingCommas(text) : text;
  // The depth is checked while parsing, before any tree is built.
  int depth = 0;
  bool too_deep = false;
  // 200 nested empty arrays reach d = 199 and pass; a number inside the innermost one is at 200
  // and fails. Once the flag is set, every later event is refused too, so the tree stops growing
  // while the parser reads on.
  nlohmann::json::parser_callback_t cb = [&](int d, nlohmann::json::parse_event_t, nlohmann::json&) {
    depth = d;
    if (d >= kMaxJsonDepth) too_deep = true;  // d counts from 0
    return !too_deep;
  };
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(input, cb, true);
  } catch (const nlohmann::json::exception& e) {
    if (error) *error = e.what();
    return nullptr;
  }
  // A refused event drops its value from the tree without an exception. Without this test, text
  // that nests too deeply would come back as a value with parts left out.
  if (too_deep) {
    if (error) *error = "JSON nests too deeply";
    return nullptr;
  }
  CefRefPtr<CefValue> value = CefValue::Create();
  if (!ToCefValue(j, value, 0)) {
    if (error) *error = "JSON nests too deeply";
    return nullptr;
  }
  return value;
}

// Values JSON can't express become null instead of failing the whole write. The depth bound also
// ends the recursion.
nlohmann::json ToJson(CefRefPtr<CefValue> v, cef_json_writer_options_t options, int depth) {
  if (!v || depth > kMaxJsonDepth) return nullptr;
  switch (v->GetType()) {
    case VTYPE_BOOL: return v->GetBool();
    case VTYPE_INT: return v->GetInt();
    case VTYPE_DOUBLE: {
      double d = v->GetDouble();
      // JSON has no notation for NaN or infinity, so both are written as null.
      if (!std::isfinite(d)) return nullptr;
      return d;
    }
    case VTYPE_STRING: return v->GetString().ToString();
    case VTYPE_LIST: {
      nlohmann::json a = nlohmann::json::array();
      CefRefPtr<CefListValue> l = v->GetList();
      for (size_t i = 0; i < l->GetSize(); ++i) {
        CefRefPtr<CefValue> item = l->GetValue(i);
        // Omitting an item moves the later ones forward: 1, binary, 2 gives [1,2] with the flag
        // and [1,null,2] without it.
        if (item && item->GetType() == VTYPE_BINARY && (options & JSON_WRITER_OMIT_BINARY_VALUES)) continue;
        a.push_back(ToJson(item, options, depth + 1));
      }
      return a;
    }
    case VTYPE_DICTIONARY: {
      nlohmann::json o = nlohmann::json::object();
      CefRefPtr<CefDictionaryValue> d = v->GetDictionary();
      CefDictionaryValue::KeyList keys;
      d->GetKeys(keys);
      for (auto& k : keys) {
        CefRefPtr<CefValue> item = d->GetValue(k);
        if (item && item->GetType() == VTYPE_BINARY && (options & JSON_WRITER_OMIT_BINARY_VALUES)) continue;
        o[k.ToString()] = ToJson(item, options, depth + 1);
      }
      return o;
    }
    default: return nullptr;
  }
}

}  // namespace

// `parts` is assigned only after the checks have passed, so a caller's earlier contents survive a
// false result.
bool CefParseURL(const CefString& url, CefURLParts& parts) {
  std::optional<cef_url::UrlParts> parsed = cef_url::Parse(url.ToString());
  if (!parsed) return false;
  if (parsed->host.empty() && (parsed->scheme == "http" || parsed->scheme == "https")) return false;
  parts = CefURLParts();
  parts.scheme = parsed->scheme;
  parts.username = parsed->username;
  parts.password = parsed->password;
  parts.host = parsed->host;
  // Default ports are left out, as the browser normalises them.
  parts.port = parsed->port_text;
  parts.path = parsed->path;
  parts.query = parsed->query;
  parts.fragment = parsed->fragment;
  const std::string host_port = parsed->host + (parsed->port_text.empty() ? "" : ":" + parsed->port_text);
  if (!parsed->host.empty()) parts.origin = parsed->scheme + "://" + host_port + "/";
  std::string spec = parsed->scheme + ":" + (parsed->has_authority ? "//" : "");
  if (!parsed->username.empty())
    spec += parsed->username + (parsed->password.empty() ? "" : ":" + parsed->password) + "@";
  spec += host_port + parsed->path;
  if (!parsed->query.empty()) spec += "?" + parsed->query;
  if (!parsed->fragment.empty()) spec += "#" + parsed->fragment;
  parts.spec = spec;
  return true;
}

// A filled spec wins: it is returned unchecked and the other parts are ignored. Otherwise scheme
// and host are the least that is needed.
bool CefCreateURL(const CefURLParts& parts, CefString& url) {
  if (!parts.spec.empty()) {
    url = parts.spec;
    return true;
  }
  if (parts.scheme.empty() || parts.host.empty()) return false;
  auto text = [](const CefString& part) { return part.ToString(); };
  const std::string user = text(parts.username), password = text(parts.password);
  const std::string path = text(parts.path);
  const std::string port = text(parts.port);
  // G_URI_FLAGS_ENCODED has GLib take the parts as already escaped. Port -1 leaves the port out,
  // and a null pointer leaves out its component. The c_str() pointers belong to temporaries that
  // live until this full expression ends, so they can't be moved into variables on their own.
  char* joined = g_uri_join(G_URI_FLAGS_ENCODED, text(parts.scheme).c_str(),
                            user.empty() ? nullptr : (user + (password.empty() ? "" : ":" + password)).c_str(),
                            text(parts.host).c_str(), port.empty() ? -1 : std::atoi(port.c_str()),
                            path.empty() ? "/" : path.c_str(),
                            parts.query.empty() ? nullptr : text(parts.query).c_str(),
                            parts.fragment.empty() ? nullptr : text(parts.fragment).c_str());
  if (!joined) return false;
  url = std::string(joined);
  g_free(joined);
  return true;
}

// Works on UTF-8 bytes, so a character outside ASCII gives several escapes: "é" becomes "%C3%A9".
CefString CefURIEncode(const CefString& text, bool use_plus) {
  // Everything but letters, digits and "-_.!~*'()" is escaped.
  char* escaped = g_uri_escape_string(text.ToString().c_str(), "!*'()", FALSE);
  std::string out = escaped;
  g_free(escaped);
  if (use_plus) {
    // Done after escaping, when a plus of the text is already "%2B": "a b+c" gives "a+b%2Bc". A
    // literal "%20" in the text has become "%2520" and doesn't match.
    for (std::size_t at = out.find("%20"); at != std::string::npos; at = out.find("%20", at + 1))
      out.replace(at, 3, "+");
  }
  return out;
}

CefString CefURIDecode(const CefString& text, bool, cef_uri_unescape_rule_t rule) {
  std::string in = text.ToString();
  // Must come before the percent decoding, so that an escaped plus survives: "a+b%2Bc" gives "a
  // b+c".
  if (rule & UU_REPLACE_PLUS_WITH_SPACE) std::replace(in.begin(), in.end(), '+', ' ');
  return rule == UU_NONE ? in : cef_url::PercentDecode(in);
}

CefString CefBase64Encode(const void* data, size_t data_size) {
  gchar* encoded = g_base64_encode(static_cast<const guchar*>(data), data_size);
  std::string out = encoded;
  g_free(encoded);
  return out;
}

CefRefPtr<CefBinaryValue> CefBase64Decode(const CefString& data) {
  std::string in = data.ToString();
  // GLib skips what is not of the alphabet; the browser refuses such text.
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=\r\n ";
  // Line breaks and spaces are let through, so wrapped Base64 text is accepted. The test covers
  // the characters alone, not the length or the place of the padding.
  if (in.find_first_not_of(kAlphabet) != std::string::npos) return nullptr;
  gsize size = 0;
  guchar* decoded = g_base64_decode(in.c_str(), &size);
  CefRefPtr<CefBinaryValue> out = CefBinaryValue::Create(decoded, size);
  g_free(decoded);
  return out;
}

// Takes "png" as well as ".png". An empty result means that no type is known.
CefString CefGetMimeType(const CefString& extension) {
  std::string ext = extension.ToString();
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  if (ext.empty()) return CefString();
  // The shared MIME database, by file name; its fallback type means none is known.
  gchar* type = g_content_type_guess(("file." + ext).c_str(), nullptr, 0, nullptr);
  gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
  std::string out = mime && g_strcmp0(mime, "application/octet-stream") != 0 ? mime : "";
  g_free(mime);
  g_free(type);
  return out;
}

CefRefPtr<CefValue> CefParseJSON(const CefString& json_string, cef_json_parser_options_t options) {
  return Parse(json_string.ToString(), options, nullptr);
}

// The length is passed on explicitly, so the buffer needs no terminating zero.
CefRefPtr<CefValue> CefParseJSON(const void* json, size_t json_size, cef_json_parser_options_t options) {
  if (!json) return nullptr;
  return Parse(std::string(static_cast<const char*>(json), json_size), options, nullptr);
}

// `error_msg_out` is written on failure only; after a success it still holds what the caller had
// in it.
CefRefPtr<CefValue> CefParseJSONAndReturnError(const CefString& json_string, cef_json_parser_options_t options,
                                               CefString& error_msg_out) {
  std::string error;
  CefRefPtr<CefValue> v = Parse(json_string.ToString(), options, &error);
  if (!v) error_msg_out = error;
  return v;
}

CefString CefWriteJSON(CefRefPtr<CefValue> node, cef_json_writer_options_t options) {
  if (!node || !node->IsValid()) return CefString();
  nlohmann::json j = ToJson(node, options, 0);
  // An indent of -1 puts everything on one line. The replace handler writes U+FFFD for invalid
  // UTF-8, where the default handler would throw out of this function.
  return j.dump((options & JSON_WRITER_PRETTY_PRINT) ? 3 : -1, ' ', false,
                nlohmann::json::error_handler_t::replace);
}
