// Parser helpers, streams, the ZIP archive and the stream resource handler.
#include <archive.h>
#include <archive_entry.h>

#include "include/cef_menu_model.h"
#include "include/cef_parser.h"
#include "include/cef_scheme.h"
#include "include/wrapper/cef_stream_resource_handler.h"
#include "include/wrapper/cef_zip_archive.h"
#include "page_test_support.h"
#include "testing/temp_dir.h"

using namespace page_test;

namespace {

// A ZIP in memory with the given entries; a name ending in "/" is a directory.
std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  // The whole archive has to fit in this 1 MiB, since libarchive writes into the buffer without
  // enlarging it.
  std::vector<char> buffer(1 << 20);
  size_t used = 0;
  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (auto& [name, data] : entries) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    // Reads the last character, so an entry's name must not be empty.
    bool dir = name.back() == '/';
    archive_entry_set_filetype(e, dir ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e, 0644);
    // The size goes into the header before the data is written, so it has to match the data
    // exactly; a directory has none.
    archive_entry_set_size(e, dir ? 0 : static_cast<la_int64_t>(data.size()));
    archive_write_header(a, e);
    if (!dir && !data.empty()) archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
  }
  // Closing writes the ZIP's central directory and brings `used` to its final value, so the string
  // can be cut only after this.
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

TEST(ZipArchiveTest, KeysAreLowerCasedAndEmptyEntriesSkipped) {
  std::string zip = MakeZip({{"Mini-Remote/", ""},
                             {"Mini-Remote/Index.HTML", "<title>remote</title>"},
                             {"empty.txt", ""},
                             {"App.js", "var x = 1;"}});
  CefRefPtr<CefZipArchive> archive = new CefZipArchive();
  // Four entries go in and two count: the directory and the empty file are left out.
  EXPECT_EQ(archive->Load(CefStreamReader::CreateForData(zip.data(), zip.size()), "", false), 2u);
  EXPECT_EQ(archive->GetFileCount(), 2u);
  CefZipArchive::FileMap files;
  archive->GetFiles(files);
  std::vector<std::string> keys;
  for (auto& [k, f] : files) keys.push_back(k.ToString());
  // The map is ordered by the lower-cased key, so app.js comes first although it was added last.
  EXPECT_EQ(keys, (std::vector<std::string>{"app.js", "mini-remote/index.html"}));
  // Lookups lower-case the name they are given too, so any spelling finds the entry.
  EXPECT_TRUE(archive->HasFile("MINI-remote/index.html"));
  EXPECT_FALSE(archive->HasFile("empty.txt"));
  CefRefPtr<CefZipArchive::File> file = archive->GetFile("app.JS");
  ASSERT_TRUE(file);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file->GetData()), file->GetDataSize()), "var x = 1;");
  char buf[4] = {};
  EXPECT_EQ(file->GetStreamReader()->Read(buf, 1, 3), 3u);
  EXPECT_EQ(std::string(buf, 3), "var");
  // Loading again keeps or replaces existing entries as asked.
  std::string other = MakeZip({{"app.js", "replaced"}});
  // The return value counts entries stored by this call. Without overwriting, the existing app.js
  // stays and the count is 0; with it, the new one counts as 1.
  EXPECT_EQ(archive->Load(CefStreamReader::CreateForData(other.data(), other.size()), "", false), 0u);
  EXPECT_EQ(archive->Load(CefStreamReader::CreateForData(other.data(), other.size()), "", true), 1u);
  // 8 is the length of "replaced"; the earlier content had 10 bytes.
  EXPECT_EQ(archive->GetFile("app.js")->GetDataSize(), 8u);
  // Not an archive.
  std::string junk = "not a zip";
  EXPECT_EQ(archive->Load(CefStreamReader::CreateForData(junk.data(), junk.size()), "", true), 0u);
}

TEST(StreamReaderTest, FilesAndCopiedData) {
  orvik::testing::TempDir dir;
  orvik::testing::WriteFile(dir / "f.txt", "hello file");
  CefRefPtr<CefStreamReader> f = CefStreamReader::CreateForFile((dir.path() / "f.txt").string());
  ASSERT_TRUE(f);
  char buf[16] = {};
  // 16 bytes are asked for but the file has 10. The short read is also what makes Eof true.
  EXPECT_EQ(f->Read(buf, 1, sizeof(buf)), 10u);
  EXPECT_TRUE(f->Eof());
  EXPECT_FALSE(CefStreamReader::CreateForFile((dir.path() / "missing").string()));
  std::string data = "abcdef";
  CefRefPtr<CefStreamReader> d = CefStreamReader::CreateForData(data.data(), data.size());
  data[0] = 'X';  // the reader has its own copy
  // Two back from the end of six bytes is offset 4, the start of "ef". Seek returns 0 for success,
  // not the new position.
  EXPECT_EQ(d->Seek(-2, SEEK_END), 0);
  // Four items of two bytes are asked for and two bytes are left, which makes one item.
  EXPECT_EQ(d->Read(buf, 2, 4), 1u);  // whole items only
  EXPECT_EQ(std::string(buf, 2), "ef");
  EXPECT_EQ(d->Seek(0, SEEK_SET), 0);
  EXPECT_EQ(d->Read(buf, 1, 1), 1u);
  EXPECT_EQ(buf[0], 'a');
}

// Serves requests from a loaded archive, using the URL's path as the entry name. A null result
// means the factory has no answer for that request.
class ArchiveFactory : public CefSchemeHandlerFactory {
 public:
  explicit ArchiveFactory(CefRefPtr<CefZipArchive> archive) : archive_(archive) {}
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&,
                                       CefRefPtr<CefRequest> request) override {
    std::string url = request->GetURL().ToString();
    CefURLParts parts;
    if (!CefParseURL(url, parts)) return nullptr;
    // Drops the leading slash, as entry names have none. The parser gives "/" even for a URL
    // without a path, so there is a character to drop. The query isn't part of the path and
    // doesn't disturb the lookup.
    std::string path = parts.path.ToString().substr(1);
    CefRefPtr<CefZipArchive::File> file = archive_->GetFile(path);
    if (!file) return nullptr;
    // "Mini-Remote/Index.HTML" gives "HTML", which CefGetMimeType accepts in upper case. Without a
    // dot, rfind gives npos, adding 1 wraps to 0, and the whole path is taken as the extension.
    std::string ext = path.substr(path.rfind('.') + 1);
    return new CefStreamResourceHandler(CefGetMimeType(ext), file->GetStreamReader());
  }

 private:
  CefRefPtr<CefZipArchive> archive_;
  IMPLEMENT_REFCOUNTING(ArchiveFactory);
};

TEST_F(PageTest, PagesLoadFromAnArchiveThroughStreamHandlers) {
  std::string zip = MakeZip({{"Mini-Remote/Index.HTML",
                              "<title>Remote</title><script src=\"app.js\"></script>"},
                             {"Mini-Remote/App.js", "console.log('theme ' + location.search);"}});
  CefRefPtr<CefZipArchive> archive = new CefZipArchive();
  ASSERT_EQ(archive->Load(CefStreamReader::CreateForData(zip.data(), zip.size()), "", false), 2u);
  // Registered before the page is opened, so that its first request already reaches the archive.
  ASSERT_TRUE(CefRegisterSchemeHandlerFactory("http", "orvik-client", new ArchiveFactory(archive)));
  CefRefPtr<TestClient> client = new TestClient();
  std::string url = "http://orvik-client/Mini-Remote/Index.HTML?theme=dark";
  CefRefPtr<CefBrowser> browser = LoadPage(client, url);
  // Compares the whole list, so a second LoadEnd would fail here too. The page asks for app.js
  // while the archive holds App.js, so the script's console line also depends on lookups ignoring
  // case.
  EXPECT_EQ(Log().Matching("B:LoadEnd"), std::vector<std::string>{"B:LoadEnd " + url + " 200 main"});
  EXPECT_TRUE(Log().WaitFor("B:Title Remote"));
  ASSERT_EQ(Log().Matching("B:Console").size(), 1u);
  // The first 29 characters end right after "dark"; the source address and line number that follow
  // are left out of the comparison.
  EXPECT_EQ(Log().Matching("B:Console")[0].substr(0, 29), "B:Console 2 theme ?theme=dark");
  CloseAndWait(browser);
  // The registration holds for the whole program, so it is removed for the sake of later tests,
  // after the browser that uses it has closed.
  CefRegisterSchemeHandlerFactory("http", "orvik-client", nullptr);
}

TEST(ParserTest, UrlsSplitIntoParts) {
  CefURLParts p;
  // Scheme and host come out in lower case while the user name keeps its capitals. The origin
  // leaves out user and password but keeps the port.
  ASSERT_TRUE(CefParseURL("HTTPS://User:pw@Example.TEST:8443/a/b?x=1&y#frag", p));
  EXPECT_EQ(p.scheme.ToString(), "https");
  EXPECT_EQ(p.username.ToString(), "User");
  EXPECT_EQ(p.password.ToString(), "pw");
  EXPECT_EQ(p.host.ToString(), "example.test");
  EXPECT_EQ(p.port.ToString(), "8443");
  EXPECT_EQ(p.path.ToString(), "/a/b");
  EXPECT_EQ(p.query.ToString(), "x=1&y");
  EXPECT_EQ(p.fragment.ToString(), "frag");
  EXPECT_EQ(p.origin.ToString(), "https://example.test:8443/");
  ASSERT_TRUE(CefParseURL("http://orvik-client", p));
  EXPECT_EQ(p.path.ToString(), "/");
  // 80 is the default port for http, so it is reported as empty.
  ASSERT_TRUE(CefParseURL("http://h.test:80/", p));
  EXPECT_EQ(p.port.ToString(), "");
  // Among these are a missing scheme, an empty host, a port that isn't a number and a scheme that
  // starts with a digit.
  for (const char* bad : {"", "no scheme", "/relative/path", "http://", "http://h:port/", "1http://x"})
    EXPECT_FALSE(CefParseURL(bad, p)) << bad;
}

TEST(ParserTest, EncodingsAndMimeTypes) {
  // True writes a space as '+', false as %20. The accented letter is escaped as its two UTF-8
  // bytes, C3 and A9.
  EXPECT_EQ(CefURIEncode("a b&c/d\u00e9", true).ToString(), "a+b%26c%2Fd%C3%A9");
  EXPECT_EQ(CefURIEncode("a b", false).ToString(), "a%20b");
  EXPECT_EQ(CefURIDecode("a+b%26", true, UU_REPLACE_PLUS_WITH_SPACE).ToString(), "a b&");
  // A '%' that starts no escape is kept; plus signs stay without the rule.
  EXPECT_EQ(CefURIDecode("a%zz%41%4+%", true, UU_NORMAL).ToString(), "a%zzA%4+%");
  const char raw[] = {'\0', '\xff', 'a', 'b'};
  // The length is passed because the data starts with a zero byte. Four bytes make one full group
  // of three and a rest of one, hence the two '=' at the end.
  EXPECT_EQ(CefBase64Encode(raw, 4).ToString(), "AP9hYg==");
  CefRefPtr<CefBinaryValue> back = CefBase64Decode("AP9hYg==");
  ASSERT_TRUE(back);
  EXPECT_EQ(std::string(static_cast<const char*>(back->GetRawData()), back->GetSize()), std::string(raw, 4));
  EXPECT_FALSE(CefBase64Decode("not*base64"));
  EXPECT_EQ(CefGetMimeType("HTML").ToString(), "text/html");
  EXPECT_EQ(CefGetMimeType("woff2").ToString(), "font/woff2");
  EXPECT_EQ(CefGetMimeType("unknown").ToString(), "");
}

TEST(ParserTest, JsonBecomesValuesAndBadJsonIsRefused) {
  CefRefPtr<CefValue> v = CefParseJSON("{\"i\": 3, \"big\": 3000000000, \"d\": 1.5, \"s\": \"t\", "
                                       "\"l\": [true, null], \"o\": {}}", JSON_PARSER_RFC);
  ASSERT_TRUE(v);
  CefRefPtr<CefDictionaryValue> d = v->GetDictionary();
  EXPECT_EQ(d->GetType("i"), VTYPE_INT);
  // 3000000000 is above the largest 32-bit integer, 2147483647, so it is kept as a double.
  EXPECT_EQ(d->GetType("big"), VTYPE_DOUBLE);
  EXPECT_EQ(d->GetDouble("big"), 3000000000.0);
  EXPECT_EQ(d->GetType("d"), VTYPE_DOUBLE);
  EXPECT_EQ(d->GetString("s").ToString(), "t");
  EXPECT_EQ(d->GetList("l")->GetType(1), VTYPE_NULL);
  // Keys are written in sorted order, not in the order of the input, and a whole double keeps its
  // ".0" so that it can't be mistaken for an integer.
  EXPECT_EQ(CefWriteJSON(v, JSON_WRITER_DEFAULT).ToString(),
            "{\"big\":3000000000.0,\"d\":1.5,\"i\":3,\"l\":[true,null],\"o\":{},\"s\":\"t\"}");
  EXPECT_FALSE(CefParseJSON("{\"a\": 1,}", JSON_PARSER_RFC));
  EXPECT_TRUE(CefParseJSON("{\"a\": [1,],}", JSON_PARSER_ALLOW_TRAILING_COMMAS));
  CefString error;
  EXPECT_FALSE(CefParseJSONAndReturnError("{oops", JSON_PARSER_RFC, error));
  EXPECT_FALSE(error.empty());
  // Nesting is allowed up to 200 levels; 201 is refused even though the brackets match.
  EXPECT_FALSE(CefParseJSON(std::string(201, '[') + std::string(201, ']'), JSON_PARSER_RFC));
  EXPECT_TRUE(CefParseJSON(std::string(200, '[') + std::string(200, ']'), JSON_PARSER_RFC));
  // Input this deep has to come back as a refusal without using up the stack.
  EXPECT_FALSE(CefParseJSON(std::string(100000, '['), JSON_PARSER_RFC));
}

}  // namespace

namespace {

TEST(MenuModelTest, ItemsKeepTheirOrderAndTypes) {
  CefRefPtr<CefMenuModel> menu = CefMenuModel::CreateMenuModel(nullptr);
  menu->AddItem(MENU_ID_BACK, "Back");
  menu->AddSeparator();
  menu->AddItem(MENU_ID_USER_FIRST, "&Show DevTools");
  // A separator counts as an item and takes an index, so the third entry is at 2.
  ASSERT_EQ(menu->GetCount(), 3u);
  EXPECT_EQ(menu->GetCommandIdAt(2), MENU_ID_USER_FIRST);
  EXPECT_EQ(menu->GetTypeAt(1), MENUITEMTYPE_SEPARATOR);
  EXPECT_EQ(menu->GetLabelAt(2).ToString(), "&Show DevTools");
  // Index 7 is past the end; the getters answer with -1 and MENUITEMTYPE_NONE.
  EXPECT_EQ(menu->GetCommandIdAt(7), -1);
  EXPECT_EQ(menu->GetTypeAt(7), MENUITEMTYPE_NONE);
  EXPECT_TRUE(menu->Clear());
  EXPECT_EQ(menu->GetCount(), 0u);
}

}  // namespace
