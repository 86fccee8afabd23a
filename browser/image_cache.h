// Named image sets (one picture at several scales) decoded once into browser images.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "browser/destroy_on_main_thread.h"
#include "include/base/cef_callback.h"
#include "include/cef_image.h"

namespace client {

// Reference counted, because tasks on the UI and file threads hold it while a load is under way.
// Callers describe images with ImageInfo and receive them through LoadImages or, once cached,
// GetCachedImage.
class ImageCache : public CefBaseRefCounted {
 public:
  ImageCache() = default;

  struct ImageRepInfo {
    // A resource name when the owning ImageInfo is internal, otherwise a file path. The extension
    // decides the decoder.
    std::string path;
    float scale_factor = 1.0f;
  };
  struct ImageInfo {
    std::string id;
    std::vector<ImageRepInfo> reps;
    bool internal = false;
    // Drops the cached entry and reads again; GetCachedImage returns null for the id until the new
    // image is stored.
    bool force_reload = false;

    static ImageInfo Empty();
    static ImageInfo Create1x(const std::string& id, const std::string& path_1x, bool internal);
    static ImageInfo Create2x(const std::string& id, const std::string& path_1x, const std::string& path_2x,
                              bool internal);
    static ImageInfo Create2x(const std::string& id);
  };
  using ImageSet = std::vector<CefRefPtr<CefImage>>;
  using LoadImagesCallback = base::OnceCallback<void(const ImageSet&)>;

  // The callback gets one entry per info, in order, on the UI thread.
  void LoadImages(const std::vector<ImageInfo>& image_info, LoadImagesCallback callback);
  // UI thread: the cached image (null also for an id cached as failed).
  CefRefPtr<CefImage> GetCachedImage(const std::string& image_id);

 private:
  friend struct DestroyOnMainThread<ImageCache>;
  // Private, so that only the last release can delete the object, by way of DestroyOnMainThread.
  ~ImageCache() = default;

  enum ImageType { TYPE_NONE = 0, TYPE_PNG = 1, TYPE_JPEG = 2 };
  struct ImageContent {
    ImageType type = TYPE_NONE;
    float scale_factor = 1.0f;
    // The encoded file bytes, not text; they are decoded in CreateImage.
    std::string contents;
  };
  using ImageContentSet = std::vector<ImageContent>;
  using ContentSets = std::vector<ImageContentSet>;

  static ImageType GetImageType(const std::string& path);
  void LoadMissing(std::vector<ImageInfo> infos, ImageSet images, LoadImagesCallback callback);
  static bool LoadImageContents(const ImageInfo& info, ImageContentSet* contents);
  void UpdateCache(std::vector<ImageInfo> infos, ContentSets contents, ImageSet images, LoadImagesCallback callback);
  static CefRefPtr<CefImage> CreateImage(const std::string& image_id, const ImageContentSet& contents);

  // UI thread only. A null value records an image that could not be loaded, as opposed to an id
  // never requested.
  std::map<std::string, CefRefPtr<CefImage>> image_map_;

  IMPLEMENT_REFCOUNTING_EX(ImageCache, DestroyOnMainThread<ImageCache>);
};

}  // namespace client
