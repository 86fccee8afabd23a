// Image downloads through the browser and CefImage.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "include/cef_image.h"
#include "page_test_support.h"
#include "testing/loopback_http_server.h"

using namespace page_test;
using orvik::testing::LoopbackHttpServer;

namespace {

// The fill colour is read as RGBA, so 0x3366ccff is fully opaque. PNG data holds zero bytes and
// the buffer has no terminator, which is why the string is built with the explicit size. The
// buffer and the pixbuf are freed separately, after the copy.
std::string MakePng(int w, int h) {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
  gdk_pixbuf_fill(p, 0x3366ccff);
  gchar* buf = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(p, &buf, &size, "png", nullptr, nullptr);
  std::string out(buf, size);
  g_free(buf);
  g_object_unref(p);
  return out;
}

class ImageCallback : public CefDownloadImageCallback {
 public:
  void OnDownloadImageFinished(const CefString& url, int status, CefRefPtr<CefImage> image) override {
    // A null image is a normal outcome here, for a failed request as well as for a body that does
    // not decode, so its size is read only after the check.
    Log().Add("I:" + url.ToString() + " " + std::to_string(status) +
              (image ? " " + std::to_string(image->GetWidth()) + "x" + std::to_string(image->GetHeight())
                     : std::string(" none")) +
              (CefCurrentlyOn(TID_UI) ? " on-ui" : ""));
  }
  IMPLEMENT_REFCOUNTING(ImageCallback);
};

TEST_F(PageTest, DownloadImageDecodesAndFitsTheImage) {
  LoopbackHttpServer server;
  server.Serve("/big.png", {200, "image/png", MakePng(64, 32), {}});
  server.Serve("/text", {200, "text/plain", "not an image", {}});
  CefRefPtr<TestClient> client = new TestClient();
  CefRefPtr<CefBrowser> browser = LoadPage(client, "about:blank");
  CefRefPtr<ImageCallback> cb = new ImageCallback();
  RunOn(TID_UI, [&] {
    // The limit of 16 applies to the longer side: 64x32 is scaled by a quarter to 16x8. The next
    // call passes 0, which sets no limit, and gets the full 64x32.
    browser->GetHost()->DownloadImage(server.Url("/big.png"), true, 16, false, cb.get());
    browser->GetHost()->DownloadImage(server.Url("/big.png"), false, 0, false, cb.get());
    browser->GetHost()->DownloadImage(server.Url("/missing.ico"), true, 16, false, cb.get());
    browser->GetHost()->DownloadImage(server.Url("/text"), true, 16, false, cb.get());
  });
  ASSERT_TRUE(Log().WaitFor("I:", 4));
  std::vector<std::string> results = Log().Matching("I:");
  // The four downloads may finish in any order, so the lines are sorted before they are compared.
  std::sort(results.begin(), results.end());
  EXPECT_EQ(results, (std::vector<std::string>{"I:" + server.Url("/big.png") + " 200 16x8 on-ui",
                                                "I:" + server.Url("/big.png") + " 200 64x32 on-ui",
                                                "I:" + server.Url("/missing.ico") + " 404 none on-ui",
                                                "I:" + server.Url("/text") + " 200 none on-ui"}));
  CloseAndWait(browser);
}

TEST(ImageTest, BitmapsRoundTripThroughPng) {
  CefRefPtr<CefImage> image = CefImage::CreateImage();
  EXPECT_TRUE(image->IsEmpty());
  const uint8_t bgra[] = {255, 0, 0, 255, 0, 255, 0, 128};  // blue, half-transparent green
  ASSERT_TRUE(image->AddBitmap(1.0f, 2, 1, CEF_COLOR_TYPE_BGRA_8888, CEF_ALPHA_TYPE_POSTMULTIPLIED, bgra, sizeof(bgra)));
  // Two pixels of four bytes need 8 bytes; a buffer of 4 is refused and the bitmap added before
  // stays in place.
  EXPECT_FALSE(image->AddBitmap(1.0f, 2, 1, CEF_COLOR_TYPE_BGRA_8888, CEF_ALPHA_TYPE_POSTMULTIPLIED, bgra, 4));
  EXPECT_EQ(image->GetWidth(), 2u);
  int w = 0, h = 0;
  CefRefPtr<CefBinaryValue> png = image->GetAsPNG(1.0f, true, w, h);
  ASSERT_TRUE(png);
  CefRefPtr<CefImage> again = CefImage::CreateImage();
  ASSERT_TRUE(again->AddPNG(1.0f, png->GetRawData(), png->GetSize()));
  CefRefPtr<CefBinaryValue> rgba = again->GetAsBitmap(1.0f, CEF_COLOR_TYPE_RGBA_8888, CEF_ALPHA_TYPE_POSTMULTIPLIED, w, h);
  ASSERT_TRUE(rgba);
  ASSERT_EQ(rgba->GetSize(), 8u);
  const auto* p = static_cast<const uint8_t*>(rgba->GetRawData());
  // Reading back as RGBA swaps the first and third bytes of each pixel: blue 255,0,0,255 becomes
  // 0,0,255,255. Green keeps its 255 beside alpha 128 because the colours are not multiplied by
  // alpha.
  EXPECT_EQ(std::vector<int>(p, p + 8), (std::vector<int>{0, 0, 255, 255, 0, 255, 0, 128}));
  EXPECT_FALSE(CefImage::CreateImage()->AddPNG(1.0f, "junk", 4));
}

}  // namespace
