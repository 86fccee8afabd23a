#include "include/cef_parser.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>

namespace {

constexpr int kMaxJsonDepth = 200;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

bool ToCefValue(const nlohmann::json& j, CefRefPtr<CefValue> out, int depth) {
  if (depth >= kMaxJsonDepth) return false;
  switch (j.type()) {
    case nlohmann::json::value_t::null: out->SetNull(); return true;
    case nlohmann::json::value_t::boolean: out->SetBool(j.get<bool>()); return true;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: {
      double d = j.get<double>();
      if (j.is_number_integer() && d >= INT32_MIN && d <= INT32_MAX && j.get<int64_t>() >= INT32_MIN &&
          j.get<int64_t>() <= INT32_MAX) {
        out->SetInt(static_cast<int>(j.get<int64_t>()));
      } else {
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
  std::string out;
  bool in_string = false, escape = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (in_string) {
      out += c;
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

CefRefPtr<CefValue> Parse(const std::string& text, cef_json_parser_options_t options, std::string* error) {
  std::string input = (options & JSON_PARSER_ALLOW_TRAILING_COMMAS) ? StripTrailingCommas(text) : text;
  // The depth is checked while parsing, before any tree is built.
  int depth = 0;
  bool too_deep = false;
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

nlohmann::json ToJson(CefRefPtr<CefValue> v, cef_json_writer_options_t options, int depth) {
  if (!v || depth > kMaxJsonDepth) return nullptr;
  switch (v->GetType()) {
    case VTYPE_BOOL: return v->GetBool();
    case VTYPE_INT: return v->GetInt();
    case VTYPE_DOUBLE: {
      double d = v->GetDouble();
      if (!std::isfinite(d)) return nullptr;
      return d;
    }
    case VTYPE_STRING: return v->GetString().ToString();
    case VTYPE_LIST: {
      nlohmann::json a = nlohmann::json::array();
      CefRefPtr<CefListValue> l = v->GetList();
      for (size_t i = 0; i < l->GetSize(); ++i) {
        CefRefPtr<CefValue> item = l->GetValue(i);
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

const std::map<std::string, std::string>& MimeTable() {
  static const std::map<std::string, std::string> table = {
      {"html", "text/html"}, {"htm", "text/html"}, {"shtml", "text/html"},
      {"js", "text/javascript"}, {"mjs", "text/javascript"}, {"css", "text/css"},
      {"json", "application/json"}, {"png", "image/png"}, {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"}, {"gif", "image/gif"}, {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"}, {"bmp", "image/bmp"}, {"webp", "image/webp"},
      {"woff", "font/woff"}, {"woff2", "font/woff2"}, {"ttf", "font/ttf"}, {"otf", "font/otf"},
      {"wasm", "application/wasm"}, {"mp3", "audio/mpeg"}, {"mp4", "video/mp4"},
      {"webm", "video/webm"}, {"wav", "audio/wav"}, {"txt", "text/plain"}, {"xml", "text/xml"},
      {"pdf", "application/pdf"}, {"zip", "application/zip"},
  };
  return table;
}

}  // namespace

bool CefParseURL(const CefString& url, CefURLParts& parts) {
  std::string u = url.ToString();
  size_t colon = u.find(':');
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(u[0]))) return false;
  for (size_t i = 0; i < colon; ++i) {
    char c = u[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  parts = CefURLParts();
  std::string scheme = Lower(u.substr(0, colon));
  std::string rest = u.substr(colon + 1);
  std::string fragment, query;
  if (size_t h = rest.find('#'); h != std::string::npos) {
    fragment = rest.substr(h + 1);
    rest.resize(h);
  }
  if (size_t q = rest.find('?'); q != std::string::npos) {
    query = rest.substr(q + 1);
    rest.resize(q);
  }
  std::string host, port, user, password, path = rest;
  if (rest.rfind("//", 0) == 0) {
    size_t end = rest.find('/', 2);
    std::string authority = rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
    path = end == std::string::npos ? "/" : rest.substr(end);
    if (size_t at = authority.rfind('@'); at != std::string::npos) {
      std::string info = authority.substr(0, at);
      authority = authority.substr(at + 1);
      size_t c = info.find(':');
      user = info.substr(0, c);
      if (c != std::string::npos) password = info.substr(c + 1);
    }
    if (!authority.empty() && authority[0] == '[') {
      size_t close = authority.find(']');
      if (close == std::string::npos) return false;
      host = authority.substr(0, close + 1);
      if (close + 1 < authority.size() && authority[close + 1] == ':') port = authority.substr(close + 2);
    } else {
      size_t c = authority.rfind(':');
      host = authority.substr(0, c);
      if (c != std::string::npos) port = authority.substr(c + 1);
    }
    host = Lower(host);
    if (!port.empty() && !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
      return false;
    if (host.empty() && (scheme == "http" || scheme == "https")) return false;
    // Default ports are left out, as the browser normalises them.
    if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443")) port.clear();
  }
  parts.scheme = scheme;
  parts.username = user;
  parts.password = password;
  parts.host = host;
  parts.port = port;
  parts.path = path;
  parts.query = query;
  parts.fragment = fragment;
  if (!host.empty()) parts.origin = scheme + "://" + host + (port.empty() ? "" : ":" + port) + "/";
  std::string spec = scheme + ":" + (rest.rfind("//", 0) == 0 ? "//" : "");
  if (!user.empty()) spec += user + (password.empty() ? "" : ":" + password) + "@";
  spec += host + (port.empty() ? "" : ":" + port) + path;
  if (!query.empty()) spec += "?" + query;
  if (!fragment.empty()) spec += "#" + fragment;
  parts.spec = spec;
  return true;
}

bool CefCreateURL(const CefURLParts& parts, CefString& url) {
  if (!parts.spec.empty()) {
    url = parts.spec;
    return true;
  }
  if (parts.scheme.empty() || parts.host.empty()) return false;
  std::string u = parts.scheme.ToString() + "://";
  if (!parts.username.empty())
    u += parts.username.ToString() + (parts.password.empty() ? "" : ":" + parts.password.ToString()) + "@";
  u += parts.host.ToString();
  if (!parts.port.empty()) u += ":" + parts.port.ToString();
  std::string path = parts.path.ToString();
  u += path.empty() ? "/" : path;
  if (!parts.query.empty()) u += "?" + parts.query.ToString();
  if (!parts.fragment.empty()) u += "#" + parts.fragment.ToString();
  url = u;
  return true;
}

CefString CefURIEncode(const CefString& text, bool use_plus) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string in = text.ToString(), out;
  for (unsigned char c : in) {
    if (std::isalnum(c) || std::strchr("-_.!~*'()", c) != nullptr) {
      out += static_cast<char>(c);
    } else if (c == ' ' && use_plus) {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

CefString CefURIDecode(const CefString& text, bool, cef_uri_unescape_rule_t rule) {
  std::string in = text.ToString(), out;
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '+' && (rule & UU_REPLACE_PLUS_WITH_SPACE)) {
      out += ' ';
    } else if (c == '%' && i + 2 < in.size() && std::isxdigit(static_cast<unsigned char>(in[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(in[i + 2])) && rule != UU_NONE) {
      out += static_cast<char>(std::stoi(in.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

CefString CefBase64Encode(const void* data, size_t data_size) {
  static const char kTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* p = static_cast<const unsigned char*>(data);
  std::string out;
  for (size_t i = 0; i < data_size; i += 3) {
    unsigned n = p[i] << 16;
    if (i + 1 < data_size) n |= p[i + 1] << 8;
    if (i + 2 < data_size) n |= p[i + 2];
    out += kTable[(n >> 18) & 63];
    out += kTable[(n >> 12) & 63];
    out += i + 1 < data_size ? kTable[(n >> 6) & 63] : '=';
    out += i + 2 < data_size ? kTable[n & 63] : '=';
  }
  return out;
}

CefRefPtr<CefBinaryValue> CefBase64Decode(const CefString& data) {
  std::string in = data.ToString(), out;
  int buf = 0, bits = 0;
  for (char c : in) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=' || c == '\n' || c == '\r' || c == ' ') continue;
    else return nullptr;
    buf = (buf << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buf >> bits) & 0xFF);
    }
  }
  return CefBinaryValue::Create(out.data(), out.size());
}

CefString CefGetMimeType(const CefString& extension) {
  std::string ext = Lower(extension.ToString());
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  auto it = MimeTable().find(ext);
  return it == MimeTable().end() ? CefString() : CefString(it->second);
}

void CefGetExtensionsForMimeType(const CefString& mime_type, std::vector<CefString>& extensions) {
  std::string mime = Lower(mime_type.ToString());
  for (auto& [ext, m] : MimeTable())
    if (m == mime) extensions.push_back(ext);
}

CefRefPtr<CefValue> CefParseJSON(const CefString& json_string, cef_json_parser_options_t options) {
  return Parse(json_string.ToString(), options, nullptr);
}

CefRefPtr<CefValue> CefParseJSON(const void* json, size_t json_size, cef_json_parser_options_t options) {
  if (!json) return nullptr;
  return Parse(std::string(static_cast<const char*>(json), json_size), options, nullptr);
}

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
  return j.dump((options & JSON_WRITER_PRETTY_PRINT) ? 3 : -1, ' ', false,
                nlohmann::json::error_handler_t::replace);
}
